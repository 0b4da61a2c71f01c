#pragma once
// Property lists (XML or binary in, XML out) as QVariant trees:
// dict -> QVariantMap, array -> QVariantList, string -> QString,
// integer -> qint64, real -> double, true/false -> bool, data -> QByteArray,
// date -> QDateTime (UTC; the XML form keeps whole seconds).
#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>

namespace PropertyList {

// The largest property list read (a preferences file is a few kilobytes).
constexpr qsizetype kMaxBytes = 16 * 1024 * 1024;

// None for anything that is not a property list within bounds: larger than
// kMaxBytes, nested deeper than a few hundred levels, a binary list whose
// offsets or references point outside it or back into themselves, or whose
// shared references would expand to millions of values.
std::optional<QVariant> fromData(const QByteArray& data);
// Reads a regular file (links followed, never waiting on a FIFO or reading a
// device) of at most kMaxBytes.
std::optional<QVariant> readFile(const QString& path);
std::optional<QByteArray> toXml(const QVariant& value);
// Writes atomically: a temporary file in the same folder, then a rename.
bool writeXmlFile(const QString& path, const QVariant& value);

} // namespace PropertyList
