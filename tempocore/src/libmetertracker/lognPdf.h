#ifndef METERTRACKER_LOGNPDF_H
#define METERTRACKER_LOGNPDF_H

#include <vector>

namespace meterTracker {

// Log-normal density with median myy and shape sigma (standard deviation of
// the natural logarithm), evaluated at every x; out takes the size of x.
void lognPdf(const std::vector<double>& x, const double& myy, const double& sigma,
             std::vector<double>& out);

// The same density for one value.
void lognPdf(const double& x, const double& myy, const double& sigma, double& out);

}  // namespace meterTracker

#endif
