// A small program that starts the application object the way Pebblewax does,
// for the tests that need two real processes. Alerts are printed to standard
// output (and answered with their first button) instead of shown.
#include "core/AlertService.h"
#include "app/AppDelegate.h"
#include "core/Constants.h"
#include "platform/NativePath.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QMainWindow>

#include <cstdio>

namespace {

void say(const QString& line)
{
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

class PrintingPresenter : public AlertPresenter {
public:
    int present(const AlertRequest& request) override
    {
        QString info = request.informativeText;
        info.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
        say(QStringLiteral("ALERT ") + request.messageText + QStringLiteral(" | ") + info);
        return kAlertFirstButtonReturn;
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    BundleInfo::setExecutableName(QStringLiteral("pebblewax"));
    AlertService::setPresenter(std::make_shared<PrintingPresenter>());

    // The arguments are the folders this start was opened with, as bytes;
    // one written "hex:<hex digits>" carries bytes that are not UTF-8.
    AppDelegate::Environment environment = AppDelegate::defaultEnvironment();
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        environment.openedPaths << NativePath::fromNative(arg.startsWith("hex:") ? QByteArray::fromHex(arg.mid(4)) : arg);
    }
    environment.beep = [] { say(QStringLiteral("BEEP")); };
    AppDelegate delegate(std::move(environment));
    if (delegate.isTerminating()) {
        say(QStringLiteral("TERMINATING"));
        return 0;
    }
    QObject::connect(&delegate, &AppDelegate::activationRequested, [] { say(QStringLiteral("ACTIVATED")); });
    // The source folder after folders were handed over, as hex of its bytes.
    QObject::connect(&delegate, &AppDelegate::handedOverFilesOpened, [] {
        const QString source = UserDefaults::standard().stringForKey(PrefKey::prefSourcePath).value_or(QString());
        say(QStringLiteral("SOURCE ") + QString::fromLatin1(NativePath::toNative(source).toHex()));
    });
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Pebblewax"));
    delegate.setMainWindow(&window);
    window.show();
    say(QStringLiteral("READY ") + QString::number(QCoreApplication::applicationPid()));
    return app.exec();
}
