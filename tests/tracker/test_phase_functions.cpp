// Numeric building blocks of the phase model: phase transition densities,
// the bar phase salience templates and the estimate-to-pulse conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "meterPerPha2Pulse.h"
#include "phaLogTransLikes.h"
#include "solvePattPhase.h"

using LumoMathLibrary::Matrix;
using namespace meterTracker;

// Each case is one pair of previous and current time, and all cases go through a single call. The
// distance is reduced modulo the period and divided by it before the Gaussian applies, so sigma is
// a fraction of a period, not seconds: 0.125 at period 0.5 is a quarter, or 2.5 sigmas.
TEST(PhaLogTransLikes, IsAGaussianOverTheWrappedPhaseDistance)
{
    const double sigma = 0.1, period = 0.5;
    const double peak = 3.989422804014327;  // 1 / (0.1 * sqrt(2 pi))
    // Half a period is the largest distance that wrapping allows: 0.25 / 0.5 / 0.1 = 5 sigmas,
    // hence exp(-5 * 5 / 2).
    const double halfApart = std::exp(-12.5) * peak;
    const double quarterApart = std::exp(-0.5 * 2.5 * 2.5) * peak;
    struct Case {
        const char* name;
        double prev, cur, expected;
    };
    const Case cases[] = {
        {"same time", 10.0, 10.0, peak},
        {"one period later", 10.0, 10.5, peak},
        {"three periods earlier", 11.5, 10.0, peak},
        {"half a period", 10.0, 10.25, halfApart},
        {"a quarter later", 10.0, 10.125, quarterApart},
        {"a quarter earlier", 10.125, 10.0, quarterApart},
    };
    std::vector<double> prev, cur;
    for (const Case& c : cases) {
        prev.push_back(c.prev);
        cur.push_back(c.cur);
    }
    Matrix<double> out(1, 1);
    phaLogTransLikes(prev, period, cur, sigma, out);
    ASSERT_EQ(out.nRows(), prev.size());
    ASSERT_EQ(out.nCols(), cur.size());
    // Case i pairs prev[i] with cur[i], so its density is on the diagonal. The tolerance is
    // relative because the values run from about 4 down to 1.5e-5.
    for (std::size_t i = 0; i < prev.size(); ++i)
        EXPECT_NEAR(out(i, i), cases[i].expected, 1e-9 * cases[i].expected) << cases[i].name;
    // Off-diagonal entries pair other times: prev 10.0 against cur 10.25.
    EXPECT_NEAR(out(0, 3), halfApart, 1e-9 * halfApart);
}

TEST(SolvePattPhase, ScoresRowsWithTheQuarterBarTemplates)
{
    // Hand-computed for a 4-row bar with two band groups (W = 3).
    struct Case {
        const char* name;
        std::vector<std::vector<double>> S;
        std::vector<double> expected;
        unsigned best;
    };
    // Scores follow the accent cyclically: moving it from row 0 to row 2 rotates the expected list
    // by two places, so 7.34895 moves along to row 2. A high-band accent instead favours the row
    // half a bar away, which is why the third case expects 2 for an accent on row 0.
    const Case cases[] = {
        {"low-band accent on row 0", {{1, 0}, {0, 0}, {0, 0}, {0, 0}},
         {7.34895, 5.08494, 3.0314, 2.1}, 0},
        {"low-band accent on row 2", {{0, 0}, {0, 0}, {1, 0}, {0, 0}},
         {3.0314, 2.1, 7.34895, 5.08494}, 2},
        {"high-band accent on row 0", {{0, 1}, {0, 0}, {0, 0}, {0, 0}},
         {0.0, 4.2, 6.0628, 4.2}, 2},
        {"one row", {{0.5, 0.25}}, {2.1 * (1.0 + 1.0 + 0.4738 * 3 * 0.5 + 1.1665 * 3 * 0.5)}, 0},
    };
    for (const Case& c : cases) {
        Matrix<double> S(static_cast<unsigned>(c.S.size()), 2);
        for (unsigned i = 0; i < S.nRows(); ++i)
            for (unsigned j = 0; j < 2; ++j)
                S(i, j) = c.S[i][j];
        std::vector<double> out;
        EXPECT_EQ(solvePattPhase(S, out), c.best) << c.name;
        ASSERT_EQ(out.size(), c.expected.size()) << c.name;
        for (std::size_t n = 0; n < out.size(); ++n)
            EXPECT_NEAR(out[n], c.expected[n], 1e-9) << c.name << " row " << n;
    }
}

