#pragma once
// The command notifications that windows and components post to each other
// on the default notification centre, and the keys of their dictionaries.
// Every poster and every observer spells a name or a key through here.
#include <QString>

namespace CommandName {
inline const QString myCustomId0 = QStringLiteral("myCustomId0");
inline const QString myCustomId = QStringLiteral("myCustomId");
inline const QString myReassignId = QStringLiteral("myReassignId");
inline const QString myOpenPrefId = QStringLiteral("myOpenPrefId");
inline const QString myRefreshId = QStringLiteral("myRefreshId");
inline const QString mySelectAll = QStringLiteral("mySelectAll");
inline const QString myloadnewcard = QStringLiteral("myloadnewcard");
inline const QString orvoNotificationChangedSourcePath = QStringLiteral("orvoNotificationChangedSourcePath");
inline const QString myAutoDecodeProcess = QStringLiteral("myAutoDecodeProcess");
// Posted by the reassign sheet after an automatic rename, with the section's
// full list: the browser opens the transfer sheet, which applies the card
// codes of that list.
inline const QString applyCardCodesAfterRename = QStringLiteral("myAutoDecodeProcess3");
inline const QString myRefreshIdDecodeLoop = QStringLiteral("myRefreshIdDecodeLoop");
inline const QString mycopytomainfolder = QStringLiteral("mycopytomainfolder");
inline const QString doqrtest = QStringLiteral("doqrtest");
inline const QString doqrtest3 = QStringLiteral("doqrtest3");
inline const QString deselect = QStringLiteral("deselect");
} // namespace CommandName

namespace CommandKey {
inline const QString command = QStringLiteral("command");
inline const QString sectionid = QStringLiteral("sectionid");
inline const QString title = QStringLiteral("title");
inline const QString nothing = QStringLiteral("nothing");
inline const QString urlstochange = QStringLiteral("urlstochange");
// A list of file URLs, or a null QVariant where the folder model has no list.
inline const QString fulSortedlUrlList = QStringLiteral("fulSortedlUrlList");
inline const QString srcpath = QStringLiteral("srcpath");
inline const QString destpath = QStringLiteral("destpath");
inline const QString autocopytomainfolder = QStringLiteral("autocopytomainfolder");
inline const QString scrolltobottom = QStringLiteral("scrolltobottom");
inline const QString commandafterdone = QStringLiteral("commandafterdone");
// The transfer sheet a request is meant for: the browser opens each transfer
// sheet for one request and marks both with the same token (sheetTokenProperty
// on the sheet), so that a sheet never takes a request opened for another.
inline const QString sheettoken = QStringLiteral("sheettoken");
} // namespace CommandKey

// The sheets the main content controller presents, by segue identifier.
namespace SegueId {
inline const QString reassignSheet = QStringLiteral("dummyButtonSegue1");
inline const QString preferencesWindow = QStringLiteral("dummyButtonSegue2");
inline const QString loadCardSheet = QStringLiteral("dummyButtonSegue3");
inline const QString reassignModePrompt = QStringLiteral("dummyButtonSegue4");
inline const QString transferSheet = QStringLiteral("dummyButtonSegue6");
} // namespace SegueId

// The dynamic property of a transfer sheet that holds the token of its request.
inline constexpr const char* sheetTokenProperty = "pwSheetToken";
