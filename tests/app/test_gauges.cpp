// Blinker and Meter painting, checked on rendered images.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFrame>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QTest>

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "blinker.h"
#include "meter.h"

namespace {

// Renders a widget that need not be shown. The image takes the widget's current size, so resize
// comes first; pixels the widget leaves alone stay white, which lets the tests tell gaps and
// corners from paint.
QImage renderOnWhite(QWidget &widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    // Without the window background only what paintEvent draws lands on the white.
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Compares channel by channel and ignores alpha. The tolerance absorbs rounding: callers pass 1
// for flat shades and 12 for the meter's blocks.
bool near(QColor a, QColor b, int tolerance = 6)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// The factor is the percentage QColor::darker takes, where 200 halves the brightness. The cases
// follow 100 + 200 * phase, cut to an integer: 0.99 gives 298.
struct ShadeCase
{
    double phase;
    int factor;
};
// GoogleTest prints a failing parameter through this operator; without it the report would show
// raw bytes.
std::ostream &operator<<(std::ostream &os, const ShadeCase &c)
{
    return os << "phase " << c.phase << " factor " << c.factor;
}

class BlinkerShade : public ::testing::TestWithParam<ShadeCase> {};

TEST_P(BlinkerShade, FillIsBaseColourDarkenedByPhase)
{
    const ShadeCase c = GetParam();
    Blinker blinker;
    blinker.resize(44, 28);
    blinker.setPhase(c.phase);
    const QImage image = renderOnWhite(blinker);
    // Phase 0.5 gives factor 200 and turns grey 145 into about 72. The tolerance of 1 below covers
    // the rounding in that division.
    const QColor expected = QColor(145, 145, 145).darker(c.factor);
    const QColor centre = image.pixelColor(22, 14);
    EXPECT_TRUE(near(centre, expected, 1)) << "phase " << c.phase << ": centre " << centre.name().toStdString()
                                           << ", expected " << expected.name().toStdString();
    // The corner lies outside the 6-pixel rounding and keeps the background.
    EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::white));
}

INSTANTIATE_TEST_SUITE_P(Phases, BlinkerShade,
                         ::testing::Values(ShadeCase{0.0, 100}, ShadeCase{0.5, 200}, ShadeCase{0.99, 298}));

// The gauge keeps what it painted for each shade; a new size or backdrop must not show an
// image kept from before it.
struct LookCase
{
    const char *what;
    QSize before, after;
    QColor backdropBefore, backdropAfter;  // invalid: none
};
std::ostream &operator<<(std::ostream &os, const LookCase &c)
{
    return os << c.what;
}

class BlinkerLook : public ::testing::TestWithParam<LookCase> {};

TEST_P(BlinkerLook, PaintsTheShadeAtTheSizeAndOnTheBackdropItHasNow)
{
    const LookCase c = GetParam();
    Blinker blinker;
    blinker.resize(c.before);
    if (c.backdropBefore.isValid())
        blinker.setBackdrop(c.backdropBefore);
    blinker.setPhase(0.5);
    // This image is thrown away: the call is there to make the gauge paint, and so keep, the old
    // look. The phase is not set again afterwards, so the next render asks for the same shade and
    // would show a kept image that had not been dropped.
    renderOnWhite(blinker);
    blinker.resize(c.after);
    if (c.backdropAfter != c.backdropBefore)
        blinker.setBackdrop(c.backdropAfter);
    const QImage image = renderOnWhite(blinker);
    const QColor shade = QColor(145, 145, 145).darker(200);
    // These are the last pixel's coordinates, not the size: 88 by 56 gives 87 and 55. The probes
    // below then sit at (81, 27) and (43, 49), where an image kept from 44 by 28 would not reach.
    const int right = c.after.width() - 1, bottom = c.after.height() - 1;
    EXPECT_EQ(image.pixelColor(0, 0), c.backdropAfter.isValid() ? c.backdropAfter : QColor(Qt::white)) << "corner";
    EXPECT_EQ(image.pixelColor(right, bottom), c.backdropAfter.isValid() ? c.backdropAfter : QColor(Qt::white))
        << "far corner";
    EXPECT_TRUE(near(image.pixelColor(right - 6, bottom / 2), shade, 1)) << "inside the right edge";
    EXPECT_TRUE(near(image.pixelColor(right / 2, bottom - 6), shade, 1)) << "inside the bottom edge";
}

