#include "peakPickHeight.h"

#include <algorithm>

namespace meterTracker {

namespace {
// Sort record: the key comes first so that compare() can read it.
struct Peak {
    // Negated so that the ascending sort puts the highest peak first.
    double negatedHeight;
    unsigned position;
};
}  // namespace

int compare(const void* a, const void* b)
{
    const double keyA = *static_cast<const double*>(a);
    const double keyB = *static_cast<const double*>(b);
    if (keyA > keyB)
        return 1;
    if (keyA < keyB)
        return -1;
    return 0;
}

bool peakPickHeight(const std::vector<double>& x, const unsigned& n,
                    std::vector<unsigned>& peaks)
{
    if (n == 0)
        return false;
    const unsigned length = static_cast<unsigned>(x.size());
    peaks.assign(n, length);

    // Every value is written as a candidate and kept only when it is a peak,
    // without a branch on the data, which rises and falls at random.
    std::vector<Peak> found(length);
    std::size_t kept = 0;
    for (unsigned i = 0; i < length; ++i) {
        const bool aboveRight = i + 1 == length || x[i] > x[i + 1];
        const bool aboveLeft = i == 0 || x[i] > x[i - 1];
        found[kept] = {-x[i], i};
        kept += aboveRight & aboveLeft;
    }
    if (kept == 0)
        return false;
    found.resize(kept);

    // Only the n highest are wanted, equal heights in positional order. A peak
    // is above a neighbour, so no height is a NaN (but that of a lone value,
    // which is sorted alone), and height then position orders the peaks
    // strictly: the first n are those a stable sort by height puts first.
    const std::size_t count = std::min<std::size_t>(found.size(), n);
    std::partial_sort(found.begin(), found.begin() + count, found.end(),
                      [](const Peak& a, const Peak& b) {
                          const int byHeight = compare(&a.negatedHeight, &b.negatedHeight);
                          return byHeight != 0 ? byHeight < 0 : a.position < b.position;
                      });
    for (std::size_t i = 0; i < count; ++i)
        peaks[i] = found[i].position;
    return true;
}

}  // namespace meterTracker
