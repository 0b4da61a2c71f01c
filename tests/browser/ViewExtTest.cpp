/*
 * Runs the widget animations and lookups of ViewExt on real widgets with a live event loop. The
 * fixture supplies a shown parent with one line edit at a known position. The animation tests
 * start an effect, let the event loop run until a completion callback sets a flag or counter, and
 * then check the state left behind. Durations are checked as lower bounds, less 10 ms of
 * tolerance, so a slow machine can't fail them; the only upper limit is the wait's timeout.
 */
#include "browser/ViewExt.h"

#include "browser/BrowserTimings.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFrame>
#include <QGraphicsEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

namespace {

// Counts the times a widget arrives at the far point of a shake.
class ShakeCounter : public QObject {
public:
    // The far point is worked out from where the widget stands now, so construct the counter while
    // the widget is at rest, before the shake starts.
    ShakeCounter(QWidget* w) : far(w->pos() + QPoint(ViewExt::cShakeDistance, 0)) { w->installEventFilter(this); }
    QPoint far;
    int arrivals = 0;
    bool eventFilter(QObject* o, QEvent* e) override
    {
        // Qt sends the move event once the position has changed, so pos() is already the new
        // place. The cast holds because the filter is installed on a widget only.
        if (e->type() == QEvent::Move && static_cast<QWidget*>(o)->pos() == far)
            ++arrivals;
        // False lets the event go on to the widget, so counting does not disturb the move.
        return false;
    }
};

class ViewExtTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        parent.resize(300, 200);
        // The parent owns the field and deletes it at the end of the test.
        field = new QLineEdit(&parent);
        field->move(40, 50);
        // Showing the parent last shows the field too. Qt holds back move events for hidden
        // widgets, and the shake counter depends on them.
        parent.show();
    }
    QWidget parent;
    QLineEdit* field = nullptr;
};

} // namespace

TEST_F(ViewExtTest, ShakeMovesRightAndBackAndReportsTheEnd)
{
    ShakeCounter counter(field);
    bool done = false;
    QElapsedTimer clock;
    clock.start();
    ViewExt::nodLeftRight(field, [&] { done = true; });
    EXPECT_FALSE(done) << "returns at once; the shake runs on the main queue";
    ASSERT_TRUE(testutil::waitUntil([&] { return done; }, testutil::kLoadedMachineMs));
    // Two trips out and two back make four steps, which matches the two arrivals expected below.
    EXPECT_GE(clock.elapsed(), 4 * BrowserTimings::shakeStepMs - 10);
    EXPECT_EQ(counter.arrivals, 2);
    EXPECT_EQ(field->pos(), QPoint(40, 50));
}

TEST_F(ViewExtTest, RepeatingShakeRunsOneAfterTheOther)
{
    struct Case {
        int requested;
        int shakes;
    };
    // Counts of 0 and -5 both fall back to three shakes, which means 6 arrivals and at least 12
    // steps.
    for (const Case c : {Case{2, 2}, Case{0, 3}, Case{-5, 3}}) {
        SCOPED_TRACE(c.requested);
        ShakeCounter counter(field);
        bool done = false;
        QElapsedTimer clock;
        clock.start();
        ViewExt::nodLeftRight(field, c.requested, [&] { done = true; });
        ASSERT_TRUE(testutil::waitUntil([&] { return done; }, testutil::kLoadedMachineMs));
        EXPECT_EQ(counter.arrivals, 2 * c.shakes);
        EXPECT_GE(clock.elapsed(), c.shakes * 4 * BrowserTimings::shakeStepMs - 10);
        EXPECT_EQ(field->pos(), QPoint(40, 50));
        field->removeEventFilter(&counter);
    }
}

TEST_F(ViewExtTest, FadeGoesOutAndBackIn)
{
    bool done = false;
    qreal lowest = 1.0;
    QElapsedTimer clock;
    clock.start();
    ViewExt::flashOnOff(field, [&] { done = true; });
    // The loop is pumped by hand because the opacity has to be sampled while the fade runs.
    // Samples are a few milliseconds apart and can miss the lowest point, hence the loose limit of
    // 0.2.
    while (!done && clock.elapsed() < testutil::kLoadedMachineMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // There may be no effect yet in the first rounds.
        if (QGraphicsEffect* effect = field->graphicsEffect())
            lowest = std::min(lowest, effect->property("opacity").toReal());
        QThread::msleep(2);
    }
    ASSERT_TRUE(done);
    EXPECT_GE(clock.elapsed(), BrowserTimings::fadeOutMs + BrowserTimings::fadeInMs - 10);
    EXPECT_LT(lowest, 0.2);
    // The effect stays on the widget after the fade, back at full opacity.
    EXPECT_DOUBLE_EQ(field->graphicsEffect()->property("opacity").toReal(), 1.0);

    // Repeating: two repetitions, one after the other.
    done = false;
    clock.restart();
    ViewExt::flashOnOff(field, 2, [&] { done = true; });
    ASSERT_TRUE(testutil::waitUntil([&] { return done; }, testutil::kLoadedMachineMs));
    EXPECT_GE(clock.elapsed(), 2 * (BrowserTimings::fadeOutMs + BrowserTimings::fadeInMs) - 10);
}

