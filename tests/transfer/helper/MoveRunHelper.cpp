// Runs one move run of a source folder into a destination folder, with
// nothing on screen, and exits. The kill tests start it and kill it at
// random moments of the run.
//
//   pw_transfer_move_helper <source> <destination> <pause per photo in seconds>
#include "platform/DispatchQueue.h"
#include "platform/LogLine.h"
#include "chain/MoveRun.h"
#include "chain/TransferTimings.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 4) {
        LogLine::write(QStringLiteral("usage: pw_transfer_move_helper <source> <destination> <pause>"));
        return 2;
    }
    TransferTimings::pausePerPhoto = args.at(3).toDouble();
    const QString source = args.at(1);
    const QString destination = args.at(2);
    DispatchQueuePtr working = DispatchQueue::createSerial(QStringLiteral("helper.working"));
    working->async([source, destination] {
        LogLine::print(QStringLiteral("run started"));
        MoveRun::listingPass(source, destination, false, nullptr);
        LogLine::print(QStringLiteral("run ended"));
        DispatchQueue::main()->async([] { QCoreApplication::quit(); });
    });
    return app.exec();
}
