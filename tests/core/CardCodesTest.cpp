// Applying card codes to the photos that follow each card, on real files.
#include "core/CardCodes.h"
#include "core/Constants.h"
#include "reader/BarcodeDetector.h"
#include "platform/FileManager.h"

#include "CoreTestUtil.h"
#include "TestPhotos.h"

#include <QDir>
#include <QFile>
#include <QMap>

#include <cstdio>
#include <functional>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using coretest::namesIn;
using coretest::PrefScope;
using coretest::touch;

// A folder of photos, each holding its first name as content and taken at its
// position in `names` (creation date = modification date, set in the past).
struct Shoot {
    testutil::TempFolder tmp;
    QStringList paths;

    explicit Shoot(const QStringList& names)
    {
        qint64 t = 1600000000;
        for (const QString& name : names) {
            const QString path = touch(tmp, name, name.toUtf8());
            FileManager::setModificationDate(path, QDateTime::fromSecsSinceEpoch(t += 10));
            paths << path;
        }
    }
    QStringList files() const { return namesIn(tmp.path()); }
    // Current name of the photo that started as `first` (found by content).
    QString nameOf(const QString& first) const
    {
        for (const QString& name : files())
            if (testutil::readFile(tmp.filePath(name)) == first.toUtf8())
                return name;
        return QStringLiteral("<lost>");
    }
};

struct Progress {
    QStringList texts;
    QList<qsizetype> positions;
    int completions = 0;
    ArrayExt::ProgressCallback progress()
    {
        return [this](const QString& text, qsizetype pos, qsizetype total) {
            EXPECT_EQ(total, 0);
            texts << QString(text).remove("Found/Decoded QRCodes:\n\n");
            positions << pos;
        };
    }
    ArrayExt::CompletionCallback completion()
    {
        return [this] { ++completions; };
    }
};

const QStringList kShoot{"DSC_0001.JPG",          "A1_DSC_0002-qrcode.JPG", "DSC_0003.JPG",
                         "DSC_0004.JPG",          "B2_DSC_0005-qrcode.JPG", "DSC_0006.JPG"};

