#ifndef METERTRACKER_METERLOGTRANSLIKES_H
#define METERTRACKER_METERLOGTRANSLIKES_H

#include <vector>

#include "Matrix.h"

namespace meterTracker {

// Log-likelihood of moving from period prev[i] to period cur[j]: a Gaussian
// in log10 of the period ratio with deviation sigma, without its normaliser.
// out becomes prev.size() x cur.size().
void meterLogTransLikes(const std::vector<double>& prev, const std::vector<double>& cur,
                        const double& sigma, LumoMathLibrary::Matrix<double>& out);

}  // namespace meterTracker

#endif
