#pragma once
// The desktop's file browser: opening a folder or file with its default
// application, and showing items selected in the file manager.
//
// Showing items asks the desktop's file manager over D-Bus
// (org.freedesktop.FileManager1.ShowItems on the session bus); when no file
// manager answers, the folder of the first item is opened instead. Main
// thread only.
//
// The work is done by a replaceable handler: tests install a recording one,
// since a real file manager would open windows on the test machine.
#include <QString>
#include <QStringList>

#include <memory>

class WorkspaceHandler {
public:
    virtual ~WorkspaceHandler() = default;
    // Opens the item at `path` (a folder shows in the file browser).
    virtual bool openFile(const QString& path) = 0;
    // Shows the items at `paths` selected in the file browser.
    virtual bool activateFileViewerSelecting(const QStringList& paths) = 0;
};

namespace Workspace {

// Opens `path` with the desktop; false when nothing could open it.
bool openFile(const QString& path);
// Shows `paths` selected in the file manager, else opens the folder of the
// first one. False for an empty list or when neither worked.
bool activateFileViewerSelecting(const QStringList& paths);

// The file manager's D-Bus call on its own: true when a file manager on the
// session bus took the request.
bool showItemsOverDBus(const QStringList& paths);

// Replaces the handler (none: the desktop's own again).
void setHandler(std::shared_ptr<WorkspaceHandler> handler);
std::shared_ptr<WorkspaceHandler> handler();

} // namespace Workspace