// Growing catches a kept image that is too small. Shrinking catches one that is too large, whose
// rounded far corner would fall outside the widget and leave the shade there instead of the
// backdrop.
INSTANTIATE_TEST_SUITE_P(
    Changes, BlinkerLook,
    ::testing::Values(LookCase{"grown", {44, 28}, {88, 56}, QColor(), QColor()},
                      LookCase{"shrunk on a backdrop", {88, 56}, {44, 28}, QColor(0x172333), QColor(0x172333)},
                      LookCase{"a backdrop set after the first paint", {44, 28}, {44, 28}, QColor(), QColor(0x172333)},
                      LookCase{"another backdrop", {44, 28}, {44, 28}, QColor(0x172333), QColor(0x401010)}));

// The cases describe a band from 0.35 to 0.45 and a step of 0.003 per call: from 0.9, 50 calls
// reach 0.75 and 150 reach 0.45, where 400 calls still stay. A start inside the band, 0.40, does
// not move.
struct DriftCase
{
    double start;
    int calls;
    double expected;
};
std::ostream &operator<<(std::ostream &os, const DriftCase &c)
{
    return os << "from " << c.start << " after " << c.calls << " calls";
}

class BlinkerDrift : public ::testing::TestWithParam<DriftCase> {};

TEST_P(BlinkerDrift, CreepsIntoMiddleBandAndIgnoresPhase)
{
    const DriftCase c = GetParam();
    Blinker blinker;
    // The start has to be set while the gauge still follows; with follow off the value would be
    // ignored and just cause one drift step.
    blinker.setPhase(c.start);
    blinker.follow = false;
    // The phases passed in jump between 0.99 and 0.0, so one that leaked through would push the
    // result far out of the tolerance, which is little more than one step.
    for (int i = 0; i < c.calls; ++i)
        blinker.setPhase(i % 2 ? 0.0 : 0.99);
    EXPECT_NEAR(blinker.getPhase(), c.expected, 0.004) << "from " << c.start << " after " << c.calls;
}

INSTANTIATE_TEST_SUITE_P(Starts, BlinkerDrift,
                         ::testing::Values(DriftCase{0.9, 150, 0.45}, DriftCase{0.9, 400, 0.45},
                                           DriftCase{0.9, 50, 0.75}, DriftCase{0.40, 100, 0.40},
                                           DriftCase{0.0, 400, 0.35}));

TEST(Blinker, FollowsAgainWhenDriftEnds)
{
    Blinker blinker;
    blinker.follow = false;
    // With follow off this 0.8 is not taken over. The same call with follow on must then land on
    // 0.8 at once, without creeping there.
    blinker.setPhase(0.8);
    blinker.follow = true;
    blinker.setPhase(0.8);
    EXPECT_DOUBLE_EQ(blinker.getPhase(), 0.8);
}

// The row fills from the maximum down: blocks are (maximum - value) / (maximum - minimum) times
// the places, rounded down. With 72 pixels there are 12 places, so -35 in -50..0 gives 0.7 * 12 =
// 8.4, hence 8.
struct MeterCase
{
    int width;
    int minimum, maximum, value;
    int blocks;
};
std::ostream &operator<<(std::ostream &os, const MeterCase &c)
{
    return os << c.width << " px, range " << c.minimum << ".." << c.maximum << ", value " << c.value;
}

class MeterBlocks : public ::testing::TestWithParam<MeterCase> {};

