// A small program that runs one hot-folder pass, for the tests that stop a
// pass with SIGKILL at an arbitrary moment. Usage: helper <hot folder> <dest>.
// Prints the number of photos moved. Runs with the preferences of its own
// HOME: camera names of two parts, no settle gate.
#include "core/Constants.h"
#include "chain/HotFolderPass.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <hot folder> <destination>\n", argv[0]);
        return 2;
    }
    UserDefaults& store = UserDefaults::standard();
    store.registerFactoryDefaults();
    store.setInteger(PrefKey::prefOriginalNameFormatTag, 1);
    store.setBool(PrefKey::prefDoDelayToWaitForValidPhoto, false);
    std::fprintf(stdout, "started\n");
    std::fflush(stdout);
    HotFolderPass::Options options;
    options.beep = [] {};
    const int moved = HotFolderPass::processHotFolder(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]),
                                                      options);
    std::fprintf(stdout, "moved %d\n", moved);
    return 0;
}
