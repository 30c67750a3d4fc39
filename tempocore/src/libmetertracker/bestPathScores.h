// The maximisation step of the joint period model's recursion.
#ifndef METERTRACKER_BESTPATHSCORES_H
#define METERTRACKER_BESTPATHSCORES_H

namespace meterTracker {

// Size of the scratch bestPathScores needs for nC candidates per level.
unsigned bestPathScratchSize(unsigned nC);

// For every joint state s = t nC^2 + m nC + b, the best path score into it:
// the largest of previous[r] + ((beatT(rb, sb) + barT(rm, sm)) + tatumT(rt, st))
// over r = rt nC^2 + rm nC + rb in increasing order, not-a-number never
// winning (not-a-number when every path is). Several states run side by side,
// one per vector lane, each over the paths in the same order and with the
// same sums. The tables are nC x nC, row-major; best receives nC^3 values.
void bestPathScores(const double* previous, const double* beatT, const double* barT,
                    const double* tatumT, unsigned nC, double* scratch, double* best);

}  // namespace meterTracker

#endif