// Counts 4-pixel blocks on a 6-pixel pitch in the rendered row and checks the gaps.
TEST_P(MeterBlocks, PaintsOneBlockPerSixPixelsOfFraction)
{
    const MeterCase c = GetParam();
    Meter meter;
    meter.setRange(c.minimum, c.maximum);
    meter.setValue(c.value);
    meter.resize(c.width, 24);
    const QImage image = renderOnWhite(meter);
    const QColor block = QColor(40, 60, 150);
    int painted = 0;
    // Runs while the first gap pixel after the block is still inside the image: 72 pixels give
    // blocks 0 to 11, and 160 give 0 to 25.
    for (int i = 0; 6 * i + 4 < c.width; ++i) {
        // A block counts when both its upper left probe and its lower right one have the colour. A
        // half-painted block is not counted and then fails the check for white in the else branch.
        const bool solid = near(image.pixelColor(6 * i, 10), block, 12) && near(image.pixelColor(6 * i + 3, 19), block, 12);
        EXPECT_EQ(image.pixelColor(6 * i + 4, 10), QColor(Qt::white)) << "gap after block " << i;
        EXPECT_EQ(image.pixelColor(6 * i, 21), QColor(Qt::white)) << "below block " << i;
        if (solid)
            ++painted;
        else
            EXPECT_EQ(image.pixelColor(6 * i, 10), QColor(Qt::white)) << "block " << i;
    }
    EXPECT_EQ(painted, c.blocks);
    // The meter's own count has to agree with the pixels, since the repaint tests further down
    // rely on it.
    EXPECT_EQ(meter.blockCount(), c.blocks);
}

INSTANTIATE_TEST_SUITE_P(Levels, MeterBlocks,
                         ::testing::Values(MeterCase{72, -50, 0, -35, 3}, MeterCase{72, -50, 0, 0, 12},
                                           MeterCase{72, -50, 0, -50, 0}, MeterCase{160, -50, 0, -20, 15},
                                           MeterCase{72, -50, 0, -120, 0}, MeterCase{72, -50, 0, 6, 12},
                                           MeterCase{72, 0, 0, 0, 0}));

// Counts the paint events a widget receives.
class PaintCounter : public QObject
{
public:
    // An event filter sees the events of the one object it is installed on, not those of its
    // children, so several counters can tell a frame's paints from its gauge's.
    explicit PaintCounter(QWidget &widget) { widget.installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        // False passes the event on, so the widget still paints as usual.
        return false;
    }
};

// Shows the widget, lets its first paint pass, and counts the paints that `change` causes.
template <class Widget, class Change> int paintsCausedBy(Widget &widget, Change change)
{
    widget.show();
    // EXPECT and not ASSERT, because GoogleTest's fatal assertions return without a value and this
    // function returns an int.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&widget));
    PaintCounter counter(widget);
    // Paints can still trail in after the window is exposed. They are let through first and wiped
    // from the count, so what remains comes from the change.
    QTest::qWait(20);
    counter.paints = 0;
    change(widget);
    // update() merely posts a request, so a repaint arrives once the event loop turns. Five turns
    // with short waits also leave time for one that comes late.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(5);
    }
    return counter.paints;
}

// The gauge is painted at phase shown, then gets next once; follow applies to that second call.
// The default for flashColour lets the plain grey cases leave it out.
struct BlinkerRepaintCase
{
    const char *what;
    bool follow;
    double shown, next;
    bool repaints;
    const char *flashColour = nullptr;  // the style sheet's, or none
};
std::ostream &operator<<(std::ostream &os, const BlinkerRepaintCase &c)
{
    return os << c.what;
}

class BlinkerRepaint : public ::testing::TestWithParam<BlinkerRepaintCase> {};

TEST_P(BlinkerRepaint, OnlyWhenTheShadeChanges)
{
    const BlinkerRepaintCase c = GetParam();
    Blinker blinker;
    blinker.resize(44, 28);
    if (c.flashColour)
        blinker.setFlashColour(QColor(QString::fromLatin1(c.flashColour)));
    // Set before follow, so that the gauge takes the phase as it is; with follow already off it
    // would drift from its initial phase instead.
    blinker.setPhase(c.shown);
    blinker.follow = c.follow;
    const int paints = paintsCausedBy(blinker, [&](Blinker &b) { b.setPhase(c.next); });
    // Checks whether it painted, not how often, as the window system may split or add paints.
    EXPECT_EQ(paints > 0, c.repaints) << c.what << ": " << paints << " paints";
}

