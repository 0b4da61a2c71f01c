// A small program that imports one card, for the tests that kill an import
// with SIGKILL while it copies from the card. Usage: helper <card folder>.
// Runs with the preferences and folders of its environment (those of the
// test that starts it). Prints "started" before the import begins.
#include "intake/CardCopyEngine.h"
#include "intake/LoadCardViewController.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <card folder>\n", argv[0]);
        return 2;
    }
    UserDefaults::standard().registerFactoryDefaults();
    std::fprintf(stdout, "started\n");
    std::fflush(stdout);
    CardCopyEngine::Delegate unattended;
    unattended.sourceFolder = &LoadCardViewController::sourceFolderToFill;
    const auto accepted = CardCopyEngine::importCard(QString::fromLocal8Bit(argv[1]), std::nullopt, unattended);
    std::fprintf(stdout, "imported %lld\n", accepted ? static_cast<long long>(accepted->size()) : -1LL);
    return 0;
}
