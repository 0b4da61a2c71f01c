// The requests between windows travel as the dictionaries peers have always
// posted and read: the same keys, the same values.
#include "core/WindowRequests.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Map = QVariantMap;
const QString kToken = QStringLiteral("T-1");
const QStringList kPhotos{QStringLiteral("/p/A1_IMG_1.JPG"), QStringLiteral("/p/IMG_2.JPG")};

// One request and the dictionary it must turn into. The request is built by a function, so that it
// is made inside the loop, under the trace that names its case.
struct WireCase {
    const char* what;
    std::function<Map()> posted;
    Map expected;
};

// Whole dictionaries are compared, so a key too many fails just as a missing one does. The keys
// are written out as literals, odd spellings included: peers look them up by exactly these names,
// and tidying one up would break the exchange.
TEST(WindowRequestsTest, EveryRequestIsPostedUnderTheKeysAndValuesPeersRead)
{
    // An unset sheet token or source path is left out of the dictionary, and so is a flag that is
    // false; a flag that is true travels as the text "yes", not as a boolean. The photo list
    // differs: without a value its key is still posted, holding an invalid QVariant.
    const std::vector<WireCase> cases = {
        {"open preferences", [] { return CommandRequest{QStringLiteral("openpref")}.toUserInfo(); },
         Map{{QStringLiteral("command"), QStringLiteral("openpref")}}},
        {"move with its sheet",
         [] {
             // The command is not set here, yet "dosomething" is expected: it is the default that
             // the type itself brings along. The section and reassign requests below rely on the
             // same default.
             TransferRequest r;
             r.srcPath = QStringLiteral("/src");
             r.destPath = QStringLiteral("/dest");
             r.sheetToken = kToken;
             return r.toUserInfo();
         },
         Map{{QStringLiteral("command"), QStringLiteral("dosomething")}, {QStringLiteral("srcpath"), QStringLiteral("/src")},
             {QStringLiteral("destpath"), QStringLiteral("/dest")}, {QStringLiteral("sheettoken"), kToken}}},
        {"decode a list", [] { return PhotoListRequest{QStringLiteral("dosomething"), kPhotos, kToken}.toUserInfo(); },
         Map{{QStringLiteral("command"), QStringLiteral("dosomething")},
             {QStringLiteral("fulSortedlUrlList"), kPhotos},
             {QStringLiteral("sheettoken"), kToken}}},
        {"card codes without a list", [] { return PhotoListRequest{QStringLiteral("dosomething"), QVariant(), kToken}.toUserInfo(); },
         Map{{QStringLiteral("command"), QStringLiteral("dosomething")},
             {QStringLiteral("fulSortedlUrlList"), QVariant()},
             {QStringLiteral("sheettoken"), kToken}}},
        {"decode after reassigning, no sheet yet",
         [] { return PhotoListRequest{QStringLiteral("autodecodeqrcodes"), kPhotos, {}}.toUserInfo(); },
         Map{{QStringLiteral("command"), QStringLiteral("autodecodeqrcodes")}, {QStringLiteral("fulSortedlUrlList"), kPhotos}}},
        {"plain refresh", [] { return RefreshRequest{}.toUserInfo(); },
         Map{{QStringLiteral("command"), QStringLiteral("refresh")}}},
        {"unattended refresh", [] { return RefreshRequest{QStringLiteral("refresh"), true, true, {}}.toUserInfo(); },
         Map{{QStringLiteral("command"), QStringLiteral("refresh")}, {QStringLiteral("scrolltobottom"), QStringLiteral("yes")},
             {QStringLiteral("autocopytomainfolder"), QStringLiteral("yes")}}},
        {"unattended refresh of the folder a pass coded",
         [] { return RefreshRequest{QStringLiteral("refresh"), true, true, QStringLiteral("/photos/source")}.toUserInfo(); },
         Map{{QStringLiteral("command"), QStringLiteral("refresh")}, {QStringLiteral("scrolltobottom"), QStringLiteral("yes")},
             {QStringLiteral("autocopytomainfolder"), QStringLiteral("yes")},
             {QStringLiteral("srcpath"), QStringLiteral("/photos/source")}}},
        {"section button",
         [] {
             // The field called nothing stays unset and must not appear in the dictionary; the
             // reading test below covers it when it is present.
             SectionRequest r;
             r.sectionId = QStringLiteral("2");
             r.title = QStringLiteral("A12");
             return r.toUserInfo();
         },
         Map{{QStringLiteral("command"), QStringLiteral("dosomething")}, {QStringLiteral("sectionid"), QStringLiteral("2")},
             {QStringLiteral("title"), QStringLiteral("A12")}}},
        {"reassign",
         [] {
             ReassignRequest r;
             // Only the first photo is to change, while the full list goes along under the same
             // key that the photo list request uses.
             r.photosToChange = QStringList{kPhotos.first()};
             r.allPhotos = kPhotos;
             return r.toUserInfo();
         },
         Map{{QStringLiteral("command"), QStringLiteral("dosomething")},
             {QStringLiteral("urlstochange"), QStringList{kPhotos.first()}},
             {QStringLiteral("fulSortedlUrlList"), kPhotos}}},
        {"reload, then card codes", [] { return ReloadRequest{QStringLiteral("reload"), QStringLiteral("doqrtest3")}.toUserInfo(); },
         Map{{QStringLiteral("command"), QStringLiteral("reload")}, {QStringLiteral("commandafterdone"), QStringLiteral("doqrtest3")}}},
    };
    for (const WireCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.posted(), c.expected);
    }
}

