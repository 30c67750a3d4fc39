#include "prediction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct EstimatorCase {
    const char *what;
    prediction_estimator_fn estimator;
    std::vector<double> pulses;
    double period;
    double ref;
};

void PrintTo(const EstimatorCase &c, std::ostream *os) { *os << c.what; }

class Estimators : public ::testing::TestWithParam<EstimatorCase> {};

TEST_P(Estimators, PeriodAndReference)
{
    const EstimatorCase &c = GetParam();
    MeterLevelState s{};
    c.estimator(&s, c.pulses.data(), (int)c.pulses.size());
    EXPECT_NEAR(s.period, c.period, 1e-9) << c.what;
    EXPECT_NEAR(s.ref, c.ref, 1e-9) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, Estimators,
    ::testing::Values(
        EstimatorCase{"lse, regular pulses", prediction_estimate_lse, {1.0, 1.5, 2.0, 2.5}, 0.5, 2.5},
        EstimatorCase{"lse, a 0 ends the list", prediction_estimate_lse, {1.0, 1.5, 2.0, 0.0, 7.0}, 0.5, 2.0},
        /* Jittered pulses: the fitted line, not the last pulse, gives ref. Fit of
         * 0, 0.52, 0.98, 1.5 against 0..3: slope 0.496, last fitted 1.494. */
        EstimatorCase{"lse, jitter", prediction_estimate_lse, {10.0, 10.52, 10.98, 11.5}, 0.496, 11.494},
        EstimatorCase{"delta1", prediction_estimate_delta1, {3.0, 3.48}, 0.48, 3.48},
        EstimatorCase{"delta1 takes the last interval", prediction_estimate_delta1, {1.0, 2.0, 2.4}, 0.4, 2.4},
        EstimatorCase{"elite, slow cluster refused", prediction_estimate_elite,
                      {1.0, 1.1, 1.21, 1.51, 1.615}, 0.105, 1.21},
        /* Intervals 0.3, 0.1, 0.12, 0.1, 0.12, 0.3: three clusters of two; of the
         * two fast ones the later wins the tie. Its last interval inside the
         * scan ends at 1.74. */
        EstimatorCase{"elite, later cluster wins a tie", prediction_estimate_elite,
                      {1.0, 1.3, 1.4, 1.52, 1.62, 1.74, 2.04}, 0.12, 1.74},
        /* Cluster 0 is never compared: a fast cluster of one beats it. */
        EstimatorCase{"elite, cluster 0 not counted", prediction_estimate_elite,
                      {1.0, 1.1, 1.2, 1.3, 1.42, 1.52}, 0.12, 1.42},
        EstimatorCase{"elite, list cut at 0", prediction_estimate_elite,
                      {2.0, 2.1, 2.2, 2.3, 0.0, 9.0}, 0.1, 2.2}),
    [](const ::testing::TestParamInfo<EstimatorCase> &info) { return "case" + std::to_string(info.index); });

TEST(Estimators, TooFewPulsesGiveNoNumber)
{
    const double one[] = {4.0, 0.0, 0.0};
    MeterLevelState s{};
    prediction_estimate_lse(&s, one, 3);
    EXPECT_TRUE(std::isnan(s.period));
    EXPECT_TRUE(std::isnan(s.ref));

    /* A list that starts with its terminator has no first pulse to read. */
    prediction_estimate_lse(&s, one + 1, 2);
    EXPECT_TRUE(std::isnan(s.period));

    /* One interval: period from it, no reference inside the scan. */
    const double two[] = {1.0, 1.3};
    prediction_estimate_elite(&s, two, 2);
    EXPECT_NEAR(s.period, 0.3, 1e-12);
    EXPECT_EQ(s.ref, 0.0);

    prediction_estimate_elite(&s, one, 1);
    EXPECT_TRUE(std::isnan(s.period));
    EXPECT_EQ(s.ref, 0.0);
}

struct Ticks {
    double prevTick, nextTick, period, ref;
    int tickCount;
};

void load(MeterLevelState &s, const Ticks &t)
{
    s.prevTick = t.prevTick;
    s.nextTick = t.nextTick;
    s.period = t.period;
    s.ref = t.ref;
    s.tickCount = t.tickCount;
}

using select_fn = void (*)(MeterLevelState *state, double now);

void phase_matching(MeterLevelState *state, double)
{
    prediction_select_phase_matching(state);
}

struct SelectCase {
    const char *what;
    select_fn select;
    Ticks before;
    double now;
    double nextTick;
    int gridIndex;
    double tdev;
};

void PrintTo(const SelectCase &c, std::ostream *os) { *os << c.what; }

class Selectors : public ::testing::TestWithParam<SelectCase> {};

TEST_P(Selectors, AdvanceOneTick)
{
    const SelectCase &c = GetParam();
    MeterLevelState s{};
    load(s, c.before);
    c.select(&s, c.now);
    EXPECT_DOUBLE_EQ(s.prevTick, c.before.nextTick) << c.what;
    EXPECT_NEAR(s.nextTick, c.nextTick, 1e-12) << c.what;
    EXPECT_EQ(s.gridIndex, c.gridIndex) << c.what;
    EXPECT_NEAR(s.tdev, c.tdev, 1e-12) << c.what;
    EXPECT_EQ(s.tickCount, c.before.tickCount + 1) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Selectors,
    ::testing::Values(
        /* k = round(5.8 / 1.9) = 3; tdev = (6.3 - (4.5 + 2)) / 2. */
        SelectCase{"new estimate pulls onto its grid", prediction_select_next_beat, {2.5, 4.5, 1.9, 0.6, 7}, 4.5, 6.3, 3,
                   -0.1},
        /* Steady grid: the tick one period on, reached 3 ms late. */
        SelectCase{"steady tempo", prediction_select_next_beat, {10.0, 10.5, 0.5, 0.0, 20}, 10.503, 11.0, 22, -0.006},
        /* (1 + 1 + 0.5) / 1 = 2.5 exactly: the half rounds up to 3. */
        SelectCase{"halves round away from zero", prediction_select_next_beat, {0.0, 1.0, 1.0, -0.5, 0}, 1.0, 2.5, 3, 0.5},
        /* Grid behind time (negative quotient): -2.5 rounds to -3. */
        SelectCase{"negative half rounds down", prediction_select_next_beat, {-4.0, -3.0, 1.0, 0.5, 0}, -3.0, -2.5, -3,
                   -0.5},
        /* Phase matching: grid 11.02 against the extrapolated 11.0, dev 0.04. */
        SelectCase{"matching: close grid point accepted", phase_matching, {10.0, 10.5, 0.5, 0.02, 3}, 0, 11.02, 22,
                   0.04},
        /* Grid 10.8 against 11.0 is 0.67 periods off: the interval is kept. */
        SelectCase{"matching: far grid point refused", phase_matching, {10.0, 10.5, 0.3, 0.0, 3}, 0, 11.0, 0,
                   0.2 / 0.3},
        /* No tick yet: the extrapolation means nothing, the grid is taken. */
        SelectCase{"matching: first tick takes the grid", phase_matching, {0.0, 3.0, 0.3, 0.0, 0}, 0, 3.3, 11,
                   2.7 / 0.3}),
    [](const ::testing::TestParamInfo<SelectCase> &info) { return "case" + std::to_string(info.index); });

} // namespace
