// What one poll of the session emits for given engine readings: pure evaluation, no engine.
#include <cmath>
#include <limits>
#include <optional>
#include <ostream>

#include <gtest/gtest.h>

#include "session.h"

namespace {

// Feeds pairs of successive engine readings to QTempocore::evaluatePoll and checks which ticks,
// phases and changes come back. Each table row holds both readings, what was emitted last and the
// expected answer, and one parameterised test runs every row. A level has moved when its reading
// differs at all, while a tick needs the whole part to differ.
struct Moves
{
    bool bar, beat, tatum;
};

struct PollCase
{
    const char *what;
    Session::PollReading previous;
    Session::PollReading now;
    // Given apart from the previous reading, because a change counts against what the listeners
    // were last told.
    double lastEmittedNbt;
    bool barTick, beatTick, tatumTick, nbtChanged;
    double barPhase;
    int level;
    // Empty until a level has gone out, which makes the first one a change whatever its value.
    std::optional<int> lastEmittedLevel;
    Moves moved;
    bool levelChanged;
};
// GoogleTest names the failing row with this; otherwise it would dump the bytes of the struct.
std::ostream &operator<<(std::ostream &os, const PollCase &c)
{
    return os << c.what;
}

const double nan = std::numeric_limits<double>::quiet_NaN();
constexpr Moves all{true, true, true}, none{false, false, false};

class Poll : public ::testing::TestWithParam<PollCase> {};

TEST_P(Poll, EmitsTicksOnceAndOnlyWhatChanged)
{
    const PollCase &c = GetParam();
    const Session::PollEmission out = Session::evaluatePoll(c.now, c.previous, c.lastEmittedLevel, c.lastEmittedNbt);
    EXPECT_EQ(out.barTick, c.barTick);
    EXPECT_EQ(out.beatTick, c.beatTick);
    EXPECT_EQ(out.tatumTick, c.tatumTick);
    EXPECT_EQ(out.inputLevelDbChanged, c.nbtChanged);
    EXPECT_NEAR(out.barPhase, c.barPhase, 1e-9);
    EXPECT_NEAR(out.beatPhase, std::fmod(c.now.beat, 1.0), 1e-12);
    EXPECT_NEAR(out.tatumPhase, std::fmod(c.now.tatum, 1.0), 1e-12);
    EXPECT_EQ(out.level, c.level);
    EXPECT_EQ(out.barMoved, c.moved.bar);
    EXPECT_EQ(out.beatMoved, c.moved.beat);
    EXPECT_EQ(out.tatumMoved, c.moved.tatum);
    EXPECT_EQ(out.levelChanged, c.levelChanged);
}

// Readings list bar, beat, tatum, level and non-beatyness. A beat going from 11.9 to 13.2 passes
// 12 and 13 yet ticks once, and a restart from 40.5 to 0.01 ticks although the count falls. Level
// -35.7 becomes -35; rounding down would give -36, equal to the last one emitted, and hide the
// change.
INSTANTIATE_TEST_SUITE_P(
    Readings, Poll,
    ::testing::Values(
        PollCase{"bar crosses 7", {6.98, 27.9, 55.8, -20, -20}, {7.01, 28.04, 56.1, -20, -20}, -20,
                 true, true, true, false, 0.01, -20, -20, all, false},
        PollCase{"beat jumps past two whole numbers", {2.9, 11.9, 23.8, -20, -20}, {3.2, 13.2, 26.4, -20, -20}, -20,
                 true, true, true, false, 0.2, -20, -20, all, false},
        PollCase{"inside one period", {3.1, 12.1, 24.2, -20, -20}, {3.15, 12.3, 24.6, -20, -20}, -20,
                 false, false, false, false, 0.15, -20, -20, all, false},
        PollCase{"level truncates towards zero", {0, 0, 0, 0, 0}, {0, 0, 0, -35.7, -35.7}, 0,
                 false, false, false, true, 0.0, -35, -36, none, true},
        PollCase{"level within the same whole dB is not re-emitted", {0, 0, 0, -35.2, -35.2}, {0, 0, 0, -35.7, -35.2},
                 -35.2, false, false, false, false, 0.0, -35, -35, none, false},
        PollCase{"the first level is always emitted", {0, 0, 0, 0, 0}, {0, 0, 0, -50, 0}, 0,
                 false, false, false, false, 0.0, -50, std::nullopt, none, true},
        PollCase{"unchanged non-beatyness is not re-emitted", {1.5, 1.5, 1.5, -40, -40}, {1.6, 1.6, 1.6, -40, -40},
                 -40, false, false, false, false, 0.6, -40, -40, all, false},
        PollCase{"NaN always counts as a change", {1.5, 1.5, 1.5, -40, nan}, {1.6, 1.6, 1.6, -40, nan}, nan,
                 false, false, false, true, 0.6, -40, -40, all, false},
        PollCase{"a stopped engine emits nothing", {12.25, 49.5, 99.75, -60, -60}, {12.25, 49.5, 99.75, -60, -60},
                 -60, false, false, false, false, 0.25, -60, -60, none, false},
        PollCase{"only the tatum moved", {12.25, 49.5, 99.75, -60, -60}, {12.25, 49.5, 99.8, -60, -60},
                 -60, false, false, false, false, 0.25, -60, -60, {false, false, true}, false},
        PollCase{"restart to phase 0 ticks every level", {40.5, 161.2, 322.4, -10, -10}, {0.01, 0.02, 0.04, -10, -10},
                 -10, true, true, true, false, 0.01, -10, -10, all, false}));

} // namespace
