// Taps: the run and its median, the level chosen against the tracker's beat,
// the ratio's life over the estimates, and the offline ticker taking a tap's
// choice onto its grid.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "meterticker_internal.h"
#include "midioutput.h"
#include "tapratio.h"

namespace {

struct RunCase {
    const char *what;
    std::vector<double> taps;
    std::vector<double> beats; // after each tap; 0: no beat yet
};
void PrintTo(const RunCase &c, std::ostream *os) { *os << c.what; }

class TapRuns : public testing::TestWithParam<RunCase> {};

TEST_P(TapRuns, BeatIsTheMedianOfTheRunsIntervals)
{
    const RunCase &c = GetParam();
    TapRun run;
    taprun_reset(&run);
    ASSERT_EQ(c.taps.size(), c.beats.size());
    for (std::size_t i = 0; i < c.taps.size(); i++)
        EXPECT_NEAR(taprun_add(&run, c.taps[i]), c.beats[i], 1e-9) << "after tap " << i + 1;
}

INSTANTIATE_TEST_SUITE_P(
    Table, TapRuns,
    testing::Values(RunCase{"the first tap gives no beat", {10.0}, {0.0}},
                    RunCase{"two taps: their interval", {10.0, 10.5}, {0.0, 0.5}},
                    RunCase{"one late tap does not move the median", {0, 1, 2, 3.4, 4.4}, {0, 1, 1, 1, 1}},
                    RunCase{"an even count: the mean of the middle two", {0, 0.5, 1.1, 1.8}, {0, 0.5, 0.55, 0.6}},
                    RunCase{"2 s or more apart starts a new run", {0, 1, 3, 3.4}, {0, 1, 0, 0.4}},
                    RunCase{"just under 2 s stays in the run", {0, 1.999}, {0, 1.999}},
                    RunCase{"a tap back in time starts a new run", {5, 5.5, 4, 4.3}, {0, 0.5, 0, 0.3}}));

struct ChoiceCase {
    const char *what;
    double trackerBeat, tappedBeat;
    int level;
};
void PrintTo(const ChoiceCase &c, std::ostream *os) { *os << c.what; }

class TapChoices : public testing::TestWithParam<ChoiceCase> {};

TEST_P(TapChoices, NearestLevelWithinEightPercent)
{
    const ChoiceCase &c = GetParam();
    EXPECT_EQ(tapratio_choose(c.trackerBeat, c.tappedBeat), c.level)
        << "tracker " << c.trackerBeat << " s, taps " << c.tappedBeat << " s";
}

INSTANTIATE_TEST_SUITE_P(
    Table, TapChoices,
    testing::Values(ChoiceCase{"60 BPM tapped on a 120 lock", 0.5, 1.0, TAPLEVEL_X2},
                    ChoiceCase{"180 BPM tapped on a 90 lock", 2.0 / 3, 1.0 / 3, TAPLEVEL_X1_2},
                    ChoiceCase{"the tracker's own level", 0.5, 0.52, TAPLEVEL_X1},
                    ChoiceCase{"three against two", 0.4, 0.6, TAPLEVEL_X3_2},
                    ChoiceCase{"two against three", 0.6, 0.4, TAPLEVEL_X2_3},
                    ChoiceCase{"7.9 % off is within", 0.5, 1.0 / 1.079 * 1.0, TAPLEVEL_X2},
                    ChoiceCase{"8.5 % off is none: the taps' own", 0.5, 1.0 / 1.085, TAPLEVEL_TAP},
                    ChoiceCase{"between two levels, too far from both", 0.5, 0.625, TAPLEVEL_TAP},
                    ChoiceCase{"no tracker beat", 0.0, 0.5, TAPLEVEL_TAP},
                    ChoiceCase{"no tapped beat", 0.5, 0.0, TAPLEVEL_TAP}));

TEST(TapNames, WhatTheWindowShows)
{
    EXPECT_STREQ(tapratio_name(TAPLEVEL_X2), "x2");
    EXPECT_STREQ(tapratio_name(TAPLEVEL_X1_2), "x1/2");
    EXPECT_STREQ(tapratio_name(TAPLEVEL_X3_2), "x3/2");
    EXPECT_STREQ(tapratio_name(TAPLEVEL_TAP), "TAP");
    EXPECT_STREQ(tapratio_name(TAPLEVEL_NONE), "");
}

// One estimate: bar, beat, tatum period and ref.
std::vector<double> estimate(double beat, double ref) { return {4 * beat, ref, beat, ref, beat / 2, ref}; }

struct LifeCase {
    const char *what;
    std::vector<double> beats; // the tracker's beat period of each estimate, all refs 0
    std::vector<int> stored;   // 1: went in (with the ratio while it lasts), 0: kept back
    int levelAfter;
};
void PrintTo(const LifeCase &c, std::ostream *os) { *os << c.what; }

class TapRatioLife : public testing::TestWithParam<LifeCase> {};

// A x2 ratio chosen on a 0.5 s tracker beat.
TEST_P(TapRatioLife, EndsAfterFourEstimatesOutsideTenPercent)
{
    const LifeCase &c = GetParam();
    TapRatio ratio;
    tapratio_begin(&ratio, TAPLEVEL_X2, 0.5, 0.0, 10.02);
    for (std::size_t i = 0; i < c.beats.size(); i++) {
        std::vector<double> e = estimate(c.beats[i], 0.0);
        EXPECT_EQ(tapratio_apply(&ratio, e.data()), c.stored[i]) << "estimate " << i + 1;
        // Times two while the ratio lasts, the tracker's own once it ended.
        if (c.stored[i]) {
            EXPECT_DOUBLE_EQ(e[2], (ratio.level == TAPLEVEL_X2 ? 2 : 1) * c.beats[i]) << "estimate " << i + 1;
        }
    }
    EXPECT_EQ(ratio.level, c.levelAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TapRatioLife,
    testing::Values(LifeCase{"within 10 %: kept", {0.5, 0.53, 0.46, 0.5}, {1, 1, 1, 1}, TAPLEVEL_X2},
                    LifeCase{"three outside are kept back, the ratio stays",
                             {0.5, 1.0, 1.0, 1.0, 0.5},
                             {1, 0, 0, 0, 1},
                             TAPLEVEL_X2},
                    LifeCase{"the fourth outside in a row ends it",
                             {0.5, 1.0, 1.0, 1.0, 1.0, 1.0},
                             {1, 0, 0, 0, 1, 1},
                             TAPLEVEL_NONE},
                    LifeCase{"one inside restarts the count",
                             {0.56, 0.56, 0.56, 0.5, 0.56, 0.56, 0.56},
                             {0, 0, 0, 1, 0, 0, 0},
                             TAPLEVEL_X2}));

// The ratio's beats stay on the tracker beat nearest the last tap, through later estimates
// whose refs lie elsewhere on the same grid.
TEST(TapRatioPhase, BeatsStayOnTheTrackerBeatNearestTheLastTap)
{
    struct Case {
        int level;
        double lastTap, anchor; // the tracker's grid: 0.5 s from 0
    } cases[] = {{TAPLEVEL_X2, 10.48, 10.5}, {TAPLEVEL_X2, 10.03, 10.0}, {TAPLEVEL_X3_2, 7.9, 8.0},
                 {TAPLEVEL_X2_3, 3.26, 3.5}, {TAPLEVEL_X1_2, 1.1, 1.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(tapratio_name(c.level));
        TapRatio ratio;
        tapratio_begin(&ratio, c.level, 0.5, 0.0, c.lastTap);
        for (double ref : {10.0, 12.5, 13.0, 20.5}) {
            std::vector<double> e = estimate(0.5, ref);
            ASSERT_EQ(tapratio_apply(&ratio, e.data()), 1);
            EXPECT_NEAR(e[2], 0.5 * tapratio_factor(c.level), 1e-12);
            // Some whole number of both grids' common stretch away from the anchor.
            const double common = c.level == TAPLEVEL_X3_2 ? 1.5 : c.level == TAPLEVEL_X1_2 ? 0.5 : 1.0;
            const double stretches = (e[3] - c.anchor) / common;
            EXPECT_NEAR(stretches, std::round(stretches), 1e-9) << "ref " << e[3] << " for a tracker ref " << ref;
        }
    }
}

// The offline ticker: a tap's choice reaches the levels with the next block.
class TapOnTicker : public ::testing::Test {
protected:
    void SetUp() override
    {
        MidiOut_t *sink = midioutput_init_recording(&TapOnTicker::clock, this);
        ASSERT_NE(nullptr, sink);
        ASSERT_EQ(0, meterticker_create(sink, &ticker));
        ticker->confidence.store(CONFIDENCE_LOCKED);
    }
    void TearDown() override { meterticker_close(ticker); }
    static double clock(void *) { return 0.0; }

    void tapAt(std::vector<double> times)
    {
        for (double t : times) {
            double beat = 0;
            const int level = tapratio_tap(ticker, t, &beat);
            if (level != TAPLEVEL_NONE)
                tapratio_request(ticker, level, beat, t);
        }
        tapratio_take_request(ticker, times.back());
    }
    double beatPeriod() { return (*meterticker_level_state(ticker, METERLEVEL_BEAT)).period.load(); }
    MeterTicker_t *ticker = nullptr;
    long nowMs = 0;
};

TEST_F(TapOnTicker, SixtyTappedOnAHundredTwentyLockDoublesTheBeat)
{
    tapratio_store_estimates_at(ticker, 9.0, 2.0, 0.0, 0.5, 0.0, 0.25, 0.0);
    ASSERT_DOUBLE_EQ(beatPeriod(), 0.5);
    tapAt({10.01, 11.0, 12.02, 12.99});
    EXPECT_EQ(tapratio_level(ticker), TAPLEVEL_X2);
    EXPECT_DOUBLE_EQ(beatPeriod(), 1.0);
    // On the tracker beat nearest the last tap, 13.0 (a whole number of the new beats away).
    const double ref = (*meterticker_level_state(ticker, METERLEVEL_BEAT)).ref.load();
    EXPECT_NEAR(std::remainder(ref - 13.0, 1.0), 0.0, 1e-9) << "ref " << ref;
    // The next estimate goes in times two, the bar with it.
    tapratio_store_estimates_at(ticker, 13.5, 2.0, 0.1, 0.51, 0.1, 0.25, 0.1);
    EXPECT_DOUBLE_EQ(beatPeriod(), 1.02);
    EXPECT_DOUBLE_EQ((*meterticker_level_state(ticker, METERLEVEL_BAR)).period.load(), 4.0);
    // The range button ends it: the tracker's own estimate again.
    tapratio_request(ticker, TAPLEVEL_NONE, 0, 0);
    tapratio_take_request(ticker, 14.0);
    EXPECT_EQ(tapratio_level(ticker), TAPLEVEL_NONE);
    EXPECT_DOUBLE_EQ(beatPeriod(), 0.51);
}

TEST_F(TapOnTicker, TapsFarFromEveryLevelSetTheTempoUntilTheHoldGoes)
{
    tapratio_store_estimates_at(ticker, 9.0, 2.0, 0.0, 0.5, 0.0, 0.25, 0.0);
    meterticker_set_hold(ticker, 1); // what tc_tap does before the request
    tapAt({20.0, 20.62, 21.25});
    EXPECT_EQ(tapratio_level(ticker), TAPLEVEL_TAP);
    EXPECT_DOUBLE_EQ(beatPeriod(), 0.625);
    EXPECT_DOUBLE_EQ((*meterticker_level_state(ticker, METERLEVEL_BEAT)).ref.load(), 21.25);
    EXPECT_DOUBLE_EQ((*meterticker_level_state(ticker, METERLEVEL_BAR)).period.load(), 4 * 0.625);
    // The tracker's estimates wait behind the hold.
    tapratio_store_estimates_at(ticker, 21.5, 2.0, 0.0, 0.5, 0.0, 0.25, 0.0);
    EXPECT_DOUBLE_EQ(beatPeriod(), 0.625);
    meterticker_set_hold(ticker, 0);
    meterticker_apply_held_estimates(ticker, 22.0);
    tapratio_take_request(ticker, 22.0);
    EXPECT_EQ(tapratio_level(ticker), TAPLEVEL_NONE);
    EXPECT_DOUBLE_EQ(beatPeriod(), 0.5);
}

// A late last tap (4.1 s, after the tracker beat at 4.0): the next tick, 4.5 s, is the
// new level's off-beat; the new grid (4, 5, 6 ...) takes over from there, never with a
// beat and a half between two ticks.
TEST_F(TapOnTicker, TheNewLevelTakesOverAtTheNextBeatTick)
{
    tapratio_store_estimates_at(ticker, 0.0, 2.0, 0.0, 0.5, 0.0, 0.25, 0.0);
    std::vector<double> ticks;
    auto runUntil = [&](double end) {
        for (; nowMs < end * 1000; nowMs++) {
            meterticker_timer_step(ticker, nowMs / 1000.0);
            const double tick = (*meterticker_level_state(ticker, METERLEVEL_BEAT)).prevTick.load();
            if (tick > 0 && (ticks.empty() || tick != ticks.back()))
                ticks.push_back(tick);
        }
    };
    runUntil(4.1);
    tapAt({2.12, 3.11, 4.1});
    ASSERT_EQ(tapratio_level(ticker), TAPLEVEL_X2);
    runUntil(7.2);
    std::vector<double> after;
    for (double t : ticks)
        if (t > 4.1)
            after.push_back(t);
    ASSERT_EQ(after.size(), 4u) << [&] { std::string s; for (double t : ticks) s += std::to_string(t) + " "; return s; }();
    const double wanted[] = {4.5, 5.0, 6.0, 7.0};
    for (int i = 0; i < 4; i++)
        EXPECT_NEAR(after[i], wanted[i], 1e-9) << "tick " << i + 1 << " after the taps";
}

TEST_F(TapOnTicker, WithoutASteadyBeatTheTapsAreTheTempo)
{
    ticker->confidence.store(CONFIDENCE_LISTENING);
    double beat = 0;
    tapratio_tap(ticker, 1.0, &beat);
    EXPECT_EQ(tapratio_tap(ticker, 1.5, &beat), TAPLEVEL_TAP);
}

} // namespace