TEST(CardCodes, FollowersTakeTheCodeOfTheCardBeforeThem)
{
    struct Case {
        bool reverse;
        QMap<QString, QString> renamed; // first name -> name afterwards
        QStringList progress;
    };
    const Case cases[] = {
        {false,
         {{"DSC_0001.JPG", "DSC_0001.JPG"},
          {"A1_DSC_0002-qrcode.JPG", "A1_DSC_0002-qrcode.JPG"},
          {"DSC_0003.JPG", "A1_DSC_0003.JPG"},
          {"DSC_0004.JPG", "A1_DSC_0004.JPG"},
          {"B2_DSC_0005-qrcode.JPG", "B2_DSC_0005-qrcode.JPG"},
          {"DSC_0006.JPG", "B2_DSC_0006.JPG"}},
         {"<no code found>", "A1", "A1", "A1", "A1, B2", "A1, B2"}},
        {true,
         {{"DSC_0001.JPG", "A1_DSC_0001.JPG"},
          {"A1_DSC_0002-qrcode.JPG", "A1_DSC_0002-qrcode.JPG"},
          {"DSC_0003.JPG", "B2_DSC_0003.JPG"},
          {"DSC_0004.JPG", "B2_DSC_0004.JPG"},
          {"B2_DSC_0005-qrcode.JPG", "B2_DSC_0005-qrcode.JPG"},
          {"DSC_0006.JPG", "DSC_0006.JPG"}},
         {"<no code found>", "B2", "B2", "B2", "B2, A1", "B2, A1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reverse);
        PrefScope prefs;
        prefs.set(cPrefOriginalNameFormatTag, 1).set(cPrefReverseAssignBarcode, c.reverse);
        Shoot shoot(kShoot);
        Progress p;
        // the input order plays no part: the creation dates decide
        QStringList input = shoot.paths;
        std::reverse(input.begin(), input.end());
        ArrayExt::doAutoDecodeQRAction3(input, p.progress(), p.completion());
        for (auto it = c.renamed.begin(); it != c.renamed.end(); ++it)
            EXPECT_EQ(shoot.nameOf(it.key()), it.value());
        EXPECT_EQ(p.texts, c.progress);
        EXPECT_EQ(p.positions, (QList<qsizetype>{1, 2, 3, 4, 5, 6}));
        EXPECT_EQ(p.completions, 1);

        // Running again changes nothing.
        const QStringList before = shoot.files();
        ArrayExt::doAutoDecodeQRAction3(QDir(shoot.tmp.path()).entryList(QDir::Files).replaceInStrings(
                                            QRegularExpression("^"), shoot.tmp.path() + "/"));
        EXPECT_EQ(shoot.files(), before);
    }
}

TEST(CardCodes, FollowersOfOtherFormsAndFolderRules)
{
    struct Case {
        const char* what;
        qint64 tag;
        QStringList shoot;     // in capture order
        QStringList extra;     // files in the folder that are not in the list
        QStringList expected;  // the folder's files afterwards
    };
    const Case cases[] = {
        // Photos set aside as unknown stay so: their card was unusable or
        // could not be moved, and the card before them here is not theirs.
        {"unknown followers stay set aside, recoded ones take the current code", 1,
         {"A1_DSC_0001-qrcode.JPG", "?_DSC_0002.JPG", "UNKNOWN_DSC_0003.JPG", "Z9_DSC_0004.JPG"}, {},
         {"A1_DSC_0001-qrcode.JPG", "?_DSC_0002.JPG", "UNKNOWN_DSC_0003.JPG", "A1_DSC_0004.JPG"}},
        {"no card: nothing renamed", 1, {"DSC_0001.JPG", "Z9_DSC_0002.JPG"}, {},
         {"DSC_0001.JPG", "Z9_DSC_0002.JPG"}},
        {"one-part camera names", 0, {"C7_X-qrcode.JPG", "DSC0002.JPG", "Q_DSC0003.JPG"}, {},
         {"C7_DSC0002.JPG", "C7_DSC0003.JPG", "C7_X-qrcode.JPG"}},
        // Another body counting alike was coded alike: both photos are kept.
        {"a coded name that is taken: a free name beside it", 1, {"A1_DSC_0001-qrcode.JPG", "DSC_0002.JPG"},
         {"A1_DSC_0002.JPG"}, {"A1_DSC_0001-qrcode.JPG", "A1_DSC_0002-2.JPG", "A1_DSC_0002.JPG"}},
        {"a camera name held by another photo: one rename straight to the new code", 1,
         {"A1_DSC_0001-qrcode.JPG", "Z9_DSC_0002.JPG"}, {"DSC_0002.JPG"},
         {"A1_DSC_0001-qrcode.JPG", "A1_DSC_0002.JPG", "DSC_0002.JPG"}},
        // ... and its followers are set aside as unknown, even those that
        // carry the previous subject's code from an earlier run.
        {"a card whose code is unsafe ends the previous card's run", 1,
         {"A1_DSC_0001-qrcode.JPG", "DSC_0002.JPG", "_DSC_0003-qrcode.JPG", "DSC_0004.JPG",
          "B\x01_DSC_0005-qrcode.JPG", "A1_DSC_0006.JPG", "C3_DSC_0007-qrcode.JPG", "DSC_0008.JPG"},
         {},
         {"A1_DSC_0001-qrcode.JPG", "A1_DSC_0002.JPG", "B\x01_DSC_0005-qrcode.JPG", "C3_DSC_0007-qrcode.JPG",
          "C3_DSC_0008.JPG", "UNKNOWN_DSC_0004.JPG", "UNKNOWN_DSC_0006.JPG", "_DSC_0003-qrcode.JPG"}},
        {"no extension", 1, {"A1_DSC_0001-qrcode", "DSC_0002"}, {}, {"A1_DSC_0001-qrcode", "A1_DSC_0002"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PrefScope prefs;
        prefs.set(cPrefOriginalNameFormatTag, c.tag).set(cPrefReverseAssignBarcode, false);
        Shoot shoot(c.shoot);
        for (const QString& name : c.extra)
            touch(shoot.tmp, name, name.toUtf8());
        ArrayExt::doAutoDecodeQRAction3(shoot.paths);
        QStringList expected = c.expected;
        expected.sort();
        EXPECT_EQ(shoot.files(), expected);
        // nothing replaced: every photo is still there, under some name
        for (const QString& name : c.shoot + c.extra)
            EXPECT_NE(shoot.nameOf(name), "<lost>") << name.toStdString();
    }
}

// The hot folder runs a folder again and again: a second pass changes no name.
TEST(CardCodes, ASecondPassChangesNothing)
{
    struct Case {
        const char* what;
        QVariant tag;
        QStringList shoot;
        QStringList expected;
    };
    const Case cases[] = {
        {"camera names with fewer parts than the tag asks for",
         1,
         {"A1_P1010001-qrcode.JPG", "P1010002.JPG", "P1010003.JPG"},
         {"A1_P1010001-qrcode.JPG", "A1_P1010002.JPG", "A1_P1010003.JPG"}},
        {"a stored tag outside 0-2",
         9,
         {"A1_DSC_0001-qrcode.JPG", "DSC_0002.JPG"},
         {"A1_DSC_0001-qrcode.JPG", "A1_DSC_0002.JPG"}},
        {"a negative stored tag",
         -3,
         {"A1_DSC_0001-qrcode.JPG", "B2_DSC_0002.JPG"},
         {"A1_DSC_0001-qrcode.JPG", "A1_DSC_0002.JPG"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PrefScope prefs;
        prefs.set(cPrefOriginalNameFormatTag, c.tag).set(cPrefReverseAssignBarcode, false);
        Shoot shoot(c.shoot);
        for (int pass = 1; pass <= 3; ++pass) {
            SCOPED_TRACE(pass);
            QStringList now;
            for (const QString& name : shoot.files())
                now << shoot.tmp.filePath(name);
            ArrayExt::doAutoDecodeQRAction3(now);
            QStringList expected = c.expected;
            expected.sort();
            EXPECT_EQ(shoot.files(), expected);
        }
    }
}

TEST(CardCodes, EmptyListCallsOnlyTheCompletion)
{
    Progress p;
    ArrayExt::doAutoDecodeQRAction3({}, p.progress(), p.completion());
    EXPECT_TRUE(p.texts.isEmpty());
    EXPECT_EQ(p.completions, 1);
    PrefScope prefs;
    prefs.set(PrefKey::prefEnableHotFolderMode, true);
    ArrayExt::doAutoDecodeQRAction3New({}, p.progress(), p.completion());
    EXPECT_TRUE(p.texts.isEmpty());
    EXPECT_EQ(p.completions, 2);
}

// Standard output (where the printed lines go) into a file while it lives.
class StdOutToFile {
public:
    explicit StdOutToFile(const QString& path)
    {
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
    }
    ~StdOutToFile()
    {
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }
    StdOutToFile(const StdOutToFile&) = delete;
    StdOutToFile& operator=(const StdOutToFile&) = delete;

private:
    int saved_ = -1;
};

// The form reads the photos' barcodes ahead of the run on several threads;
// names, progress and printed lines are those of reading each photo in its
// turn (0 photos ahead), whatever the number read ahead.
TEST(CardCodes, EarlierFormReadsBarcodesAndRenamesTheCardsToo)
{
    // In capture order; the photos with a barcode are the cards, whatever their names.
    const QStringList names{"DSC_0001.JPG",           "DSC_0002.JPG",           "DSC_0003.JPG",
                            "Z9_DSC_0004.JPG",        "B2_DSC_0005-qrcode.JPG", "X9_DSC_0006-qrcode.JPG",
                            "Q7_DSC_0007-qrcode.JPG", "DSC_0008.JPG",           "DSC_0009.JPG",
                            "DSC_0010.JPG"};
    // DSC_0009 is a card whose code would hide the photo: it ends C3's run,
    // and it and its follower are set aside as unknown.
    const QMap<QString, QByteArray> barcodes{{"DSC_0002.JPG", "A1"},
                                             {"B2_DSC_0005-qrcode.JPG", "B2"},
                                             {"Q7_DSC_0007-qrcode.JPG", "C3"},
                                             {"DSC_0009.JPG", ".hidden"}};
    QStringList expected{"DSC_0001.JPG",           "A1_DSC_0002-qrcode.JPG", "A1_DSC_0003.JPG",
                         "A1_DSC_0004.JPG",        "B2_DSC_0005-qrcode.JPG", "B2_DSC_0006.JPG",
                         "C3_DSC_0007-qrcode.JPG", "C3_DSC_0008.JPG",        "UNKNOWN_DSC_0009-qrcode.JPG",
                         "UNKNOWN_DSC_0010.JPG"};
    expected.sort();
    QByteArray serialPrinted;
    for (int inFlight : {0, 1, 4, 32}) {
        SCOPED_TRACE(inFlight);
        PrefScope prefs;
        prefs.set(cPrefOriginalNameFormatTag, 1).set(cPrefReverseAssignBarcode, false);
        Shoot shoot(names);
        for (auto it = barcodes.begin(); it != barcodes.end(); ++it) {
            const QString path = shoot.tmp.filePath(it.key());
            const QDateTime taken = *FileManager::modificationDate(path);
            QString error;
            ASSERT_TRUE(testphotos::writePhoto(path, testphotos::cardPhoto(it.value(), 640, 480), &error))
                << error.toStdString();
            ASSERT_TRUE(FileManager::setModificationDate(path, taken));
        }

        Progress p;
        testutil::TempFolder outDir;
        const QString printed = outDir.filePath(QStringLiteral("printed"));
        {
            StdOutToFile out(printed);
            ArrayExt::doAutoDecodeQRActionReadingBarcodes(shoot.paths, p.progress(), p.completion(),
                                                          &BarcodeDetector::detectBarcodes, inFlight);
        }
        EXPECT_EQ(shoot.files(), expected);
        EXPECT_EQ(p.texts, (QStringList{"<no code found>", "A1", "A1", "A1", "A1, B2", "A1, B2", "A1, B2, C3",
                                        "A1, B2, C3", "A1, B2, C3", "A1, B2, C3"}));
        EXPECT_EQ(p.positions, (QList<qsizetype>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
        EXPECT_EQ(p.completions, 1);
        // The printed lines name the folder's paths; compared without them.
        const QByteArray lines = testutil::readFile(printed).replace(QFile::encodeName(shoot.tmp.path()), "<dir>");
        EXPECT_TRUE(lines.contains("Payload: A1"));
        if (inFlight == 0)
            serialPrinted = lines;
        else
            EXPECT_EQ(lines, serialPrinted);

        // Running again on the renamed folder changes nothing.
        QStringList again;
        for (const QString& name : shoot.files())
            again << shoot.tmp.filePath(name);
        ArrayExt::doAutoDecodeQRActionReadingBarcodes(again);
        EXPECT_EQ(shoot.files(), expected);
    }
}

TEST(CardCodes, SameInstantOrderOfTheFormWithoutCallbacks)
{
    // A card and an untouched photo taken at the same instant: by camera name
    // the photo (DSC_0004) comes before the card (DSC_0005) and keeps its
    // name; by the names as they stand the card ("1" before "D") comes first.
    struct Case {
        const char* form;
        std::function<void(const QStringList&)> run;
        QStringList expected;
    };
    const Case cases[] = {
        {"camera-name order", [](const QStringList& urls) { ArrayExt::doAutoDecodeQRAction3(urls); },
         {"123_DSC_0005-qrcode.JPG", "DSC_0004.JPG"}},
        {"plain name order", [](const QStringList& urls) { ArrayExt::doAutoDecodeQRActionPlainNameOrder(urls); },
         {"123_DSC_0004.JPG", "123_DSC_0005-qrcode.JPG"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        PrefScope prefs;
        prefs.set(cPrefOriginalNameFormatTag, 1).set(cPrefReverseAssignBarcode, false);
        testutil::TempFolder tmp;
        QStringList urls;
        for (const char* name : {"DSC_0004.JPG", "123_DSC_0005-qrcode.JPG"}) {
            urls << touch(tmp, name);
            ASSERT_TRUE(FileManager::setModificationDate(urls.last(), QDateTime::fromSecsSinceEpoch(1600000000)));
        }
        c.run(urls);
        EXPECT_EQ(namesIn(tmp.path()), c.expected);
    }
}

// Cards shot as HEIC or as camera raw files are read like JPEG cards.
TEST(CardCodes, HeicAndRawCardsAreReadInTheRun)
{
    PrefScope prefs;
    prefs.set(cPrefOriginalNameFormatTag, 1).set(cPrefReverseAssignBarcode, false);
    const QStringList names{"IMG_0001.HEIC", "IMG_0002.HEIC", "DSC_0003.NEF", "DSC_0004.NEF", "DSC_0005.JPG"};
    Shoot shoot(names);
    const auto rewrite = [&](const QString& name, const std::function<bool(const QString&, QString*)>& write) {
        const QString path = shoot.tmp.filePath(name);
        const QDateTime taken = *FileManager::modificationDate(path);
        QString error;
        ASSERT_TRUE(write(path, &error)) << error.toStdString();
        ASSERT_TRUE(FileManager::setModificationDate(path, taken));
    };
    rewrite(QStringLiteral("IMG_0001.HEIC"), [](const QString& p, QString* e) {
        return testphotos::writeHeic(p, testphotos::renderPhoto(testphotos::cardPhoto("H1", 800, 600)), e);
    });
    rewrite(QStringLiteral("DSC_0003.NEF"), [](const QString& p, QString* e) {
        return testphotos::writeRawWithPreview(p, testphotos::renderPhoto(testphotos::cardPhoto("R2", 800, 600)),
                                               Qt::white, e);
    });

    Progress p;
    ArrayExt::doAutoDecodeQRActionReadingBarcodes(shoot.paths, p.progress(), p.completion());
    QStringList expected{"H1_IMG_0001-qrcode.HEIC", "H1_IMG_0002.HEIC", "R2_DSC_0003-qrcode.NEF", "R2_DSC_0004.NEF",
                         "R2_DSC_0005.JPG"};
    expected.sort();
    EXPECT_EQ(shoot.files(), expected);
    EXPECT_EQ(p.texts.value(4), QStringLiteral("H1, R2"));
    EXPECT_EQ(p.completions, 1);
}

} // namespace
