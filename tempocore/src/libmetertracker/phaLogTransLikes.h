#ifndef METERTRACKER_PHALOGTRANSLIKES_H
#define METERTRACKER_PHALOGTRANSLIKES_H

#include <vector>

#include "Matrix.h"

namespace meterTracker {

// Density of moving from pulse time prev[i] to pulse time cur[j] (seconds):
// a Gaussian with deviation sigma over their distance wrapped to one period
// and expressed as a fraction of it. out becomes prev.size() x cur.size().
// The values are densities, not logarithms.
void phaLogTransLikes(const std::vector<double>& prev, const double& period,
                      const std::vector<double>& cur, const double& sigma,
                      LumoMathLibrary::Matrix<double>& out);

}  // namespace meterTracker

#endif
