// The whole unattended chain with the product's timings: photos dropped into
// the hot folder are taken into the source folder, coded, and moved into the
// destination's daily folder by the source folder's coordinator, whose
// transfers the main window follows in its panel.
#include "RunningChain.h"
#include "../intake/HotFolderTestSupport.h"

#include "browser/ViewController.h"
#include "browser/WindowController.h"
#include "core/FolderLocks.h"
#include "core/CameraCounters.h"
#include "core/CommandNotifications.h"
#include "core/FileNameGrammar.h"
#include "core/ViewControllerExt.h"
#include "platform/NotificationCenter.h"
#include "chain/HotFolderCycle.h"
#include "chain/SourceFolderCoordinator.h"
#include "core/OperatorFixes.h"
#include "chain/WorkingQueue.h"
#include "chain/OperatorRecode.h"
#include "transfer/TransferSheets.h"

#include <QDialog>
#include <QMainWindow>
#include <QSet>
#include <QSignalSpy>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <thread>

#include <unistd.h>

using namespace hotfoldertest;

namespace {

class HotFolderChainTest : public HotFolderTest {};

TEST_F(HotFolderChainTest, DroppedPhotosEndInTheDailyFolder)
{
    const QString destination = temp.filePath(QStringLiteral("destination"));
    UserDefaults& store = UserDefaults::standard();
    testutil::storeSettings(store, testutil::hotFolderChainSettings(hot, source, destination, 2.0));

    // A photo before any card, a card and its follower, a second card and its follower.
    const QString nikon = QStringLiteral("NIKON CORPORATION");
    const QString serial = QStringLiteral("3004711");
    const QString stage = temp.filePath(QStringLiteral("stage"));
    QDir().mkpath(stage);
    writePlain(stage + QStringLiteral("/DSC_0001.JPG"), 1, nikon, serial);
    writeCard(stage + QStringLiteral("/DSC_0002.JPG"), "A77", nikon, serial);
    writePlain(stage + QStringLiteral("/DSC_0003.JPG"), 3, nikon, serial);
    writeCard(stage + QStringLiteral("/DSC_0004.JPG"), "B88", nikon, serial);
    writePlain(stage + QStringLiteral("/DSC_0005.JPG"), 5, nikon, serial);
    QMap<QString, QByteArray> bytes;
    for (int i = 1; i <= 5; ++i) {
        const QString name = QStringLiteral("DSC_%1.JPG").arg(i, 4, 10, QLatin1Char('0'));
        age(stage + QLatin1Char('/') + name, 70 - i);
        bytes[name] = testutil::readFile(stage + QLatin1Char('/') + name);
    }

    RunningChain chain;
    ASSERT_TRUE(chain.watching());
    ASSERT_TRUE(RunningChain::startsOwnPassHasRun());

    for (auto it = bytes.cbegin(); it != bytes.cend(); ++it)
        ASSERT_TRUE(QFile::rename(stage + QLatin1Char('/') + it.key(), hot + QLatin1Char('/') + it.key()));
    const std::optional<QString> day = ViewControllerExt::getDailyFolderName();
    ASSERT_TRUE(day);
    const QString daily = destination + QLatin1Char('/') + *day;
    const QString unassigned = destination + QStringLiteral("/UNASSIGNED_PHOTOS/") + *day;
    // The first card goes to the Trash once its subject has left the source folder.
    const auto done = [&] {
        return testutil::readFile(daily + QStringLiteral("/A77_DSC_0003.JPG")) == bytes[QStringLiteral("DSC_0003.JPG")]
               && testutil::readFile(daily + QStringLiteral("/B88_DSC_0005.JPG")) == bytes[QStringLiteral("DSC_0005.JPG")]
               && testutil::readFile(unassigned + QStringLiteral("/DSC_0001.JPG")) == bytes[QStringLiteral("DSC_0001.JPG")]
               && !QFileInfo::exists(source + QStringLiteral("/A77_DSC_0002-qrcode.JPG"));
    };
    EXPECT_TRUE(testutil::waitUntil(done, 60000));
    // The first card in the Trash, the last card of the camera stays in the source folder.
    EXPECT_EQ(namesIn(source), QStringList{QStringLiteral("B88_DSC_0004-qrcode.JPG")});
    EXPECT_EQ(testutil::readFile(source + QStringLiteral("/B88_DSC_0004-qrcode.JPG")), bytes[QStringLiteral("DSC_0004.JPG")]);
    EXPECT_EQ(testutil::readFile(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash/files/A77_DSC_0002-qrcode.JPG")),
              bytes[QStringLiteral("DSC_0002.JPG")]);
    EXPECT_TRUE(namesIn(hot).isEmpty() || namesIn(hot) == QStringList{QStringLiteral(".mydatefile")});
}

// Files made to exhaust the code reader's memory, dropped between a card and
// its follower: a tiny progressive JPEG declaring 65,500 pixels square, a
// tiny baseline one declaring 16,384 square, a PNG of zlib-compressed zeros
// declaring 16,000 square and a 1.5 GB sparse file, all under camera names.
// Each is refused as a photo without a code; the chain goes on and the
// follower still takes its card's code.
TEST_F(HotFolderChainTest, PhotosMadeToExhaustTheReaderDoNotStopTheChain)
{
    const QString destination = temp.filePath(QStringLiteral("destination"));
    UserDefaults& store = UserDefaults::standard();
    testutil::storeSettings(store, testutil::hotFolderChainSettings(hot, source, destination, 2.0));

    const QString nikon = QStringLiteral("NIKON CORPORATION");
    const QString serial = QStringLiteral("3004711");
    const QString stage = temp.filePath(QStringLiteral("stage"));
    QDir().mkpath(stage);
    writeCard(stage + QStringLiteral("/DSC_0001.JPG"), "C55", nikon, serial);
    ASSERT_TRUE(testutil::writeFile(stage + QStringLiteral("/DSC_0002.JPG"), testphotos::jpegDeclaring(65500, 65500, true)));
    ASSERT_TRUE(testutil::writeFile(stage + QStringLiteral("/DSC_0003.JPG"), testphotos::jpegDeclaring(16384, 16384, false)));
    ASSERT_TRUE(testphotos::writeZeroPng(stage + QStringLiteral("/DSC_0004.JPG"), 16000, 16000));
    writePlain(stage + QStringLiteral("/DSC_0005.JPG"), 5, nikon, serial);
    ASSERT_EQ(::truncate(QFile::encodeName(stage + QStringLiteral("/DSC_0005.JPG")).constData(), 1536LL * 1024 * 1024), 0);
    writePlain(stage + QStringLiteral("/DSC_0006.JPG"), 6, nikon, serial);
    QStringList names;
    for (int i = 1; i <= 6; ++i) {
        names << QStringLiteral("DSC_%1.JPG").arg(i, 4, 10, QLatin1Char('0'));
        age(stage + QLatin1Char('/') + names.last(), 70 - i);
    }
    const QByteArray follower = testutil::readFile(stage + QStringLiteral("/DSC_0006.JPG"));

    RunningChain chain;
    ASSERT_TRUE(chain.watching());
    ASSERT_TRUE(RunningChain::startsOwnPassHasRun());
    for (const QString& name : names)
        ASSERT_TRUE(QFile::rename(stage + QLatin1Char('/') + name, hot + QLatin1Char('/') + name));
    const std::optional<QString> day = ViewControllerExt::getDailyFolderName();
    ASSERT_TRUE(day);
    const QString daily = destination + QLatin1Char('/') + *day;
    EXPECT_TRUE(testutil::waitUntil(
        [&] { return testutil::readFile(daily + QStringLiteral("/C55_DSC_0006.JPG")) == follower; }, 120000));
}

// Subjects shot by two camera bodies, each with its own cards, dropped into
// the hot folder in bursts a fraction of a second to a few seconds apart,
// through the real monitor, pass, refresh and transfer with the product's
// timings. Every follower must end under its own card's code, or set aside
// as unknown when its card's code cannot be used; none under another
// subject's code, none lost or changed. Each row is a way studios shoot:
//   Mixed            a Nikon and a Canon body, each naming its files its own way
//   ExifSerials      two bodies of one model known only by their EXIF body
//                    serials, one file-name prefix, plus a body without any
//                    serial (known by its file-name prefix)
//   SameCounters     two bodies of one model whose counters run in step: both
//                    deliver the same file names
//   RetouchedCard    a card rewritten as it is dropped and for a few seconds
//                    after, so it settles after the photos that follow it
//   BinaryCard       a card whose code holds binary data
//   CounterRestart   one body whose photos carry no capture date (as some
//                    tethering tools deliver them) and whose counter starts
//                    again at DSC_0001 for every subject, each
//                    subject dropped at once once the one before it has
//                    reached the destination (its card stays in the source)
//   WrapInOneSecond  one body without sub-seconds: a card at DSC_9999 and the
//                    photo after it, DSC_0001, in the same second
//   BurstAcrossWrap  one body without sub-seconds: a card at DSC_9995 and a
//                    burst of ten across the wrap, all in one second
//   NoSerialBodies   two bodies of one model with no serial anywhere, their
//                    counters in step: they cannot be told apart, so the
//                    operator must be told once and nothing may be lost
//   Operator         two bodies, and an operator at the window while photos
//                    arrive: selects a photo (which stays selected through the
//                    automatic reloads), fixes the code of single photos, and
//                    recodes a subject's card after looking at it for a while
//                    (photos of its code stay in the source meanwhile); every
//                    fix is kept, and every follower ends under its card's
//                    code as fixed
// Outside the mixed row two subjects in a row on different bodies are shot
// at once, their photos interleaved.
// PW_CHAIN_SEEDS runs more seeds, PW_CHAIN_SEED one given seed.
enum class Shoot {
    Mixed,
    ExifSerials,
    SameCounters,
    RetouchedCard,
    BinaryCard,
    CounterRestart,
    WrapInOneSecond,
    BurstAcrossWrap,
    NoSerialBodies,
    Operator
};

const char* shootName(Shoot shoot)
{
    switch (shoot) {
    case Shoot::Mixed: return "Mixed";
    case Shoot::ExifSerials: return "ExifSerials";
    case Shoot::SameCounters: return "SameCounters";
    case Shoot::RetouchedCard: return "RetouchedCard";
    case Shoot::BinaryCard: return "BinaryCard";
    case Shoot::CounterRestart: return "CounterRestart";
    case Shoot::WrapInOneSecond: return "WrapInOneSecond";
    case Shoot::BurstAcrossWrap: return "BurstAcrossWrap";
    case Shoot::NoSerialBodies: return "NoSerialBodies";
    case Shoot::Operator: return "Operator";
    }
    return "?";
}

class SeededChainTest : public HotFolderTest, public ::testing::WithParamInterface<std::tuple<Shoot, int>> {
protected:
    // Where a photo of the shoot is: its subject (burst) and place in it.
    struct At {
        qsizetype burst;
        qsizetype photo;
    };
    struct Photo {
        QString name;     // camera name, as dropped
        QByteArray hash;  // of its bytes
        bool card = false;
        bool retouched = false; // a card rewritten as it is dropped
        QString code;     // its subject's code ("UNKNOWN" when the card's code cannot be used)
    };

    struct Body {
        QString make;
        std::optional<QString> serial; // EXIF body serial; none: known by the file-name prefix
        QString prefix;
        int next;
        // The next file counter; 9999 is followed by 0001, as on a camera.
        int takeCounter()
        {
            const int counter = next;
            next = next >= 9999 ? 1 : next + 1;
            return counter;
        }
    };

    // The operator at the window while the photos arrive. Between two drops
    // it may fix the code of a single photo in the source folder, look at
    // the card of the subject just dropped (its code held, as the reassign
    // sheet holds it) and recode it a few drops later, or select a photo in
    // the grid; each fix goes to the coordinator as the reassign sheet sends
    // it, and the shoot's expected codes follow what the fixes did.
    class OperatorAtTheWindow {
    public:
        OperatorAtTheWindow(RunningChain& chain, QString source, QString daily, QList<QList<Photo>>& bursts)
            : chain_(chain), source_(std::move(source)), daily_(std::move(daily)), bursts_(bursts),
              refreshed_(chain.browser(), &ViewController::refreshed)
        {
        }

        // `roll` (0..99) chooses what, if anything, the operator does after
        // a photo of subject `dropped` came (`card`: its card). The first
        // card of the shoot the operator always looks at.
        void act(int roll, qsizetype dropped, bool card)
        {
            checkSelection();
            // The reassign sheet stays open until its fix comes back, and
            // while it is open the grid takes no selection and no other
            // sheet opens.
            if (pending_ > 0)
                return;
            if (card_) {
                if (--dropsUntilRecode_ <= 0)
                    recodeCard();
                return;
            }
            if (card && !lookedAtACard_) {
                lookedAtACard_ = true;
                lookAtCard(dropped, testutil::kLoadedMachineMs);
            } else if (roll < 30)
                fixOne(roll);
            else if (roll < 55)
                lookAtCard(dropped);
            else if (roll < 75)
                select(roll);
        }

        // The shoot is over: a card being looked at is recoded, and every
        // fix has come back.
        void finish()
        {
            if (selected_)
                chain_.browser()->collectionView->deselectAll();
            if (card_)
                recodeCard();
            if (!testutil::waitUntil([this] { return pending_ == 0; }, testutil::kLoadedMachineMs))
                faults_ << QStringLiteral("%1 fixes never came back").arg(pending_);
        }

        int fixesKept() const { return fixesKept_; }
        int cardsRecoded() const { return cardsRecoded_; }
        QStringList faults() const { return faults_; }
        QStringList diary() const { return diary_; }

    private:
        // The photo of the shoot a name in the source folder is, by its
        // camera name after the code; none for a name that is no follower.
        std::optional<At> followerNamed(const QString& name) const
        {
            const qsizetype cut = name.indexOf(QLatin1Char('_'));
            if (cut < 1 || name.contains(QStringLiteral("-qrcode")))
                return std::nullopt;
            const QString camera = name.mid(cut + 1);
            for (qsizetype b = 0; b < bursts_.size(); ++b)
                for (qsizetype i = 1; i < bursts_.at(b).size(); ++i)
                    if (bursts_.at(b).at(i).name == camera && name.left(cut) == bursts_.at(b).at(i).code)
                        return At{b, i};
            return std::nullopt;
        }

        void send(const QString& from, const QString& to, const QString& code,
                  std::function<void(const OperatorRecode::Result&)> then)
        {
            OperatorRecode::Request request;
            request.moves = {{from, to}};
            request.code = code;
            request.hotFolderMode = true;
            ++pending_;
            selected_.reset(); // the sheet's end deselects
            chain_.coordinator().recode(std::move(request), [this, then](const OperatorRecode::Result& result) {
                --pending_;
                // As the reassign sheet's end does: nothing stays selected.
                NotificationCenter::defaultCenter().post(CommandName::deselect);
                then(result);
            });
        }

        void fixOne(int roll)
        {
            QList<std::pair<QString, At>> candidates;
            for (const QString& name : QDir(source_).entryList(QDir::Files, QDir::Name))
                if (const std::optional<At> at = followerNamed(name); at && !fixed_.contains({at->burst, at->photo}))
                    candidates.append({name, *at});
            if (candidates.isEmpty())
                return;
            const auto [name, at] = candidates.at(roll % candidates.size());
            const QString code = QStringLiteral("FIX%1").arg(++codes_);
            const auto camera = FileNameGrammar::splitName(bursts_.at(at.burst).at(at.photo).name);
            const QString to = FileNameGrammar::followerPhotoName(code, {source_, camera.base, camera.extension});
            fixed_.insert({at.burst, at.photo});
            send(source_ + QLatin1Char('/') + name, to, code, [this, at, code, name](const OperatorRecode::Result& result) {
                if (!result.failures.isEmpty()) {
                    // It left the source folder, or a recoded card renamed
                    // it, before the fix came: it goes as its card says.
                    fixed_.remove({at.burst, at.photo});
                    diary_ << QStringLiteral("%1 gone before its fix").arg(name);
                    return;
                }
                bursts_[at.burst][at.photo].code = code;
                fixedDone_.insert({at.burst, at.photo});
                ++fixesKept_;
                diary_ << QStringLiteral("%1 fixed as %2").arg(name, code);
            });
        }

        // The operator looks at the card of subject `dropped`, once it is in
        // the source folder (waiting up to `waitMs` for it).
        void lookAtCard(qsizetype dropped, int waitMs = 0)
        {
            const Photo& card = bursts_.at(dropped).first();
            const auto camera = FileNameGrammar::splitName(card.name);
            const QString path = FileNameGrammar::cardPhotoName(card.code, {source_, camera.base, camera.extension});
            if (card.code == FileNameGrammar::kUnknownCode
                || !testutil::waitUntil([&path] { return QFileInfo::exists(path); }, waitMs))
                return;
            // The sheet opens: the card's code is held, and whatever step of
            // the chain is under way ends before the operator reads the card.
            hold_ = std::make_shared<PhotosInUse::Hold>(OperatorFixes::holdCodes(source_, {card.code}));
            WorkingQueue::shared()->sync([] {});
            card_ = dropped;
            cardPath_ = path;
            dropsUntilRecode_ = 2 + static_cast<int>(codes_ % 3);
            deliveredBefore_.clear();
            for (qsizetype i = 1; i < bursts_.at(dropped).size(); ++i) {
                const Photo& p = bursts_.at(dropped).at(i);
                if (QFileInfo::exists(daily_ + QLatin1Char('/') + p.code + QLatin1Char('_') + p.name))
                    deliveredBefore_.insert(i);
            }
            diary_ << QStringLiteral("looking at card %1").arg(QFileInfo(path).fileName());
        }

        void recodeCard()
        {
            const qsizetype subject = *card_;
            card_.reset();
            const QString code = QStringLiteral("NEW%1").arg(++codes_);
            const auto camera = FileNameGrammar::splitName(bursts_.at(subject).first().name);
            const QString to = FileNameGrammar::cardPhotoName(code, {source_, camera.base, camera.extension});
            const QSet<qsizetype> deliveredBefore = deliveredBefore_;
            const QString from = cardPath_;
            std::shared_ptr<PhotosInUse::Hold> hold = std::move(hold_);
            send(from, to, code, [this, subject, code, from, deliveredBefore, hold](const OperatorRecode::Result& result) {
                hold->release(); // the sheet closes
                if (!result.failures.isEmpty()) {
                    diary_ << QStringLiteral("card %1 could not be recoded: %2")
                                  .arg(QFileInfo(from).fileName(), result.failures.join(QStringLiteral(", ")));
                    return;
                }
                for (qsizetype i = 1; i < bursts_.at(subject).size(); ++i)
                    if (!deliveredBefore.contains(i) && !fixedDone_.contains({subject, i}))
                        bursts_[subject][i].code = code;
                bursts_[subject][0].code = code;
                ++cardsRecoded_;
                diary_ << QStringLiteral("card %1 recoded as %2 (%3 followers delivered before)")
                              .arg(QFileInfo(from).fileName(), code)
                              .arg(deliveredBefore.size());
            });
        }

        void select(int roll)
        {
            ViewController* browser = chain_.browser();
            if (!browser || !browser->collectionView)
                return;
            QList<IndexPath> all;
            for (int section = 0; section < browser->imageDirectoryLoader.numberOfSections(); ++section)
                for (int item = 0; item < browser->imageDirectoryLoader.numberOfItemsInSection(section); ++item)
                    all << IndexPath{section, item};
            if (all.isEmpty())
                return;
            const IndexPath chosen = all.at(roll % all.size());
            const std::optional<PhotoEntry> photo = browser->imageDirectoryLoader.imageFileForIndexPath(chosen);
            if (!photo)
                return;
            browser->collectionView->deselectAll();
            browser->collectionView->selectItems({chosen});
            selected_ = *photo;
            reloadsSeen_ = refreshed_.count();
            // Once no step of the chain is under way, the photo is the
            // operator's: no transfer takes it while it is selected.
            WorkingQueue::shared()->sync([] {});
            heldSince_ = QFileInfo::exists(photo->fileurl);
        }

        // After an automatic reload the photo the operator selected is still
        // selected, wherever it now stands, while it is in the folder.
        void checkSelection()
        {
            if (!selected_ || refreshed_.count() == reloadsSeen_)
                return;
            ViewController* browser = chain_.browser();
            bool stillThere = false;
            for (const QString& name : QDir(source_).entryList(QDir::Files))
                if (const auto id = FileManager::fileIdentity(source_ + QLatin1Char('/') + name);
                    id && id->device == selected_->device && id->inode == selected_->inode)
                    stillThere = true;
            bool stillSelected = false;
            for (const IndexPath& p : browser->collectionView->selectionIndexPaths())
                if (const auto entry = browser->imageDirectoryLoader.imageFileForIndexPath(p); entry && entry->sameFileAs(*selected_))
                    stillSelected = true;
            bool listed = false;
            for (const PhotoEntry& entry : browser->imageDirectoryLoader.imageFiles())
                listed = listed || entry.sameFileAs(*selected_);
            if (!stillThere && heldSince_)
                faults_ << QStringLiteral("%1 left the source folder while the operator had it selected")
                               .arg(selected_->fileName);
            else if (stillThere && listed && !stillSelected)
                faults_ << QStringLiteral("%1 was no longer selected after an automatic reload").arg(selected_->fileName);
            else if (stillThere && listed)
                diary_ << QStringLiteral("%1 still selected").arg(selected_->fileName);
            // Looked at: the operator lets it go.
            browser->collectionView->deselectAll();
            selected_.reset();
        }

        RunningChain& chain_;
        const QString source_;
        const QString daily_;
        QList<QList<Photo>>& bursts_;
        QSignalSpy refreshed_;
        int pending_ = 0;
        int codes_ = 0;
        int fixesKept_ = 0;
        int cardsRecoded_ = 0;
        QSet<QPair<qsizetype, qsizetype>> fixed_;     // fixes sent
        QSet<QPair<qsizetype, qsizetype>> fixedDone_; // fixes made (the photo had its name still)
        std::optional<qsizetype> card_;
        bool lookedAtACard_ = false;
        QString cardPath_;
        int dropsUntilRecode_ = 0;
        QSet<qsizetype> deliveredBefore_;
        std::shared_ptr<PhotosInUse::Hold> hold_; // the code of the card being looked at
        std::optional<PhotoEntry> selected_;
        bool heldSince_ = false; // it was still in the source folder once the chain had paused
        qsizetype reloadsSeen_ = 0;
        QStringList faults_;
        QStringList diary_;
    };

    // Runs one seeded sequence; answers what went wrong (empty when nothing).
    QStringList runSeed(Shoot kind, quint32 seed)
    {
        std::mt19937 rng(seed);
        // Each seed is a shoot of its own: what an earlier one found out of
        // its cameras, and told, is forgotten.
        CameraCounters::forgetAll();
        alerts->clear();
        // Nor does its Trash hold the cards of an earlier seed: a seed given
        // for every row makes the same photos in each.
        QDir(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash")).removeRecursively();
        const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        const QString root = temp.filePath(QStringLiteral("seed-%1").arg(seed));
        const QString hotFolder = root + QStringLiteral("/hot");
        const QString sourceFolder = root + QStringLiteral("/source");
        const QString destination = root + QStringLiteral("/destination");
        const QString stage = root + QStringLiteral("/stage");
        for (const QString& f : {hotFolder, sourceFolder, stage})
            QDir().mkpath(f);
        UserDefaults& store = UserDefaults::standard();
        // The folders of an earlier seed are remembered by their bookmarks too.
        for (const QString& key : {PrefKey::prefHotFolderPathAliasData, PrefKey::prefSourcePathAliasData,
                                   PrefKey::prefDestinationPathAliasData})
            store.removeObjectForKey(key);
        testutil::storeSettings(store, testutil::hotFolderChainSettings(hotFolder, sourceFolder, destination, 1.0));

        // The bodies of the row.
        std::vector<Body> bodies;
        const QString nikon = QStringLiteral("NIKON CORPORATION");
        switch (kind) {
        case Shoot::ExifSerials:
            bodies = {{nikon, QStringLiteral("3000101"), QStringLiteral("DSC"), pick(1, 4000)},
                      {nikon, QStringLiteral("3000102"), QStringLiteral("DSC"), pick(5000, 9000)},
                      {QStringLiteral("Canon"), std::nullopt, QStringLiteral("IMG"), pick(1, 5000)}};
            break;
        case Shoot::SameCounters: {
            const int start = pick(1, 5000);
            bodies = {{nikon, QStringLiteral("3000201"), QStringLiteral("DSC"), start},
                      {nikon, QStringLiteral("3000202"), QStringLiteral("DSC"), start}};
            break;
        }
        case Shoot::CounterRestart:
        case Shoot::WrapInOneSecond:
        case Shoot::BurstAcrossWrap:
            bodies = {{nikon, QStringLiteral("3000301"), QStringLiteral("DSC"), pick(1, 5000)}};
            break;
        case Shoot::NoSerialBodies: {
            const int start = pick(1, 5000);
            bodies = {{nikon, std::nullopt, QStringLiteral("DSC"), start}, {nikon, std::nullopt, QStringLiteral("DSC"), start}};
            break;
        }
        default:
            bodies = {{nikon, QStringLiteral("3004711"), QStringLiteral("DSC"), pick(1, 5000)},
                      {QStringLiteral("Canon"), QStringLiteral("4711"), QStringLiteral("IMG"), pick(1, 5000)}};
            break;
        }

        // The shoot: subjects, each a card and its followers by one body.
        const bool oneBody = bodies.size() == 1;
        const int subjects = kind == Shoot::NoSerialBodies ? 4 : pick(oneBody ? 3 : 5, oneBody ? 5 : 7);
        const int specialSubject = pick(1, subjects - 1); // the retouched, binary or wrapping card
        // A counter reset, or a new card whose numbering starts anew.
        const int restartAt = 1;
        // Photos sharing the second of the photo before them (no sub-seconds).
        QSet<QPair<qsizetype, qsizetype>> sameSecond;
        QList<QList<Photo>> bursts;
        QList<int> bodyOf; // per burst
        QList<QList<testphotos::PhotoRecipe>> recipes;
        for (int s = 0; s < subjects; ++s) {
            // Outside the mixed row the first two bodies take turns (the
            // bodies' own row gives one subject to its third body).
            const int b = oneBody                                             ? 0
                          : kind == Shoot::Mixed                              ? pick(0, int(bodies.size()) - 1)
                          : kind == Shoot::ExifSerials && s == specialSubject ? 2
                                                                              : s % 2;
            Body& body = bodies[size_t(b)];
            if (kind == Shoot::CounterRestart)
                body.next = restartAt;
            else if (kind == Shoot::WrapInOneSecond && s == specialSubject)
                body.next = 9999;
            else if (kind == Shoot::BurstAcrossWrap && s == specialSubject)
                body.next = 9995;
            const int kindOfCode = kind == Shoot::Mixed ? pick(0, 5) : 5; // 0: too long for the name, 1: unsafe
            const bool binary = kind == Shoot::BinaryCard && s == specialSubject;
            // After a restart each card's code sorts before the one of the
            // card before it, so a name never puts a new card after an old one.
            const int codeNumber = kind == Shoot::CounterRestart ? 9 - s : s;
            const QByteArray code = binary           ? QByteArray("\x01\x02\x00\xfe", 4)
                                    : kindOfCode == 0 ? QByteArray(250, char('A' + s))
                                    : kindOfCode == 1 ? QByteArray(".S") + QByteArray::number(s)
                                                      : "S" + QByteArray::number(seed % 1000) + "N" + QByteArray::number(codeNumber);
            const bool unknown = binary || kindOfCode <= 1;
            QList<Photo> burst;
            QList<testphotos::PhotoRecipe> burstRecipes;
            const int followers = kind == Shoot::BurstAcrossWrap && s == specialSubject ? 10
                                  : kind == Shoot::Operator                          ? pick(3, 7)
                                                                                     : pick(kind == Shoot::Mixed ? 0 : 1, 4);
            for (int i = 0; i <= followers; ++i) {
                Photo photo;
                photo.name = body.prefix + QStringLiteral("_%1.JPG").arg(body.takeCounter(), 4, 10, QLatin1Char('0'));
                if (s == specialSubject
                    && ((kind == Shoot::WrapInOneSecond && i == 1) || (kind == Shoot::BurstAcrossWrap && i > 0)))
                    sameSecond.insert({bursts.size(), i});
                photo.card = i == 0;
                photo.retouched = photo.card && kind == Shoot::RetouchedCard && s >= specialSubject;
                photo.code = unknown ? FileNameGrammar::kUnknownCode : QString::fromLatin1(code);
                testphotos::PhotoRecipe recipe = photo.card ? testphotos::cardPhoto(code, kindOfCode == 0 ? 1024 : 640, kindOfCode == 0 ? 768 : 480)
                                                            : testphotos::PhotoRecipe{};
                if (!photo.card) {
                    recipe.width = 320;
                    recipe.height = 240;
                }
                recipe.seed = seed * 100 + static_cast<quint32>(s * 10 + i);
                recipe.make = body.make;
                recipe.exifBodySerial = body.serial;
                burst << photo;
                burstRecipes << recipe;
            }
            bursts << burst;
            bodyOf << b;
            recipes << burstRecipes;
        }
        // The order of the drops: outside the mixed row, two subjects that
        // follow each other on different bodies are shot at once, their
        // photos interleaved.
        struct Drop {
            qsizetype burst;
            qsizetype photo;
        };
        QList<QList<Drop>> groups;
        for (qsizetype b = 0; b < bursts.size(); ++b) {
            QList<Drop> group;
            if (kind != Shoot::Mixed && b + 1 < bursts.size() && bodyOf.at(b) != bodyOf.at(b + 1)) {
                for (qsizetype i = 0; i < std::max(bursts.at(b).size(), bursts.at(b + 1).size()); ++i)
                    for (const qsizetype which : {b, b + 1})
                        if (i < bursts.at(which).size())
                            group << Drop{which, i};
                ++b;
            } else {
                for (qsizetype i = 0; i < bursts.at(b).size(); ++i)
                    group << Drop{b, i};
            }
            groups << group;
        }
        // Written in capture order: the EXIF times (with sub-seconds where the
        // row has them) and the order of arrival give the order.
        const bool noDate = kind == Shoot::CounterRestart;
        const bool noSubSeconds = kind == Shoot::WrapInOneSecond || kind == Shoot::BurstAcrossWrap
                                  || kind == Shoot::NoSerialBodies;
        QDateTime taken(QDate(2026, 5, 1), QTime(10, 0, 0));
        const auto stagedPath = [&](const Drop& d) {
            return stage + QLatin1Char('/') + QString::number(d.burst) + QLatin1Char('-') + bursts.at(d.burst).at(d.photo).name;
        };
        for (const QList<Drop>& group : groups) {
            for (const Drop& d : group) {
                testphotos::PhotoRecipe recipe = recipes.at(d.burst).at(d.photo);
                if (!sameSecond.contains({d.burst, d.photo}))
                    taken = taken.addMSecs(pick(300, 2000));
                if (!noDate)
                    recipe.dateTimeOriginal = taken.toString(QStringLiteral("yyyy:MM:dd HH:mm:ss"));
                if (!noDate && !noSubSeconds)
                    recipe.subSecTimeOriginal = QStringLiteral("%1").arg(taken.time().msec(), 3, 10, QLatin1Char('0'));
                QString error;
                if (!testphotos::writePhoto(stagedPath(d), recipe, &error))
                    return {QStringLiteral("cannot write a photo: ") + error};
                bursts[d.burst][d.photo].hash = sha1(stagedPath(d));
            }
        }

        auto chain = std::make_unique<RunningChain>();
        if (!chain->watching())
            return {QStringLiteral("the hot folder is not watched")};
        if (!RunningChain::startsOwnPassHasRun())
            return {QStringLiteral("no pass at the start of watching")};
        // The photographer's pace: the first photo comes a moment after the
        // start, not at once.
        testutil::pump(600);

        const std::optional<QString> day = ViewControllerExt::getDailyFolderName();
        const QString daily = destination + QLatin1Char('/') + day.value_or(QString());
        const QString unassigned = destination + QStringLiteral("/UNASSIGNED_PHOTOS/") + day.value_or(QString());
        const QString trash = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash/files");
        std::unique_ptr<OperatorAtTheWindow> op;
        if (kind == Shoot::Operator)
            op = std::make_unique<OperatorAtTheWindow>(*chain, sourceFolder, daily, bursts);

        // Every photo once, unchanged: in the destination, the source folder or the Trash.
        const auto inventory = [&] {
            QMap<QByteArray, QStringList> found;
            for (const QString& folder : {daily, unassigned, sourceFolder, trash})
                for (const QString& name : QDir(folder).entryList(QDir::Files))
                    found[sha1(folder + QLatin1Char('/') + name)] << folder + QLatin1Char('/') + name;
            return found;
        };
        // Whether a follower is where it must end: in the daily folder (or,
        // set aside as unknown, the unassigned folder) under its code and its
        // camera name, or a free name beside another body's photo of that name.
        const auto placed = [&](const Photo& p, const QStringList& where) {
            if (where.size() != 1)
                return false;
            const QFileInfo at(where.first());
            const QString folder = at.path();
            const bool unknown = p.code == FileNameGrammar::kUnknownCode;
            const bool rightFolder = folder == (unknown ? unassigned : daily);
            const QString base = p.name.section(QLatin1Char('.'), 0, 0);
            const QString name = at.fileName();
            const QString prefix = p.code + QLatin1Char('_');
            return rightFolder
                   && (name == prefix + p.name
                       || (name.startsWith(prefix + base + QLatin1Char('-')) && name.endsWith(QStringLiteral(".JPG"))));
        };
        // The drops: bursts 0.3 to 4 s apart, photos within a burst up to
        // 0.15 s apart. A camera delivers a name only once the hot folder no
        // longer holds its earlier photo of that name. After a counter
        // restart a subject lands at once, once the one before it has
        // reached the destination.
        for (qsizetype g = 0; g < groups.size(); ++g) {
            const QList<Drop>& group = groups.at(g);
            if (kind == Shoot::CounterRestart && g > 0) {
                const auto before = [&] {
                    const auto found = inventory();
                    for (const Drop& d : groups.at(g - 1)) {
                        const Photo& p = bursts.at(d.burst).at(d.photo);
                        if (!p.card && !placed(p, found.value(p.hash)))
                            return false;
                    }
                    return true;
                };
                if (!testutil::waitUntil(before, 60000)) {
                    QStringList where;
                    const auto found = inventory();
                    for (const Drop& d : groups.at(g - 1)) {
                        const Photo& p = bursts.at(d.burst).at(d.photo);
                        where << p.name + QStringLiteral(" at ") + found.value(p.hash).join(QStringLiteral(", "));
                    }
                    return {QStringLiteral("subject %1 did not reach the destination: ").arg(g - 1)
                            + where.join(QStringLiteral("; ")) + QStringLiteral("; hot folder: ")
                            + namesIn(hotFolder).join(QStringLiteral(", "))};
                }
            }
            for (const Drop& d : group) {
                const Photo& photo = bursts.at(d.burst).at(d.photo);
                const QString staged = stagedPath(d);
                const QString dropped = hotFolder + QLatin1Char('/') + photo.name;
                if (!testutil::waitUntil([&] { return !QFileInfo::exists(dropped); }, 30000))
                    return {QStringLiteral("the hot folder kept ") + photo.name};
                if (photo.retouched && !FileManager::setModificationDate(staged, QDateTime::currentDateTime()))
                    return {QStringLiteral("cannot touch ") + photo.name};
                if (!QFile::rename(staged, dropped))
                    return {QStringLiteral("cannot drop ") + photo.name};
                if (kind != Shoot::CounterRestart)
                    testutil::pump(pick(0, 150));
                if (op)
                    op->act(pick(0, 99), d.burst, d.photo == 0);
            }
            // A tool keeps rewriting a retouched card for a few seconds
            // after its followers came.
            for (int touch = 0; touch < 6; ++touch) {
                bool touched = false;
                for (const Drop& d : group) {
                    const QString dropped = hotFolder + QLatin1Char('/') + bursts.at(d.burst).at(d.photo).name;
                    if (bursts.at(d.burst).at(d.photo).retouched && QFileInfo::exists(dropped))
                        touched = FileManager::setModificationDate(dropped, QDateTime::currentDateTime()) || touched;
                }
                if (!touched)
                    break;
                testutil::pump(500);
            }
            testutil::pump(pick(300, 4000));
        }

        // Bodies that cannot be told apart keep their photos in the source
        // folder once they are found out: there every photo must still be
        // once, and the operator told.
        const bool told = kind == Shoot::NoSerialBodies;
        const auto toldOfMixedBodies = [&] {
            int times = 0;
            for (const AlertRequest& r : alerts->requests())
                times += r.messageText == QStringLiteral("Photos of two cameras may be mixed") ? 1 : 0;
            return times;
        };
        const auto settled = [&] {
            const auto found = inventory();
            for (const QList<Photo>& burst : bursts)
                for (const Photo& p : burst)
                    if (told ? found.value(p.hash).size() != 1 : !p.card && !placed(p, found.value(p.hash)))
                        return false;
            if (told && toldOfMixedBodies() == 0)
                return false;
            const QStringList left = namesIn(hotFolder);
            return left.isEmpty() || left == QStringList{HotFolderCycle::kStampFileName};
        };
        if (op)
            op->finish();
        testutil::waitUntil(settled, 60000);
        // Counted while no transfer works the source folder: one under way
        // ends first, and none starts until the count is done.
        FolderLocks::Guard counting;
        testutil::waitUntil([&] { return bool(counting = FolderLocks::claimRun(sourceFolder)); },
                            testutil::kLoadedMachineMs);
        EXPECT_TRUE(counting) << "a transfer held the source folder for a minute";
        const QMap<QByteArray, QStringList> found = inventory();
        counting.release();
        QStringList faults;
        if (op) {
            faults << op->faults();
            if (op->fixesKept() == 0 && op->cardsRecoded() == 0)
                faults << QStringLiteral("the operator could fix nothing: ") + op->diary().join(QStringLiteral("; "));
        }
        if (told && toldOfMixedBodies() != 1)
            faults << QStringLiteral("the operator was told %1 times of the bodies that cannot be told apart")
                          .arg(toldOfMixedBodies());
        for (const QList<Photo>& burst : bursts)
            for (const Photo& p : burst)
                if (!told && !p.card && !placed(p, found.value(p.hash)))
                    faults << QStringLiteral("follower %1 of %2 is at %3")
                                  .arg(p.name, p.code.left(12), found.value(p.hash).join(QStringLiteral(", ")));
        for (const QString& name : namesIn(hotFolder))
            if (name != HotFolderCycle::kStampFileName)
                faults << QStringLiteral("left in the hot folder: ") + name;
        for (const QList<Photo>& burst : bursts)
            for (const Photo& p : burst)
                if (found.value(p.hash).size() != 1)
                    faults << QStringLiteral("%1 found %2 times: %3")
                                  .arg(p.name)
                                  .arg(found.value(p.hash).size())
                                  .arg(found.value(p.hash).join(QStringLiteral(", ")));

        if (op)
            std::fprintf(stderr, "seed %u operator: %s\n", seed, qPrintable(op->diary().join(QStringLiteral("; "))));
        chain.reset();
        if (!faults.isEmpty()) {
            QStringList shoot;
            for (const QList<Photo>& burst : bursts) {
                QStringList names;
                for (const Photo& p : burst)
                    names << (p.card ? QStringLiteral("[") + p.code.left(12) + QStringLiteral("]") : QString()) + p.name;
                shoot << names.join(QLatin1Char(' '));
            }
            faults.prepend(QStringLiteral("shoot: ") + shoot.join(QStringLiteral(" | ")));
            if (op)
                faults.prepend(QStringLiteral("operator: ") + op->diary().join(QStringLiteral("; ")));
        }
        return faults;
    }
};

// Each instance runs one random seed of its row (three of the mixed row
// together meet the race of a transfer with a later pass in most runs);
// PW_CHAIN_SEEDS=n runs n seeds in each instance, PW_CHAIN_SEED=s the given
// seed in the first instance of each row.
TEST_P(SeededChainTest, EveryFollowerEndsUnderItsOwnCardsCode)
{
    const auto [kind, instance] = GetParam();
    QList<quint32> seeds;
    if (const QByteArray one = qgetenv("PW_CHAIN_SEED"); !one.isEmpty()) {
        if (instance > 0)
            GTEST_SKIP() << "one given seed";
        seeds << one.toUInt();
    } else {
        const int count = qEnvironmentVariableIsSet("PW_CHAIN_SEEDS") ? qEnvironmentVariableIntValue("PW_CHAIN_SEEDS") : 1;
        const quint32 first = static_cast<quint32>(std::random_device{}());
        for (int i = 0; i < count; ++i)
            seeds << first + static_cast<quint32>(i);
    }
    for (const quint32 seed : seeds) {
        const QStringList faults = runSeed(kind, seed);
        if (!faults.isEmpty())
            std::fprintf(stderr, "chain row %s seed %u failed (run again with PW_CHAIN_SEED=%u)\n", shootName(kind), seed,
                         seed);
        EXPECT_TRUE(faults.isEmpty()) << shootName(kind) << " seed " << seed << ":\n"
                                      << faults.join(QLatin1Char('\n')).toStdString();
    }
}

// "<row>_<instance>".
std::string rowName(const ::testing::TestParamInfo<std::tuple<Shoot, int>>& info)
{
    return std::string(shootName(std::get<0>(info.param))) + "_" + std::to_string(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Seeds, SeededChainTest,
                         ::testing::Combine(::testing::Values(Shoot::Mixed), ::testing::Range(0, 3)),
                         rowName);
INSTANTIATE_TEST_SUITE_P(Bodies, SeededChainTest,
                         ::testing::Combine(::testing::Values(Shoot::ExifSerials, Shoot::SameCounters,
                                                              Shoot::RetouchedCard, Shoot::BinaryCard),
                                            ::testing::Range(0, 2)),
                         rowName);

INSTANTIATE_TEST_SUITE_P(AtTheWindow, SeededChainTest,
                         ::testing::Combine(::testing::Values(Shoot::Operator), ::testing::Range(0, 3)), rowName);

INSTANTIATE_TEST_SUITE_P(Counters, SeededChainTest,
                         ::testing::Combine(::testing::Values(Shoot::CounterRestart, Shoot::WrapInOneSecond,
                                                              Shoot::BurstAcrossWrap, Shoot::NoSerialBodies),
                                            ::testing::Range(0, 2)),
                         rowName);

} // namespace
