/*
 * Computes the log-normal density from the log of each value's ratio to the median, singly or over
 * a vector.
 */
#include "lognPdf.h"

#include <cmath>

namespace meterTracker {

namespace {
const double sqrtTwoPi = 2.5066282746310002;
}

void lognPdf(const double& x, const double& myy, const double& sigma, double& out)
{
    // x must be above zero: at 0 the exponential and the divisor both vanish, giving NaN.
    const double logRatio = std::log(x / myy);
    out = std::exp(-(logRatio * logRatio) / (2.0 * sigma * sigma)) / (x * sigma * sqrtTwoPi);
}

void lognPdf(const std::vector<double>& x, const double& myy, const double& sigma,
             std::vector<double>& out)
{
    out.resize(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        lognPdf(x[i], myy, sigma, out[i]);
}

}  // namespace meterTracker
