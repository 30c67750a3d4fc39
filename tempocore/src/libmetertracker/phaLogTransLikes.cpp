/*
 * Fills a matrix with one Gaussian density per pair of previous and current times, resizing it
 * only when its shape differs.
 */
#include "phaLogTransLikes.h"

#include <cmath>

namespace meterTracker {

namespace {
const double sqrtTwoPi = 2.5066282746310002;
}

void phaLogTransLikes(const std::vector<double>& prev, const double& period,
                      const std::vector<double>& cur, const double& sigma,
                      LumoMathLibrary::Matrix<double>& out)
{
    const unsigned rows = static_cast<unsigned>(prev.size());
    const unsigned cols = static_cast<unsigned>(cur.size());
    if (out.nRows() != rows || out.nCols() != cols)
        out.resize(rows, cols, 0.0);
    const double halfPeriod = period / 2.0;
    for (unsigned i = 0; i < rows; ++i)
        for (unsigned j = 0; j < cols; ++j) {
            // For a positive period this lands in [-period/2, period/2): with period 0.5, a
            // distance of 0.6 becomes fmod(0.85, 0.5) - 0.25 = 0.1, so whole periods drop out.
            const double wrapped =
                std::fmod(halfPeriod + std::fabs(cur[j] - prev[i]), period) - halfPeriod;
            const double z = (wrapped / period) / sigma;
            out(i, j) = std::exp(-0.5 * (z * z)) / (sigma * sqrtTwoPi);
        }
}

}  // namespace meterTracker
