// Pebblewax entry point. Two executables are built from this file; the name the
// program runs under decides the edition.
#include "platform/Paths.h"

#include <QApplication>
#include <QMainWindow>
#include <QtGlobal>

#include <cstdio>

namespace {

bool haveDisplay()
{
    const QByteArray qpa = qgetenv("QT_QPA_PLATFORM");
    if (!qpa.isEmpty() && !qpa.startsWith("xcb") && !qpa.startsWith("wayland"))
        return true;
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace

int main(int argc, char** argv)
{
    if (!haveDisplay()) {
        std::fprintf(stderr,
                     "Pebblewax needs a graphical display, and none is set (DISPLAY and WAYLAND_DISPLAY are empty). "
                     "Start it from a desktop session, or under a virtual display: xvfb-run -a %s\n",
                     argc > 0 ? argv[0] : "pebblewax");
        return 1;
    }
    BundleInfo::setExecutableName(argc > 0 ? QString::fromLocal8Bit(argv[0]) : QString());

    QApplication app(argc, argv);
    QApplication::setApplicationName(BundleInfo::bundleName());

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Pebblewax"));
    window.resize(1000, 700);
    window.show();
    return app.exec();
}