// During a flash the gauge shows the level colour whatever the phase: the polls that fall
// into it repaint nothing.
TEST(BlinkerRepaint, NotWhileTheFlashShows)
{
    Blinker blinker;
    blinker.resize(44, 28);
    blinker.setFlashColour(QColor(0x0a, 0x64, 0xe0));
    // The fall from 0.97 to 0.01 below is what the gauge takes for a tick, and it starts the
    // flash.
    blinker.setPhase(0.97);
    const int paints = paintsCausedBy(blinker, [](Blinker &b) {
        b.setPhase(0.01);
        QCoreApplication::processEvents();  // the flash's own paint, counted too
        b.setPhase(0.2);
        b.setPhase(0.4);
    });
    // On a slow machine the flash could run out during the waits, and its end would add a paint.
    // Stopping here keeps that from being reported as a wrong count.
    ASSERT_TRUE(blinker.isFlashing()) << "the flash ended before the test could look";
    EXPECT_EQ(paints, 1);
}

// Phases come with the session's 30 ms poll. A flash ends with the first phase at least
// flashMs after its tick, so its end is painted with that poll and nothing wakes the program
// between two polls; with no phase coming, the flash ends by itself shortly after.
TEST(BlinkerFlash, EndsWithThePollsOrBySelfWhenNoneCome)
{
    constexpr int pollMs = 30;
    Blinker blinker;
    blinker.resize(44, 28);
    const QColor flash(0x0a, 0x64, 0xe0);
    blinker.setFlashColour(flash);
    blinker.setPhase(0.9);
    blinker.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&blinker));
    QTest::qWait(20);
    PaintCounter counter(blinker);
    // Turns the event loop three times without sleeping, so that paints posted during one turn are
    // delivered in the next while hardly any of the flash's time is used up.
    auto paintPending = [] {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    };

    double phase = 0.01;
    blinker.setPhase(phase);
    // Started after the tick, so it reads slightly less than the flash's true age. Once it shows
    // flashMs, the flash really is that old.
    QElapsedTimer sinceTick;
    sinceTick.start();
    // Delivers the flash's own first paint now, so that it is not counted as one between polls.
    paintPending();
    int paintsBetweenPolls = 0;
    bool ended = false;
    // Ends with the first poll that must have ended the flash. The limit of ten stops the loop if
    // the flash time is never reached, which the check on ended then reports.
    for (int poll = 1; poll <= 10 && !ended; ++poll) {
        const int paintsBefore = counter.paints;
        QTest::qWait(pollMs);
        // A machine too slow to poll in time may see the gauge's own late end: not counted.
        if (sinceTick.elapsed() < Blinker::flashMs + Blinker::flashGraceMs)
            paintsBetweenPolls += counter.paints - paintsBefore;
        // Taken just before and just after setPhase, the two times enclose the moment the gauge
        // decides. If flashMs falls between them either result is right, and neither check below
        // applies.
        const qint64 earliest = sinceTick.elapsed();
        // The phase keeps rising, from 0.01 to at most 0.21, so no poll is taken for a new tick.
        phase += 0.02;
        blinker.setPhase(phase);
        const qint64 latest = sinceTick.elapsed();
        // Flushes the paint this poll caused before the next round notes its count; otherwise it
        // would show up as a paint between polls.
        paintPending();
        if (latest < Blinker::flashMs) {
            EXPECT_TRUE(blinker.isFlashing()) << "poll at " << latest << " ms";
        }
        if (earliest >= Blinker::flashMs) {
            EXPECT_FALSE(blinker.isFlashing()) << "poll at " << earliest << " ms";
            ended = true;
        }
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(paintsBetweenPolls, 0);
    // The brightest channel of the flash colour is 0xe0, or 224, so the centre must have dropped
    // below 112.
    EXPECT_LT(blinker.grab().toImage().pixelColor(22, 14).value(), flash.value() / 2) << "after the flash";

    // The phase falls again, by 0.2 at most, and that must be enough for a second tick. No further
    // phase follows, which leaves the end of this flash to the gauge.
    blinker.setPhase(0.01);
    ASSERT_TRUE(blinker.isFlashing());
    // qWaitFor runs the event loop while it waits, without which a timed end inside the gauge
    // could not happen.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !blinker.isFlashing(); }, 2000)) << "a flash with no poll after it";
    paintPending();
    EXPECT_LT(blinker.grab().toImage().pixelColor(22, 14).value(), flash.value() / 2) << "after the flash, no poll";
}

