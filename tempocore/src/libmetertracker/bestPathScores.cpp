/*
 * Finds the best way into each joint state by trying every predecessor, four target states at a
 * time. For each group the transition terms are first gathered into scratch, so that one vector
 * load yields a term for all four states. The predecessor loops then keep a running maximum per
 * lane, and the results are copied out to best.
 */
#include "bestPathScores.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "hotLoop.h"

namespace meterTracker {

namespace {

constexpr unsigned kStatesAtOnce = 4;
typedef double StateLanes __attribute__((vector_size(kStatesAtOnce * sizeof(double))));
typedef long long StateMask __attribute__((vector_size(kStatesAtOnce * sizeof(long long))));

// By reference, so that the wide vectors never cross a call by value.
inline __attribute__((always_inline)) void loadLanes(StateLanes& v, const double* p)
{
    std::memcpy(&v, p, sizeof v);
}

}  // namespace

// Three tables of nC rows with four lanes each: 60 doubles for nC = 5.
unsigned bestPathScratchSize(unsigned nC) { return 3 * nC * kStatesAtOnce; }

METERTRACKER_HOT_LOOP
void bestPathScores(const double* previous, const double* beatT, const double* barT,
                    const double* tatumT, unsigned nC, double* scratch, double* best)
{
    const unsigned nStates = nC * nC * nC;
    double* beatTerms = scratch;
    double* barTerms = scratch + nC * kStatesAtOnce;
    double* tatumTerms = scratch + 2 * nC * kStatesAtOnce;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (unsigned first = 0; first < nStates; first += kStatesAtOnce) {
        for (unsigned lane = 0; lane < kStatesAtOnce; ++lane) {
            // Lanes past the last state repeat it and are dropped.
            const unsigned s = std::min(first + lane, nStates - 1);
            // Splits the state into its three digits in base nC: for nC = 3, state 14 gives sb =
            // 2, sm = 1 and st = 1.
            const unsigned sb = s % nC, sm = (s / nC) % nC, st = s / (nC * nC);
            for (unsigned c = 0; c < nC; ++c) {
                beatTerms[c * kStatesAtOnce + lane] = beatT[c * nC + sb];
                barTerms[c * kStatesAtOnce + lane] = barT[c * nC + sm];
                tatumTerms[c * kStatesAtOnce + lane] = tatumT[c * nC + st];
            }
        }
        StateLanes bestPath = {0, 0, 0, 0};
        StateMask found = {0, 0, 0, 0};
        unsigned r = 0;
        for (unsigned rt = 0; rt < nC; ++rt) {
            StateLanes tatumTerm;
            loadLanes(tatumTerm, tatumTerms + rt * kStatesAtOnce);
            for (unsigned rm = 0; rm < nC; ++rm) {
                StateLanes barTerm;
                loadLanes(barTerm, barTerms + rm * kStatesAtOnce);
                for (unsigned rb = 0; rb < nC; ++rb, ++r) {
                    StateLanes beatTerm;
                    loadLanes(beatTerm, beatTerms + rb * kStatesAtOnce);
                    // The parentheses fix the order of the additions, and with it the rounding.
                    const StateLanes v = previous[r] + ((beatTerm + barTerm) + tatumTerm);
                    const StateMask isNumber = v == v;
                    // The first number wins whatever its value, so the initial 0 cannot beat
                    // negative scores. After that only a strictly larger one does.
                    const StateMask wins = isNumber & (~found | (v > bestPath));
                    bestPath = wins ? v : bestPath;
                    found |= isNumber;
                }
            }
        }
        // With nC = 3 there are 27 states, so the last group writes 24 to 26 and drops its fourth
        // lane.
        for (unsigned lane = 0; lane < kStatesAtOnce && first + lane < nStates; ++lane)
            best[first + lane] = found[lane] ? bestPath[lane] : nan;
    }
}

}  // namespace meterTracker
