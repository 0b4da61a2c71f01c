#pragma once
// File names as the file system stores them (bytes) and as the rest of the
// program carries them (QString), without loss.
//
// A name that is valid UTF-8 reads as its text. A byte that is not part of a
// valid UTF-8 sequence (a Latin-1 name from an older system, say) reads as
// the lone surrogate U+DC00 + byte (U+DC80..U+DCFF): a code point that no
// valid UTF-8 name can produce, so the way back is exact. QFile::encodeName()
// and decodeName() are not such a pair: they turn every invalid byte into
// U+FFFD, and two different files then share one QString.
//
// Every file operation on a photo path goes through these two functions: a
// QString obtained from a listing (FileManager::contentsOfDirectory(), the
// photo folder walk) always names the same file when it is handed back to
// FileManager, and the reverse. Opening such a path with QFile or QDir does
// not work; open it through FileManager or with toNative().
#include <QByteArray>
#include <QString>

namespace NativePath {

// The bytes to hand to the operating system for `path`.
QByteArray toNative(const QString& path);
// The QString for bytes the operating system gave (a name or a path).
QString fromNative(const QByteArray& bytes);
QString fromNative(const char* bytes);
// Whether a path holds a byte that is not valid UTF-8 (one of the stand-ins above).
bool hasInvalidBytes(const QString& path);

} // namespace NativePath
