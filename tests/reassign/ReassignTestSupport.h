#pragma once
// Helpers of the reassign window tests: a recording loudspeaker, a recorder of
// posted command notifications, real photo folders, and a fixture that opens
// the sheet with a clean preferences store.
#include "core/AlertService.h"
#include "core/CommandNotifications.h"
#include "core/Constants.h"
#include "platform/DispatchQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "reassign/Loudspeaker.h"
#include "reassign/ReassignViewController.h"
#include "QtPrinters.h"
#include "TestEnv.h"
#include "TestPhotos.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace reassigntest {

// The loudspeaker of the tests: records what would be heard, in order, and
// ends every sound a moment after it starts.
class RecordingLoudspeaker : public Loudspeaker {
public:
    struct Event {
        QString what; // "beep" or the sound's name
        qint64 atMs;
    };

    std::set<QString> available{QStringLiteral("Glass"), QStringLiteral("Purr"), QStringLiteral("Sosumi")};

    RecordingLoudspeaker() { clock_.start(); }

    bool canPlay(const QString& name) override
    {
        std::lock_guard lock(mutex_);
        return available.count(name) > 0;
    }
    bool play(const QString& name, std::function<void(bool)> finished) override
    {
        {
            std::lock_guard lock(mutex_);
            if (!available.count(name))
                return false;
            events_.push_back({name, clock_.elapsed()});
        }
        if (finished)
            DispatchQueue::global()->asyncAfter(0.02, [finished] { finished(true); });
        return true;
    }
    void beep() override
    {
        std::lock_guard lock(mutex_);
        events_.push_back({QStringLiteral("beep"), clock_.elapsed()});
    }

    std::vector<Event> events() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }
    QStringList heard() const
    {
        QStringList out;
        for (const Event& e : events())
            out.append(e.what);
        return out;
    }
    int count(const QString& what) const { return int(heard().count(what)); }
    void clear()
    {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
    QElapsedTimer clock_;
};

// Records the command notifications posted while it lives.
class PostRecorder {
public:
    struct Post {
        QString name;
        std::optional<QVariantMap> userInfo;
    };

