/*
 * Scores each step from a prev to a cur value as a Gaussian log-likelihood of their log10 ratio,
 * leaving out the normalising constant.
 */
#include "meterLogTransLikes.h"

#include <cmath>

namespace meterTracker {

void meterLogTransLikes(const std::vector<double>& prev, const std::vector<double>& cur,
                        const double& sigma, LumoMathLibrary::Matrix<double>& out)
{
    const unsigned rows = static_cast<unsigned>(prev.size());
    const unsigned cols = static_cast<unsigned>(cur.size());
    if (out.nRows() != rows || out.nCols() != cols)
        out.resize(rows, cols, 0.0);
    for (unsigned i = 0; i < rows; ++i)
        for (unsigned j = 0; j < cols; ++j) {
            // Equal values score 0; with sigma 0.1, going from 100 to 1000 gives z = 10 and a
            // score of -50.
            const double z = std::log10(cur[j] / prev[i]) / sigma;
            out(i, j) = -0.5 * (z * z);
        }
}

}  // namespace meterTracker
