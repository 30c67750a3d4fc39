/*
 * Scores candidate periods against a shorter one by summing nine weighted Gaussian bells, centred
 * on its multiples, into one output value per candidate.
 */
#include "beatGivenTatum.h"

#include <cassert>
#include <cmath>

namespace meterTracker {

namespace {
const double sqrtTwoPi = 2.5066282746310002;
const unsigned nRatios = 9;
const double myys[nRatios] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
}  // namespace

void beatGivenTatum(const std::vector<double>& x, const double& p, const double& q,
                    const std::vector<double>& weights, std::vector<double>& out)
{
    assert(weights.size() >= nRatios);
    double weightSum = 0.0;
    for (unsigned i = 0; i < nRatios; ++i)
        weightSum += weights[i];

    // Zeroed first because every multiple adds its share.
    out.assign(x.size(), 0.0);
    const double spread = q * p;
    for (unsigned i = 0; i < nRatios; ++i) {
        const double scale = weights[i] / weightSum / (q * sqrtTwoPi);
        const double centre = myys[i] * p;
        for (std::size_t j = 0; j < x.size(); ++j) {
            // With p = 0.5 and q = 0.1, x = 1.55 lies one spread of 0.05 above the third centre,
            // 1.5, so that bell contributes exp(-0.5) of its peak.
            const double z = (x[j] - centre) / spread;
            out[j] += scale * std::exp(-0.5 * z * z);
        }
    }
}

}  // namespace meterTracker