TEST(MeterPerPha2Pulse, KeepsFillsAndSkipsEstimates)
{
    struct Case {
        const char* name;
        std::vector<double> periods, phases, expected;
    };
    // An estimate less than half a period after its predecessor is dropped, yet the next one is
    // still measured from it: 10.3 is 0.3 after 10.0 but goes because it is only 0.1 after 10.2.
    // Likewise 11.0 is measured from the dropped 10.1, and that gap of 0.9 is under two periods,
    // so nothing is filled in. Fills step by the earlier estimate's period and end at least one
    // period before the next estimate: 10.0 to 11.6 gets 10.5 and 11.0, but not 11.5.
    const Case cases[] = {
        {"gap of one period filled", {0.5, 0.5}, {10.0, 11.6}, {10.0, 10.5, 11.0, 11.6}},
        {"near estimate skipped, gap judged on it",
         {0.5, 0.5, 0.5},
         {10.0, 10.1, 11.0},
         {10.0, 11.0}},
        {"longer gap", {0.5, 0.5}, {10.0, 12.0}, {10.0, 10.5, 11.0, 11.5, 12.0}},
        {"skips chain from the last skipped one",
         {0.5, 0.5, 0.5, 0.5},
         {10.0, 10.1, 10.2, 10.3},
         {10.0}},
        {"regular estimates", {0.5, 0.5, 0.5}, {1.0, 1.5, 2.0}, {1.0, 1.5, 2.0}},
        {"period of each estimate fills its own gap",
         {0.25, 1.0},
         {1.0, 2.0},
         {1.0, 1.25, 1.5, 1.75, 2.0}},
        {"single estimate", {0.5}, {3.25}, {3.25}},
        {"negative first phase", {2.0, 2.0}, {-0.75, 0.75}, {-0.75, 0.75}},
    };
    for (const Case& c : cases) {
        std::vector<double> pulses = {99.0, 98.0};
        meterPerPha2Pulse(c.periods, c.phases, pulses);
        ASSERT_EQ(pulses.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < pulses.size(); ++i)
            EXPECT_NEAR(pulses[i], c.expected[i], 1e-12) << c.name << " pulse " << i;
    }

    // Without estimates the list is cut to its first entry rather than cleared, and an empty list
    // becomes a single 0.0, so at least one pulse is left either way.
    std::vector<double> kept = {4.5, 6.0, 7.0};
    meterPerPha2Pulse({}, {}, kept);
    EXPECT_EQ(kept, std::vector<double>{4.5});
    std::vector<double> fresh;
    meterPerPha2Pulse({}, {}, fresh);
    EXPECT_EQ(fresh, std::vector<double>{0.0});
}

// A pulse list continued estimate by estimate must equal the list made from
// the whole sequence at every step: with skipped estimates (closer than half
// a period), long gaps to fill, non-positive periods, and updates of one or
// of several new estimates at a time.
TEST(PulseTrack, ContinuedListsEqualListsOfTheWholeSequence)
{
    struct Case {
        const char* name;
        std::vector<std::size_t> steps;  // estimates added per update
        double skipShare;                // how often an estimate comes too early
    };
    const std::vector<Case> cases = {
        {"one at a time", std::vector<std::size_t>(60, 1), 0.3},
        {"several at a time", {3, 1, 7, 2, 20, 1, 1, 25}, 0.3},
        {"mostly skipped", std::vector<std::size_t>(60, 1), 0.8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 generator(9);
        std::uniform_real_distribution<double> uniform(0.0, 1.0);
        std::vector<double> periods, phases;
        double time = 1.0;
        meterTracker::PulseTrack track;
        std::vector<double> continued{-1.0, -2.0};
        for (std::size_t step : c.steps) {
            for (std::size_t k = 0; k < step; ++k) {
                // About one period in twenty is 0, which also leaves time where it was, so that
                // phase repeats the one before. The rest lie between 0.3 and 0.7.
                const double period = uniform(generator) < 0.05 ? 0.0 : 0.3 + 0.4 * uniform(generator);
                const bool early = uniform(generator) < c.skipShare;
                time += early ? 0.1 * period : period * (1.0 + 4.0 * uniform(generator));
                periods.push_back(period);
                phases.push_back(time);
            }
            // The arrays hold the whole sequence so far, not just the new estimates. Their
            // pointers are passed anew each time because push_back may move them.
            track.update(periods.data(), phases.data(), periods.size(), continued);
            std::vector<double> whole;
            meterPerPha2Pulse(periods, phases, whole);
            ASSERT_EQ(continued, whole) << "after " << periods.size() << " estimates";
        }
        // After a restart the list is made afresh from the first estimate given.
        track.restart();
        // Leaving out the first five estimates gives the list a different start, so pulses left in
        // it from before the restart would show up.
        const std::vector<double> tailPhases(phases.begin() + 5, phases.end());
        const std::vector<double> tailPeriods(periods.begin() + 5, periods.end());
        track.update(tailPeriods.data(), tailPhases.data(), tailPhases.size(), continued);
        std::vector<double> whole;
        meterPerPha2Pulse(tailPeriods, tailPhases, whole);
        ASSERT_EQ(continued, whole);
    }
}