// What counts is the resulting colour, not the phase. 0.503 gives factor 200 like 0.5; drift from
// 0.9 to 0.897 stays on the same grey of about 51; drift from 0.004 to 0.007 goes from factor 100
// to 101 and shows.
INSTANTIATE_TEST_SUITE_P(
    Phases, BlinkerRepaint,
    ::testing::Values(BlinkerRepaintCase{"the same phase again", true, 0.5, 0.5, false},
                      BlinkerRepaintCase{"a phase with the same shade", true, 0.5, 0.503, false},
                      BlinkerRepaintCase{"a new shade", true, 0.5, 0.6, true},
                      BlinkerRepaintCase{"a tick", true, 0.97, 0.01, true},
                      BlinkerRepaintCase{"drift resting in its band", false, 0.40, 0.9, false},
                      BlinkerRepaintCase{"drift resting on the same colour", false, 0.9, 0.9, false},
                      BlinkerRepaintCase{"drift still moving", false, 0.004, 0.9, true},
                      BlinkerRepaintCase{"a new shade of the level colour", true, 0.5, 0.6, true, "#0a64e0"},
                      BlinkerRepaintCase{"a new factor, the same level colour", true, 0.985, 0.99, false, "#0a64e0"}));

struct MeterRepaintCase
{
    const char *what;
    int shown, next;
    bool repaints;
};
std::ostream &operator<<(std::ostream &os, const MeterRepaintCase &c)
{
    return os << c.what;
}

class MeterRepaint : public ::testing::TestWithParam<MeterRepaintCase> {};

// 160 pixels: 26 block places, about one block per 2 dB of the -50..0 range.
TEST_P(MeterRepaint, OnlyWhenTheBlocksChange)
{
    const MeterRepaintCase c = GetParam();
    Meter meter;
    meter.setRange(-50, 0);
    meter.resize(160, 20);
    meter.setValue(c.shown);
    const int paints = paintsCausedBy(meter, [&](Meter &m) { m.setValue(c.next); });
    EXPECT_EQ(paints > 0, c.repaints) << c.what << ": " << paints << " paints";
}

INSTANTIATE_TEST_SUITE_P(
    Levels, MeterRepaint,
    ::testing::Values(MeterRepaintCase{"the same level again", -35, -35, false},
                      MeterRepaintCase{"a level with the same blocks", -35, -36, false},
                      MeterRepaintCase{"a level above the range at full", 0, 5, false},
                      MeterRepaintCase{"no input after a level", -35, -200, true},
                      MeterRepaintCase{"more blocks", -35, -20, true},
                      MeterRepaintCase{"up to full", -35, 0, true}));

// What a new level repaints, and so sends to the display: the blocks that came or went, not
// the whole row. 160 pixels, -50..0 dB: -50 shows none, -35 shows 7 blocks, -20 shows 15.
struct MeterRegionCase
{
    const char *what;
    int shown, next;
    int firstBlock, lastBlock;  // the blocks repainted, [first, last)
};
std::ostream &operator<<(std::ostream &os, const MeterRegionCase &c)
{
    return os << c.what;
}

class MeterRegion : public ::testing::TestWithParam<MeterRegionCase> {};

