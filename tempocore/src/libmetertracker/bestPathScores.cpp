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

// Groups of kStatesAtOnce states run through the paths together: each group
// keeps its own best, so the groups' chains of comparisons overlap instead of
// each waiting on the one before.
constexpr unsigned kGroupsAtOnce = 4;
constexpr unsigned kStatesPerPass = kStatesAtOnce * kGroupsAtOnce;

unsigned bestPathScratchSize(unsigned nC) { return 3 * nC * kStatesPerPass; }

METERTRACKER_HOT_LOOP
void bestPathScores(const double* previous, const double* beatT, const double* barT,
                    const double* tatumT, unsigned nC, double* scratch, double* best)
{
    const unsigned nStates = nC * nC * nC;
    // Per path index c, the terms of the pass's states, group after group.
    double* beatTerms = scratch;
    double* barTerms = scratch + nC * kStatesPerPass;
    double* tatumTerms = scratch + 2 * nC * kStatesPerPass;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (unsigned first = 0; first < nStates; first += kStatesPerPass) {
        for (unsigned lane = 0; lane < kStatesPerPass; ++lane) {
            // Lanes past the last state repeat it and are dropped.
            const unsigned s = std::min(first + lane, nStates - 1);
            const unsigned sb = s % nC, sm = (s / nC) % nC, st = s / (nC * nC);
            for (unsigned c = 0; c < nC; ++c) {
                beatTerms[c * kStatesPerPass + lane] = beatT[c * nC + sb];
                barTerms[c * kStatesPerPass + lane] = barT[c * nC + sm];
                tatumTerms[c * kStatesPerPass + lane] = tatumT[c * nC + st];
            }
        }
        StateLanes bestPath[kGroupsAtOnce] = {};
        StateMask found[kGroupsAtOnce] = {};
        unsigned r = 0;
        for (unsigned rt = 0; rt < nC; ++rt) {
            for (unsigned rm = 0; rm < nC; ++rm) {
                for (unsigned rb = 0; rb < nC; ++rb, ++r) {
                    for (unsigned g = 0; g < kGroupsAtOnce; ++g) {
                        StateLanes tatumTerm, barTerm, beatTerm;
                        loadLanes(tatumTerm, tatumTerms + rt * kStatesPerPass + g * kStatesAtOnce);
                        loadLanes(barTerm, barTerms + rm * kStatesPerPass + g * kStatesAtOnce);
                        loadLanes(beatTerm, beatTerms + rb * kStatesPerPass + g * kStatesAtOnce);
                        const StateLanes v = previous[r] + ((beatTerm + barTerm) + tatumTerm);
                        const StateMask isNumber = v == v;
                        const StateMask wins = isNumber & (~found[g] | (v > bestPath[g]));
                        bestPath[g] = wins ? v : bestPath[g];
                        found[g] |= isNumber;
                    }
                }
            }
        }
        for (unsigned lane = 0; lane < kStatesPerPass && first + lane < nStates; ++lane) {
            const unsigned g = lane / kStatesAtOnce, q = lane % kStatesAtOnce;
            best[first + lane] = found[g][q] ? bestPath[g][q] : nan;
        }
    }
}

}  // namespace meterTracker
