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
    std::vector<int> states; // after each measure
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
    for (std::size_t i = 0; i < c.measures.size(); i++)
        EXPECT_EQ(confidencegate_observe(&gate, c.measures[i]), c.states[i]) << "after estimate " << i + 1;
}

INSTANTIATE_TEST_SUITE_P(
    Series, ConfidenceGateSeries,
    testing::Values(
        // The first estimates of any input are high (the combs start from
        // silence): they never open the gate.
        GateSeries{"settling estimates do not count", {0.9, 0.9, 0.3, 0.3}, {L, L, L, K}},
        GateSeries{"one estimate above is not enough", {0.0, 0.0, 0.2, 0.1, 0.2, 0.1}, {L, L, L, L, L, L}},
        GateSeries{"exactly the upper threshold is not above", {0, 0, 0.12, 0.12, 0.13, 0.13}, {L, L, L, L, L, K}},
        GateSeries{"four below the lower threshold lose the beat",
                   {0, 0, 0.5, 0.5, 0.04, 0.04, 0.04, 0.04},
                   {L, L, L, K, K, K, K, X}},
        GateSeries{"one estimate back up restarts the count",
                   {0, 0, 0.5, 0.5, 0.04, 0.04, 0.04, 0.06, 0.04, 0.04, 0.04},
                   {L, L, L, K, K, K, K, K, K, K, K}},
        GateSeries{"between the thresholds the gate stays as it is",
                   {0, 0, 0.08, 0.08, 0.5, 0.5, 0.08, 0.08, 0.08, 0.08, 0.08},
                   {L, L, L, L, L, K, K, K, K, K, K}},
        GateSeries{"a lost beat is found again as at the start",
                   {0, 0, 0.5, 0.5, 0, 0, 0, 0, 0.5, 0.5},
                   {L, L, L, K, K, K, K, X, X, K}},
        GateSeries{"a NaN measure is no beat", {0, 0, 0.5, 0.5, NAN, NAN, NAN, NAN}, {L, L, L, K, K, K, K, X}}));

} // namespace