TEST(WindowRequestsTest, ReadingTakesWhatPeersPostAndCountsAWrongTypeAsMissing)
{
    // As a peer posts a move: read back whole.
    const TransferRequest move = TransferRequest::fromUserInfo(
        Map{{QStringLiteral("command"), QStringLiteral("dosomething")}, {QStringLiteral("srcpath"), QStringLiteral("/src")},
            {QStringLiteral("destpath"), QStringLiteral("/dest")}});
    EXPECT_EQ(move.command, QStringLiteral("dosomething"));
    EXPECT_EQ(move.srcPath, QStringLiteral("/src"));
    EXPECT_EQ(move.destPath, QStringLiteral("/dest"));
    // The peer posted no sheet token, and that reads as unset rather than as some default text.
    EXPECT_FALSE(move.sheetToken);

    // A path that is no text is no path; a missing command is missing.
    const TransferRequest odd = TransferRequest::fromUserInfo(
        Map{{QStringLiteral("srcpath"), 42}, {QStringLiteral("destpath"), QStringList{QStringLiteral("/dest")}}});
    EXPECT_FALSE(odd.command);
    // QVariant would readily convert the number 42 to the text "42", and a list of one string to
    // that string. Reading therefore has to look at the stored type; a plain conversion would
    // produce paths that nobody posted.
    EXPECT_FALSE(odd.srcPath);
    EXPECT_FALSE(odd.destPath);

    // "yes" in any case asks for the unattended chain; anything else does not.
    EXPECT_TRUE(RefreshRequest::fromUserInfo(Map{{QStringLiteral("autocopytomainfolder"), QStringLiteral("YES")}})
                    .autoCopyToMainFolder);
    // A boolean true is a wrong type here and does not count as "yes", so it cannot start the
    // unattended chain.
    EXPECT_FALSE(RefreshRequest::fromUserInfo(Map{{QStringLiteral("autocopytomainfolder"), true}}).autoCopyToMainFolder);
    // Reading an empty dictionary works, and a missing flag means false.
    EXPECT_FALSE(RefreshRequest::fromUserInfo(Map{}).scrollToBottom);

    // A section request stored by an older start reads the same.
    const SectionRequest section = SectionRequest::fromUserInfo(
        Map{{QStringLiteral("title"), QStringLiteral("A12")}, {QStringLiteral("sectionid"), QStringLiteral("2")},
            {QStringLiteral("command"), QStringLiteral("dosomething")}, {QStringLiteral("nothing"), QStringLiteral("x")}});
    EXPECT_EQ(section.title, QStringLiteral("A12"));
    EXPECT_EQ(section.sectionId, QStringLiteral("2"));
    // Read back under its own key, although the section button case above posts a request without
    // it.
    EXPECT_EQ(section.nothing, QStringLiteral("x"));

    // The list keeps its null value: the folder model had none.
    const PhotoListRequest none = PhotoListRequest::fromUserInfo(Map{{QStringLiteral("fulSortedlUrlList"), QVariant()}});
    // The counterpart of posting card codes without a list: the value stays invalid and does not
    // become an empty list, so a reader can tell no list from a list with no photos.
    EXPECT_FALSE(none.photos.isValid());
    EXPECT_FALSE(none.sheetToken);
}

} // namespace