    explicit PostRecorder(const QStringList& names)
    {
        for (const QString& name : names)
            tokens_.push_back(NotificationCenter::defaultCenter().addObserver(name, [this](const Notification& n) {
                std::lock_guard lock(mutex_);
                posts_.push_back({n.name, n.userInfo});
            }));
    }
    ~PostRecorder()
    {
        for (auto token : tokens_)
            NotificationCenter::defaultCenter().removeObserver(token);
    }
    std::vector<Post> posts() const
    {
        std::lock_guard lock(mutex_);
        return posts_;
    }
    QStringList names() const
    {
        QStringList out;
        for (const Post& p : posts())
            out.append(p.name);
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Post> posts_;
    std::vector<NotificationCenter::Token> tokens_;
};

inline const QStringList& touchedKeys()
{
    static const QStringList keys = {
        PrefKey::prefReassignedBarcodeString,   PrefKey::prefReassignImageViewPath,
        PrefKey::prefCurIndexString,            PrefKey::prefReassignPromptString,
        PrefKey::prefReassignPromptString2,     PrefKey::prefReassignAsUnknownButtonTitle,
        PrefKey::prefReassignWindowFrame,       PrefKey::prefReassignedBarcodeRequiredLength,
        PrefKey::prefCheckReassignedBarcodeLength, PrefKey::prefReverseAssignBarcode,
        PrefKey::prefRadioSet1SelectedTag,      PrefKey::prefReassignPromptDict,
        PrefKey::prefDoReassignAllTheseToUnknownStringFormat, PrefKey::prefOriginalNameFormatTag,
        PrefKey::prefUseAutoDecodeQRMethod,     PrefKey::prefCanSupportVisionFramework,
        PrefKey::prefLastUserInfo,
    };
    return keys;
}

// A small real JPEG; with `code`, a card photo whose QR code carries it.
inline QString writePhoto(const QString& folder, const QString& name, const QByteArray& code = {},
                          std::uint32_t seed = 1)
{
    const QString path = QDir(folder).filePath(name);
    testphotos::PhotoRecipe recipe;
    if (!code.isEmpty()) {
        recipe = testphotos::cardPhoto(code, 640, 480);
    } else {
        recipe.width = 320;
        recipe.height = 240;
    }
    recipe.seed = seed;
    QString error;
    EXPECT_TRUE(testphotos::writePhoto(path, recipe, &error)) << error.toStdString();
    return path;
}

// The names in a folder, sorted.
inline QStringList namesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

using testutil::setImmutable;

class ReassignFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        UserDefaults& d = UserDefaults::standard();
        d.registerFactoryDefaults();
        for (const QString& key : touchedKeys())
            d.removeObjectForKey(key);
        d.setBool(PrefKey::prefCanSupportVisionFramework, true);
        d.setInteger(PrefKey::prefOriginalNameFormatTag, 1);
        speaker = std::make_shared<RecordingLoudspeaker>();
        Loudspeaker::setCurrent(speaker);
        alerts = std::make_shared<RecordingAlertPresenter>();
        AlertService::setPresenter(alerts);
        ASSERT_TRUE(folder.isValid());
        parent = std::make_unique<QWidget>();
        parent->resize(1100, 850);
        parent->show();
    }

    void TearDown() override
    {
        if (sheet)
            delete sheet.data();
        drain();
        parent.reset();
        Loudspeaker::setCurrent(nullptr);
        AlertService::setPresenter(nullptr);
    }

    // Lets every queue of the sheet and then the main queue finish what they
    // were given; three rounds, as a step on one may queue the next on
    // another. Without `decoder` the decoder queue is left out (a test holds it).
    void drain(bool decoder = true)
    {
        for (int round = 0; round < 3; ++round) {
            for (const auto& q : {ReassignViewController::getWorkingQueue(), ReassignViewController::getSoundQueue(),
                                  ReassignViewController::getDecoderQueue()}) {
                if (!decoder && q == ReassignViewController::getDecoderQueue())
                    continue;
                auto done = std::make_shared<std::atomic<bool>>(false);
                q->async([done] { *done = true; });
                // A queue that stays stuck is a failure at the first deadline,
                // not one deadline after another for every round.
                if (!testutil::waitUntil([done] { return done->load(); })) {
                    ADD_FAILURE() << "the queue " << q->label().toStdString() << " did not come round";
                    return;
                }
            }
            if (!testutil::drainMain()) {
                ADD_FAILURE() << "the main queue did not come round";
                return;
            }
        }
    }

    // Opens a sheet and posts the opening request as the browser does.
    ReassignViewController* open(const QStringList& photos, const std::optional<QStringList>& full = std::nullopt)
    {
        sheet = new ReassignViewController(parent.get());
        sheet->show();
        QVariantMap info{{CommandKey::command, QStringLiteral("dosomething")},
                         {CommandKey::urlstochange, photos},
                         {CommandKey::fulSortedlUrlList, full ? QVariant(*full) : QVariant()}};
        NotificationCenter::defaultCenter().post(CommandName::myReassignId, info);
        return sheet;
    }

    QLineEdit* field() const { return sheet->ibNSTextField; }

    // Types `text` into the code field with key events and presses Return;
    // waits until the step has given the field back.
    void enter(const QString& text, bool waitForStep = true)
    {
        int steps = 0;
        auto c = QObject::connect(sheet, &ReassignViewController::stepFinished, [&steps] { ++steps; });
        field()->clear();
        if (!text.isEmpty())
            QTest::keyClicks(field(), text);
        QTest::keyClick(field(), Qt::Key_Return);
        if (waitForStep) {
            EXPECT_TRUE(testutil::waitUntil([&steps] { return steps > 0; }));
        }
        QObject::disconnect(c);
    }

    // Runs a step action and waits for it.
    void step(void (ReassignViewController::*action)(QObject*))
    {
        int steps = 0;
        auto c = QObject::connect(sheet, &ReassignViewController::stepFinished, [&steps] { ++steps; });
        (sheet->*action)(nullptr);
        EXPECT_TRUE(testutil::waitUntil([&steps] { return steps > 0; }));
        QObject::disconnect(c);
    }

    QString shown() const
    {
        return UserDefaults::standard().stringForKey(PrefKey::prefReassignImageViewPath).value_or(QString());
    }
    QString currentCode() const
    {
        return UserDefaults::standard().stringForKey(PrefKey::prefReassignedBarcodeString).value_or(QString());
    }
    QString recorded(const QString& path) const
    {
        return sheet->sortedurlsWithBarcodes ? sheet->sortedurlsWithBarcodes->value(path, QStringLiteral("<none>"))
                                             : QStringLiteral("<no map>");
    }

    testutil::TempFolder folder;
    std::unique_ptr<QWidget> parent;
    QPointer<ReassignViewController> sheet;
    std::shared_ptr<RecordingLoudspeaker> speaker;
    std::shared_ptr<RecordingAlertPresenter> alerts;
};

} // namespace reassigntest
