// A small program that starts the application object the way Pebblewax does,
// for the tests that need two real processes. Alerts are printed to standard
// output (and answered with their first button) instead of shown.
#include "app/AlertService.h"
#include "app/AppDelegate.h"
#include "platform/Paths.h"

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

    AppDelegate delegate;
    if (delegate.isTerminating()) {
        say(QStringLiteral("TERMINATING"));
        return 0;
    }
    QObject::connect(&delegate, &AppDelegate::activationRequested, [] { say(QStringLiteral("ACTIVATED")); });
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Pebblewax"));
    delegate.setMainWindow(&window);
    window.show();
    say(QStringLiteral("READY ") + QString::number(QCoreApplication::applicationPid()));
    return app.exec();
}
