#include "syncround.h"

#include <cmath>

long long syncround_grid_beat(double barPhase, int quantum)
{
    if (!std::isfinite(barPhase))
        return 0;
    // A beat tick a little before the bar tick belongs to the new bar.
    return (long long)std::floor(barPhase * quantum + 0.5);
}

long long syncround_next_grid_beat(long long previous, long long barBeat, int quantum)
{
    const long long next = previous + 1;
    const long long q = quantum;
    long long shift = ((barBeat - next) % q + q) % q; // 0 .. q-1
    if (shift > q / 2)
        shift -= q;
    return next + shift;
}
