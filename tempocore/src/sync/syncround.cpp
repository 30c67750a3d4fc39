#include "syncround.h"

#include <cmath>

long long syncround_grid_beat(long long bars, int beatInBar, int quantum)
{
    // A bar the grid shortened leaves the beats it lacks out at its end, a
    // lengthened one holds its last beat: the count stays on the bar's beats
    // and the next bar starts on a whole bar of the quantum.
    const int inBar = beatInBar < 0 ? 0 : beatInBar >= quantum ? quantum - 1 : beatInBar;
    return bars * quantum + inBar;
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