TEST_P(MeterRegion, RepaintsOnlyTheBlocksThatChange)
{
    const MeterRegionCase c = GetParam();
    Meter meter;
    meter.setRange(-50, 0);
    meter.resize(160, 20);
    meter.setValue(c.shown);
    meter.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&meter));
    QTest::qWait(20);
    // Joins the regions of all paint events, because one change may arrive as several partial
    // paints. It is installed after the first full paint has passed, which would otherwise cover
    // the whole row.
    struct RegionRecorder : QObject
    {
        QRegion painted;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint)
                painted += static_cast<QPaintEvent *>(event)->region();
            return false;
        }
    } recorder;
    meter.installEventFilter(&recorder);
    meter.setValue(c.next);
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(5);
    }
    // Without a paint the bounding rectangle would be empty and the limits below would mean
    // nothing.
    ASSERT_FALSE(recorder.painted.isEmpty());
    const QRect bounds = recorder.painted.boundingRect();
    // For blocks 10 to 18 the painted area must start at 55 to 60 and end at 105 to 111: wide
    // enough for the changed blocks, 60 to 105, with a little slack on either side.
    EXPECT_LE(bounds.left(), 6 * c.firstBlock);
    EXPECT_GE(bounds.right(), 6 * (c.lastBlock - 1) + 3);
    EXPECT_GT(bounds.left(), 6 * c.firstBlock - 6) << "a block that stays was repainted";
    EXPECT_LT(bounds.right(), 6 * c.lastBlock + 4) << "a block that stays was repainted";
    const QImage image = meter.grab().toImage();
    // Compares a pixel of the last changed block with one in the gap after it, x 102 and 107 for
    // block 17. They differ exactly when the block is lit, which is the case when the meter now
    // counts 18 blocks.
    EXPECT_EQ(image.pixelColor(6 * (c.lastBlock - 1), 10) != image.pixelColor(6 * (c.lastBlock - 1) + 5, 10),
              meter.blockCount() == c.lastBlock)
        << "the last block that changed shows what the level says";
}

INSTANTIATE_TEST_SUITE_P(Levels, MeterRegion,
                         ::testing::Values(MeterRegionCase{"more blocks", -35, -20, 7, 15},
                                           MeterRegionCase{"fewer blocks", -20, -35, 7, 15},
                                           MeterRegionCase{"down to empty", -35, -50, 0, 7}));

// The gauges on the main window's frame under the application's style sheet: a new shade or
// level repaints the gauge, not the styled frames behind it, and the corners still show them.
TEST(GaugesOnTheWindowFrame, RepaintWithoutTheFramesBehind)
{
    QFile css(QStringLiteral(":/ticker.css"));
    ASSERT_TRUE(css.open(QIODevice::ReadOnly));
    QFrame windowFrame;
    // The style sheet finds its widgets by object name, so the names set here and on gaugeBox must
    // match its selectors.
    windowFrame.setObjectName("windowFrame");
    windowFrame.setStyleSheet(QString::fromLatin1(css.readAll()));
    windowFrame.resize(184, 120);
    // The frame owns this box, and with it the gauges created below, and deletes them when it goes
    // out of scope.
    auto *gaugeBox = new QFrame(&windowFrame);
    gaugeBox->setObjectName("gaugeBox");
    gaugeBox->setGeometry(12, 42, 160, 38);
    auto *blinker = new Blinker(gaugeBox);
    blinker->setGeometry(8, 5, 44, 28);
    auto *meter = new Meter(&windowFrame);
    meter->setGeometry(12, 18, 160, 20);
    meter->setRange(-50, 0);
    meter->setValue(-50);
    windowFrame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&windowFrame));
    QTest::qWait(20);

    // One counter for each layer. The gauges must paint while both frames behind them stay at
    // zero, which would not hold if a gauge asked Qt to redraw what lies under it.
    PaintCounter frame(windowFrame), box(*gaugeBox), gauge(*blinker), level(*meter);
    blinker->setPhase(0.6);
    meter->setValue(-20);
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(5);
    }
    EXPECT_GT(gauge.paints, 0);
    EXPECT_GT(level.paints, 0);
    EXPECT_EQ(box.paints, 0);
    EXPECT_EQ(frame.paints, 0);

    // The grab covers the whole window, so each probe adds up the offsets of the parents: the
    // blinker's corner is at 12 + 8 and 42 + 5, that is (20, 47).
    const QImage image = windowFrame.grab().toImage();
    const QColor behind(0x17, 0x23, 0x33);
    EXPECT_EQ(image.pixelColor(12 + 8, 42 + 5), behind) << "blinker corner";
    EXPECT_EQ(image.pixelColor(12 + 4, 18 + 10), behind) << "gap between meter blocks";
    // Phase 0.6 gives factor 220, which darkens grey 145 to about 66.
    EXPECT_TRUE(near(image.pixelColor(12 + 8 + 22, 42 + 5 + 14), QColor(145, 145, 145).darker(220), 1)) << "shade";
}

