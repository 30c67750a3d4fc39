#ifndef METERTRACKER_PEAKPICKHEIGHT_H
#define METERTRACKER_PEAKPICKHEIGHT_H

#include <vector>

namespace meterTracker {

// Positions of the n highest strict local maxima of x, highest first. Unused
// entries hold x.size(), the no-peak marker. Returns false (peaks untouched)
// when n is 0, and false with only markers when x has no local maximum.
bool peakPickHeight(const std::vector<double>& x, const unsigned& n,
                    std::vector<unsigned>& peaks);

// Ascending comparator for records whose first member is a double key.
int compare(const void* a, const void* b);

}  // namespace meterTracker

#endif
