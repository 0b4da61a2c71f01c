#pragma once
// Photos that a window has open for the operator (the reassign sheet's
// photos): runs that move or trash photos leave them where they are until the
// window lets them go, so the operator never works on a photo that has gone.
// A photo is known by its resolved path, so a folder reached through a link
// and through its real path is one folder.
#include <QString>
#include <QStringList>

#include <memory>

namespace PhotosInUse {

// Holds its photos while it lives (from any thread).
class Hold {
public:
    Hold() = default;
    explicit Hold(std::shared_ptr<void> holder) : holder_(std::move(holder)) {}
    explicit operator bool() const { return holder_ != nullptr; }
    void release() { holder_.reset(); }

private:
    std::shared_ptr<void> holder_;
};

// Holds `paths` (a photo listed twice, or held by two windows, stays held
// until every hold of it has gone).
Hold hold(const QStringList& paths);
// Whether the photo at `path` is held now.
bool isHeld(const QString& path);
// `paths` without the photos held now; each one left out is logged with `who`.
QStringList withoutHeld(const QStringList& paths, const QString& who);

} // namespace PhotosInUse