TEST_F(ViewExtTest, EndlessBlinkLastsAsLongAsTheWidget)
{
    bool done = false;
    QPointer<QLineEdit> blinking = new QLineEdit(&parent);
    // A child added to a parent that is already visible stays hidden until shown itself.
    blinking->show();
    // Here -1 means without end, whereas a negative count for the shake means three.
    ViewExt::flashOnOff(blinking.data(), -1, [&] { done = true; });
    // Four dips: past three repetitions it still blinks.
    int dips = 0;
    qreal previous = 1.0;
    EXPECT_TRUE(testutil::waitUntil([&] {
        if (QGraphicsEffect* effect = blinking->graphicsEffect()) {
            const qreal now = effect->property("opacity").toReal();
            // Only the crossing below 0.1 counts: samples 0.3, 0.05, 0.02, 0.4, 0.08 make two
            // dips, not three.
            if (now < 0.1 && previous >= 0.1)
                ++dips;
            previous = now;
        }
        return dips >= 4;
    }));
    EXPECT_FALSE(done);
    delete blinking.data();
    // What the loop had queued runs out: it ends with the widget, without a crash.
    EXPECT_TRUE(testutil::waitPastQtTimers(2 * BrowserTimings::flashFrameMs));
    // Empties the main queue first, so that a late completion call would show in the last check.
    testutil::drainMain();
    EXPECT_FALSE(done);
}

TEST_F(ViewExtTest, SpinTurnsOnceAtATime)
{
    const int turn = BrowserTimings::spinTurnMs;
    // This setting is shared by the whole program, so the old value is put back at the end.
    BrowserTimings::spinTurnMs = 40;
    int first = 0, second = 0;
    ViewExt::rotateView(field, [&] { ++first; });
    testutil::waitUntil([&] { return ViewExt::isSpinning(field); });
    ASSERT_TRUE(ViewExt::isSpinning(field));
    EXPECT_EQ(ViewExt::anchorPoint(field), QPointF(0.5, 0.5));
    // Requested while the first spin is still running; each callback must nevertheless run exactly
    // once.
    ViewExt::rotateView(field, [&] { ++second; });
    ASSERT_TRUE(testutil::waitUntil([&] { return first == 1 && second == 1; }, testutil::kLoadedMachineMs));
    EXPECT_FALSE(ViewExt::isSpinning(field));

    bool done = false;
    ViewExt::rotateView(field, 2, [&] { done = true; });
    EXPECT_TRUE(testutil::waitUntil([&] { return done; }, testutil::kLoadedMachineMs));
    BrowserTimings::spinTurnMs = turn;
}

TEST_F(ViewExtTest, AnchorPointNeedsALayerAndKeepsTheWidgetInPlace)
{
    QLabel plain(&parent);
    plain.move(10, 20);
    // Without a layer the call has no effect, and the anchor reads back as empty.
    ViewExt::setAnchorPoint(&plain, QPointF(0.5, 0.5));
    EXPECT_FALSE(ViewExt::anchorPoint(&plain));

    bool done = false;
    ViewExt::flashOnOff(&plain, [&] { done = true; }); // gives it a layer
    ASSERT_TRUE(testutil::waitUntil([&] { return done; }, testutil::kLoadedMachineMs));
    EXPECT_EQ(ViewExt::anchorPoint(&plain), QPointF(0, 0));
    const QRect before = plain.geometry();
    ViewExt::setAnchorPoint(&plain, QPointF(0.5, 0.5));
    EXPECT_EQ(ViewExt::anchorPoint(&plain), QPointF(0.5, 0.5));
    // Moving the anchor from the corner to the centre must not shift the widget.
    EXPECT_EQ(plain.geometry(), before);
}

TEST_F(ViewExtTest, FindsADirectChildByIdentifier)
{
    QWidget root;
    auto* field1 = new QLineEdit(&root);
    field1->setObjectName(QStringLiteral("HotFolderModeTextField"));
    auto* label = new QLabel(&root);
    label->setObjectName(QStringLiteral("statusLabel"));
    auto* box = new QFrame(&root);
    box->setObjectName(QStringLiteral("box"));
    auto* nested = new QLineEdit(box);
    nested->setObjectName(QStringLiteral("nestedField"));
    new QLineEdit(&root); // no identifier

    struct Case {
        const char* identifier;
        const QMetaObject* type;
        QWidget* expected;
    };
    // Names match regardless of case, and the type may be a base class: the label is found as a
    // QFrame. The nested field is not found, being a grandchild of the root.
    const std::vector<Case> cases = {
        {"hotfoldermodetextfield", &QLineEdit::staticMetaObject, field1},
        {"HOTFOLDERMODETEXTFIELD", &QWidget::staticMetaObject, field1},
        {"hotfoldermodetextfield", &QLabel::staticMetaObject, nullptr},
        {"nestedField", &QLineEdit::staticMetaObject, nullptr},
        {"statuslabel", &QFrame::staticMetaObject, label},
        {"nothing", &QWidget::staticMetaObject, nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ViewExt::findViewWithIdentifier(&root, QString::fromLatin1(c.identifier), *c.type), c.expected)
            << c.identifier << " " << c.type->className();
    EXPECT_EQ(ViewExt::findViewWithIdentifier<QLineEdit>(&root, QStringLiteral("hotfoldermodetextfield")), field1);
}
