#ifndef METERTRACKER_BEATGIVENTATUM_H
#define METERTRACKER_BEATGIVENTATUM_H

#include <vector>

namespace meterTracker {

// Likelihood of each longer period x[j] given a shorter period p: a mixture
// of Gaussians at the integer multiples 1..9 of p, each with standard
// deviation q * p and weighted by weights (normalised to sum 1; at least 9
// entries). The normaliser is q * sqrt(2 pi), without the factor p, so the
// values compare across different p.
void beatGivenTatum(const std::vector<double>& x, const double& p, const double& q,
                    const std::vector<double>& weights, std::vector<double>& out);

}  // namespace meterTracker

#endif
