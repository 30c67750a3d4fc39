/*
 * Reduces each row to one band-weighted sum, then tries every row as the bar start by reading sums
 * and lowest band at quarter-bar distances.
 */
#include "solvePattPhase.h"

#include <algorithm>

#include "round.h"

namespace meterTracker {

unsigned solvePattPhase(const LumoMathLibrary::Matrix<double>& S, std::vector<double>& out)
{
    const unsigned N = S.nRows();
    const unsigned C = S.nCols();
    unsigned offset[4];
    for (unsigned i = 0; i < 4; ++i)
        offset[i] = meterTracker::round(i * N * 0.25);

    // Band-weighted sum per row: the higher band groups weigh more here.
    std::vector<double> weighted(N, 0.0);
    for (unsigned n = 0; n < N; ++n)
        for (unsigned k = 0; k < C; ++k)
            weighted[n] += (k + 1) * S(n, k);
    // Sum of the weights 1..C (10 for C = 4), which lifts a lone lowest-band value to the scale of
    // a weighted row.
    const double W = C * (C + 1) / 2.0;

    out.resize(N);
    unsigned best = 0;
    for (unsigned n = 0; n < N; ++n) {
        // The bar is cyclic: with N = 8, row 7 has its next quarter at (7 + 2) % 8 = 1.
        const unsigned n1 = (n + offset[1]) % N;
        const unsigned n2 = (n + offset[2]) % N;
        const unsigned n3 = (n + offset[3]) % N;
        const double a = 2.1 * (weighted[n1] + weighted[n3] + 0.4738 * W * S(n3, 0) +
                                1.1665 * W * S(n, 0));
        const double b = 3.0314 * weighted[n2] + 0.8123 * weighted[n3] + 0.19 * W * S(n3, 0) +
                         2.1496 * W * S(n, 0);
        out[n] = std::max(a, b);
        if (out[n] > out[best])
            best = n;
    }
    // Also 0 when S has no rows; out is then empty.
    return best;
}

}  // namespace meterTracker
