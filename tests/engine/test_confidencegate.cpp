// The confidence gate on hand-made measure series: when it opens, when it
// closes, and that it opens again after a loss.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <vector>

#include "confidencegate.h"

namespace {

struct GateSeries {
    const char *what;
    std::vector<double> measures;
    std::vector<int> states;       // after each measure
    std::vector<double> periods{}; // beat period of each estimate; empty: all 0.5 s
    double level = -10.0;          // the input's level over every estimate
};
void PrintTo(const GateSeries &c, std::ostream *os) { *os << c.what; }

constexpr int L = CONFIDENCE_LISTENING, K = CONFIDENCE_LOCKED, X = CONFIDENCE_LOST;

class ConfidenceGateSeries : public testing::TestWithParam<GateSeries> {};

TEST_P(ConfidenceGateSeries, StatesFollowTheMeasure)
{
    const GateSeries &c = GetParam();
    ConfidenceGate gate;
    confidencegate_reset(&gate);
    ASSERT_EQ(c.measures.size(), c.states.size());
    for (std::size_t i = 0; i < c.measures.size(); i++) {
        const ConfidenceReading reading = {c.measures[i], c.periods.empty() ? 0.5 : c.periods[i], c.level};
        EXPECT_EQ(confidencegate_observe(&gate, reading), c.states[i]) << "after estimate " << i + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Series, ConfidenceGateSeries,
    testing::Values(
        // The first estimates of any input are high (the combs start from
        // silence): they never open the gate.
        GateSeries{"settling estimates do not count", {0.9, 0.9, 0.15, 0.15}, {L, L, L, K}},
        GateSeries{"one estimate above is not enough", {0.0, 0.0, 0.15, 0.1, 0.15, 0.1}, {L, L, L, L, L, L}},
        GateSeries{"one strong estimate is", {0.0, 0.0, 0.1, 0.21}, {L, L, L, K}},
        GateSeries{"exactly the thresholds are not above",
                   {0, 0, 0.2, 0.12, 0.2, 0.12, 0.13, 0.13},
                   {L, L, L, L, L, L, L, K},
                   {0.5, 0.5, 0.5, 0.6, 0.5, 0.6, 0.5, 0.6}},
        GateSeries{"two a little above at one period open",
                   {0, 0, 0.11, 0.11, 0.11, 0.11},
                   {L, L, L, L, L, K},
                   {0.5, 0.5, 0.5, 0.6, 0.5, 0.505}},
        GateSeries{"quiet input never opens", {0, 0, 0.5, 0.5, 0.5}, {L, L, L, L, L}, {}, -40.0},
        GateSeries{"four below the lower threshold lose the beat",
                   {0, 0, 0.15, 0.15, 0.04, 0.04, 0.04, 0.04},
                   {L, L, L, K, K, K, K, X}},
        GateSeries{"one estimate back up restarts the count",
                   {0, 0, 0.15, 0.15, 0.04, 0.04, 0.04, 0.06, 0.04, 0.04, 0.04},
                   {L, L, L, K, K, K, K, K, K, K, K}},
        GateSeries{"between the thresholds the gate stays as it is",
                   {0, 0, 0.08, 0.08, 0.15, 0.15, 0.08, 0.08, 0.08, 0.08, 0.08},
                   {L, L, L, L, L, K, K, K, K, K, K}},
        GateSeries{"a lost beat is found again as at the start",
                   {0, 0, 0.15, 0.15, 0, 0, 0, 0, 0.15, 0.15},
                   {L, L, L, K, K, K, K, X, X, K}},
        GateSeries{"a NaN measure is no beat", {0, 0, 0.15, 0.15, NAN, NAN, NAN, NAN}, {L, L, L, K, K, K, K, X}}));

} // namespace
