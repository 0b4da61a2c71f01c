// Showing items in the file manager over D-Bus, against a stand-in file
// manager on a private session bus.
#include "platform/Workspace.h"

#include "TestEnv.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>

#include <mutex>

namespace {

// Answers ShowItems as the desktop's file manager would, and records it.
class FileManagerStandIn : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    // Returns a copy made under the lock, because the test's thread reads the list that ShowItems
    // fills on the worker thread.
    QStringList uris() const
    {
        std::lock_guard lock(mutex_);
        return uris_;
    }

public slots:
    // QtDBus derives the D-Bus signature from the parameters, a string list and a string, so
    // startupId has to stay although it is unused. The URIs are appended, not replaced, so a
    // request sent twice would show up as extra entries in the test's comparison.
    void ShowItems(const QStringList& uris, const QString& startupId)
    {
        (void)startupId;
        std::lock_guard lock(mutex_);
        uris_ += uris;
    }

private:
    mutable std::mutex mutex_;
    QStringList uris_;
};

class WorkspaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip here also skips the test body, but TearDown still runs, with a daemon that was
        // never started.
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            GTEST_SKIP() << "no dbus-daemon";
        // Without forking, the daemon stays the very child that QProcess can terminate. The 1 is
        // the descriptor to print the address on, standard output, which is read below.
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        ASSERT_TRUE(daemon.waitForStarted(5000));
        // A started process has not necessarily printed its address yet, so wait for a whole line.
        ASSERT_TRUE(testutil::waitUntil([this] { return daemon.canReadLine(); }, testutil::kLoadedMachineMs));
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        // The process's session bus is made on first use, from this variable.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
    }

    void TearDown() override
    {
        if (daemon.state() != QProcess::NotRunning) {
            daemon.terminate();
            daemon.waitForFinished(5000);
        }
    }

    QProcess daemon;
    QString address;
};

TEST_F(WorkspaceTest, ShowItemsReachesTheFileManagerOnTheSessionBus)
{
    const QStringList paths{QStringLiteral("/tmp/a folder/photo 1.jpg"), QStringLiteral("/tmp/b#c.log")};
    EXPECT_FALSE(Workspace::showItemsOverDBus(paths)) << "no file manager on the bus yet";

    // The stand-in answers on its own thread: the call blocks this one.
    QThread thread;
    thread.start();
    // Has no parent, as Qt refuses to move an object with a parent to another thread.
    auto* standIn = new FileManagerStandIn;
    standIn->moveToThread(&thread);
    // A connection of its own under a separate name, so that the request really passes through the
    // bus daemon.
    QDBusConnection service = QDBusConnection::connectToBus(address, QStringLiteral("file-manager-stand-in"));
    ASSERT_TRUE(service.isConnected());
    // The object is registered before the service name, so whoever sees the name on the bus also
    // finds the object behind it.
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), standIn,
                                       QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));

    EXPECT_TRUE(Workspace::showItemsOverDBus(paths));
    EXPECT_EQ(standIn->uris(), (QStringList{QUrl::fromLocalFile(paths[0]).toString(QUrl::FullyEncoded),
                                            QUrl::fromLocalFile(paths[1]).toString(QUrl::FullyEncoded)}));

    service.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("file-manager-stand-in"));
    // The deletion is left to the object's own thread, which carries it out at the latest while
    // finishing. The wait is needed because destroying a QThread that still runs aborts the
    // program.
    standIn->deleteLater();
    thread.quit();
    thread.wait();
}

// Stands for the desktop's handler of file URLs.
class OpenedUrls : public QObject {
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls << url; }
};

TEST_F(WorkspaceTest, WithoutAFileManagerTheFolderOfTheFirstItemOpens)
{
    OpenedUrls opened;
    // The handler is looked up by slot name, and file URLs land in the list instead of starting an
    // application.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
    Workspace::setHandler(nullptr); // the desktop's own
    EXPECT_TRUE(Workspace::activateFileViewerSelecting(
        {QStringLiteral("/tmp/some folder/a.log"), QStringLiteral("/var/b.log")}));
    EXPECT_FALSE(Workspace::activateFileViewerSelecting({}));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    // One entry proves two things: /var, the second item's folder, was not opened, and the call
    // with an empty list opened nothing.
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/tmp/some folder"))});
}

} // namespace

#include "WorkspaceTest.moc"
