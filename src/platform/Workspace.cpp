/*
 * Forwards the public calls to one shared handler, by default an object that opens files through
 * Qt's desktop services and shows items through a D-Bus call. When that call fails, the default
 * handler falls back to opening the folder of the first item. A mutex guards the handler slot, but
 * the handler itself runs outside it, on a shared_ptr copy that keeps it alive if it is replaced
 * meanwhile.
 */
#include "platform/Workspace.h"

#include "platform/LogLine.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include <mutex>

namespace {

const QString kService = QStringLiteral("org.freedesktop.FileManager1");
const QString kPath = QStringLiteral("/org/freedesktop/FileManager1");
const QString kInterface = QStringLiteral("org.freedesktop.FileManager1");

void logWorkspace(const QString& text) { LogLine::write(QStringLiteral("Workspace: ") + text); }

class DesktopWorkspace : public WorkspaceHandler {
public:
    bool openFile(const QString& path) override
    {
        if (QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
            return true;
        logWorkspace(QStringLiteral("nothing could open ") + path);
        return false;
    }

    bool activateFileViewerSelecting(const QStringList& paths) override
    {
        // The fallback below reads paths.first(), which needs at least one element.
        if (paths.isEmpty())
            return false;
        if (Workspace::showItemsOverDBus(paths))
            return true;
        // No file manager on the bus: the folder of the first item at least.
        return openFile(QFileInfo(paths.first()).absolutePath());
    }
};

std::mutex gWorkspaceMutex;
// Call this only with gWorkspaceMutex held: it returns a reference to the slot itself.
std::shared_ptr<WorkspaceHandler>& current()
{
    static std::shared_ptr<WorkspaceHandler> handler;
    return handler;
}

} // namespace

bool Workspace::showItemsOverDBus(const QStringList& paths)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        logWorkspace(QStringLiteral("no session bus: ") + bus.lastError().message());
        return false;
    }
    QStringList uris;
    for (const QString& path : paths)
        uris << QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("ShowItems"));
    // The method expects a startup ID string after the URI list; without it the signature would
    // not match.
    call << uris << QString();
    // Blocks the calling thread for up to 5 seconds. A timeout comes back as an error message and
    // so ends in false.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        logWorkspace(QStringLiteral("the file manager did not take ShowItems: ") + reply.errorMessage());
        return false;
    }
    return true;
}

bool Workspace::openFile(const QString& path) { return handler()->openFile(path); }

bool Workspace::activateFileViewerSelecting(const QStringList& paths)
{
    return handler()->activateFileViewerSelecting(paths);
}

void Workspace::setHandler(std::shared_ptr<WorkspaceHandler> handler)
{
    std::lock_guard lock(gWorkspaceMutex);
    current() = std::move(handler);
}

std::shared_ptr<WorkspaceHandler> Workspace::handler()
{
    std::lock_guard lock(gWorkspaceMutex);
    // The slot is empty at first and after setHandler() with null; either way the desktop handler
    // is created here.
    if (!current())
        current() = std::make_shared<DesktopWorkspace>();
    return current();
}
