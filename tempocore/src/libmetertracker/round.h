#ifndef METERTRACKER_ROUND_H
#define METERTRACKER_ROUND_H

namespace meterTracker {

// Nearest integer with halves rounded up; meant for non-negative arguments.
unsigned round(double x);

}  // namespace meterTracker

#endif