// Under the style sheet each level's gauge flashes at a tick in a saturated colour of its
// own, at full brightness for the flash time and clearly dimmer after it.
TEST(GaugesOnTheWindowFrame, TicksFlashInTheLevelColours)
{
    QFile css(QStringLiteral(":/ticker.css"));
    ASSERT_TRUE(css.open(QIODevice::ReadOnly));
    QFrame windowFrame;
    windowFrame.setObjectName("windowFrame");
    windowFrame.setStyleSheet(QString::fromLatin1(css.readAll()));
    windowFrame.resize(184, 60);
    std::vector<Blinker *> gauges;
    for (const char *name : {"barGauge", "beatGauge", "tatumGauge"}) {
        auto *gauge = new Blinker(&windowFrame);
        // No colour is set in code here: the name is what links each gauge to its flash colour in
        // the style sheet.
        gauge->setObjectName(QString::fromLatin1(name));
        gauge->setGeometry(8 + 50 * int(gauges.size()), 5, 44, 28);
        gauges.push_back(gauge);
    }
    windowFrame.show();
    // The style sheet's properties are applied by the time a widget is shown, so the flash colours
    // are read after this.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&windowFrame));

    QList<QRgb> seen;
    for (Blinker *gauge : gauges) {
        SCOPED_TRACE(gauge->objectName().toStdString());
        const QColor flash = gauge->flashColour();
        ASSERT_TRUE(flash.isValid());
        EXPECT_GT(flash.hsvSaturation(), 100) << flash.name().toStdString();
        // Collects the colours seen so far, so that two levels sharing one would fail.
        EXPECT_FALSE(seen.contains(flash.rgb()));
        seen << flash.rgb();

        gauge->setPhase(0.6);
        // A rise, even a large one, is no tick. It also sets up the fall to 0.02, which is one.
        gauge->setPhase(0.95);
        EXPECT_FALSE(gauge->isFlashing());
        gauge->setPhase(0.02);
        EXPECT_TRUE(gauge->isFlashing());
        QCoreApplication::processEvents();
        EXPECT_TRUE(near(gauge->grab().toImage().pixelColor(22, 14), flash, 1)) << "at the tick";
        // Waits past the flash time, then sends a phase, since a flash normally ends with the next
        // one that arrives.
        QTest::qWait(Blinker::flashMs + 40);
        gauge->setPhase(0.1);
        EXPECT_FALSE(gauge->isFlashing());
        const QColor after = gauge->grab().toImage().pixelColor(22, 14);
        EXPECT_LT(after.value(), flash.value() / 2) << "after the flash: " << after.name().toStdString();
    }
}

// A level beyond the range is held to it: no input (far below) empties the meter instead of
// leaving the last level standing.
TEST(Meter, HoldsLevelsToItsRange)
{
    Meter meter;
    meter.setRange(-50, 0);
    meter.setValue(-36);
    EXPECT_EQ(meter.value(), -36);
    meter.setValue(5);
    EXPECT_EQ(meter.value(), 0);
    meter.setValue(-200);
    EXPECT_EQ(meter.value(), -50);
}

} // namespace
