#pragma once
// The operator's code for photos, as the reassign sheet sends it: each photo
// renamed to the name that carries the code, and the code kept for it
// (OperatorFixes) by every later automatic run until the operator changes it.
// In hot-folder mode a recoded card takes its followers along: the card
// codes of its folder run again at once, so photos that arrived under the
// old code while the sheet was open take the new one.
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace OperatorRecode {

struct Request {
    std::vector<std::pair<QString, QString>> moves; // old path -> new path
    QString code;
    bool hotFolderMode = false; // as the preferences said when the operator confirmed
};

struct Result {
    QStringList failures; // "<name>: <reason>" of each photo that kept its name
    QStringList folders;  // the folders whose photos were renamed
};

// Working queue: the renames (each under its folder's rename lock, never over
// an existing file), the fixes, and the card codes again where a card was
// recoded in hot-folder mode.
Result apply(const Request& request);

} // namespace OperatorRecode
