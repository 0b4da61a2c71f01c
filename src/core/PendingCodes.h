#pragma once
// Photos whose card codes are still to be applied: the hot-folder pass moves
// photos into the source folder under their camera names (cards already in
// the card form), and the refresh that follows gives each of them the code of
// its card. Until that refresh has listed them, a run that moves photos out
// of the folder leaves them where they are: moved now, a follower would be
// filed without its code, and a card taken away would leave its followers
// without one.
//
// Process-wide and safe to use from any thread. Folders are keyed like the
// rename locks (links resolved); photos by their names in the folder.
#include <QSet>
#include <QString>
#include <QStringList>

namespace PendingCodes {

// `paths` were moved into `folder` and wait for their card codes.
void arrived(const QString& folder, const QStringList& paths);
// The card codes of `folder` were applied to the photos `listed` (their paths
// as listed, before any rename): they wait no longer.
void applied(const QString& folder, const QStringList& listed);
// The names in `folder` still waiting. Names no longer in the folder (moved
// or renamed by someone else meanwhile) are forgotten on the way.
QSet<QString> waiting(const QString& folder);

} // namespace PendingCodes
