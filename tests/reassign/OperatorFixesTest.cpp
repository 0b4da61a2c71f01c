// The operator's fixes against the automatic card-code runs: a code given by
// hand stays until the operator changes it, and a card recoded while photos
// arrive takes its photos along, those that came meanwhile included.
#include "ReassignTestSupport.h"

#include "core/CardCodes.h"
#include "core/FileNameGrammar.h"
#include "core/OperatorFixes.h"

using namespace reassigntest;

namespace {

class OperatorFixesTest : public ReassignFixture {
protected:
    void SetUp() override
    {
        ReassignFixture::SetUp();
        OperatorFixes::forgetAll();
    }
    void TearDown() override
    {
        UserDefaults::standard().removeObjectForKey(PrefKey::prefEnableHotFolderMode);
        OperatorFixes::forgetAll();
        ReassignFixture::TearDown();
    }

    // A photo of one Nikon body; `code` makes it a card (named as one).
    QString photo(const QString& name)
    {
        testphotos::PhotoRecipe look;
        look.width = 64;
        look.height = 48;
        look.make = QStringLiteral("NIKON CORPORATION");
        look.exifBodySerial = QStringLiteral("3004711");
        const QString path = folder.filePath(name);
        EXPECT_TRUE(testphotos::writePhoto(path, look));
        return path;
    }
    QStringList photosInFolder() const
    {
        QStringList out;
        for (const QString& n : namesIn(folder.path()))
            out << folder.filePath(n);
        return out;
    }
    // What the hot folder does after each pass: the card codes of the folder.
    void automaticCardCodes() { ArrayExt::doAutoDecodeQRAction3New(photosInFolder()); }

    void reassign(const QStringList& photos, const QString& code)
    {
        open(photos);
        int done = 0;
        QObject::connect(sheet, &ReassignViewController::renamed, [&done] { ++done; });
        UserDefaults::standard().setString(PrefKey::prefReassignedBarcodeString, code);
        sheet->doReassign();
        ASSERT_TRUE(testutil::waitUntil([&done] { return done > 0; }));
        drain();
    }
};

} // namespace

// One photo of a subject given another code by hand: every later automatic
// run leaves it so; changed again, the new code stays; taken back to its
// camera name by the operator, it follows its card again.
TEST_F(OperatorFixesTest, AFixStaysThroughEveryAutomaticRunUntilTheOperatorChangesIt)
{
    for (const char* n : {"S1_DSC_0001-qrcode.JPG", "S1_DSC_0002.JPG", "S1_DSC_0003.JPG", "S1_DSC_0004.JPG"})
        photo(QString::fromLatin1(n));
    reassign({folder.filePath("S1_DSC_0003.JPG")}, QStringLiteral("FIXED1"));
    automaticCardCodes();
    automaticCardCodes();
    EXPECT_EQ(namesIn(folder.path()),
              (QStringList{"FIXED1_DSC_0003.JPG", "S1_DSC_0001-qrcode.JPG", "S1_DSC_0002.JPG", "S1_DSC_0004.JPG"}));

    reassign({folder.filePath("FIXED1_DSC_0003.JPG")}, QStringLiteral("FIXED2"));
    automaticCardCodes();
    EXPECT_TRUE(QFileInfo::exists(folder.filePath("FIXED2_DSC_0003.JPG")));

    ASSERT_TRUE(StringExt::revertItemToOriginal(folder.filePath("FIXED2_DSC_0003.JPG")));
    automaticCardCodes();
    EXPECT_EQ(namesIn(folder.path()),
              (QStringList{"S1_DSC_0001-qrcode.JPG", "S1_DSC_0002.JPG", "S1_DSC_0003.JPG", "S1_DSC_0004.JPG"}));
}

// In the hot folder: the operator opens the sheet on a subject, card
// included, and photos keep coming under the card's code meanwhile. They wait
// in the source folder while the sheet is open (the transfer leaves photos
// of a code being changed), and when the new code is applied they take it
// with the rest: the subject is not split.
TEST_F(OperatorFixesTest, PhotosArrivingWhileTheirCardIsRecodedTakeTheNewCode)
{
    UserDefaults::standard().setBool(PrefKey::prefEnableHotFolderMode, true);
    // A photo of the subject before, taken (and arrived) before the card.
    photo("R0_DSC_0000.JPG");
    const QStringList section = {photo("S1_DSC_0001-qrcode.JPG"), photo("S1_DSC_0002.JPG")};
    open(section);
    int done = 0;
    QObject::connect(sheet, &ReassignViewController::renamed, [&done] { ++done; });

    // Two photos arrive and the pass gives them the card's code as it stands.
    photo("DSC_0003.JPG");
    photo("DSC_0004.JPG");
    automaticCardCodes();
    ASSERT_TRUE(QFileInfo::exists(folder.filePath("S1_DSC_0004.JPG")));
    EXPECT_TRUE(OperatorFixes::carriesHeldCode(folder.filePath("S1_DSC_0004.JPG")))
        << "a transfer now leaves it in the source folder";
    EXPECT_FALSE(OperatorFixes::carriesHeldCode(folder.filePath("R0_DSC_0000.JPG")));

    UserDefaults::standard().setString(PrefKey::prefReassignedBarcodeString, QStringLiteral("S2"));
    sheet->doReassign();
    ASSERT_TRUE(testutil::waitUntil([&done] { return done > 0; }));
    drain();
    EXPECT_EQ(namesIn(folder.path()), (QStringList{"R0_DSC_0000.JPG", "S2_DSC_0001-qrcode.JPG", "S2_DSC_0002.JPG",
                                                   "S2_DSC_0003.JPG", "S2_DSC_0004.JPG"}));
    EXPECT_FALSE(OperatorFixes::carriesHeldCode(folder.filePath("S2_DSC_0004.JPG")));

    // Later arrivals follow the card's new code as well.
    photo("DSC_0005.JPG");
    automaticCardCodes();
    EXPECT_TRUE(QFileInfo::exists(folder.filePath("S2_DSC_0005.JPG")));
}
