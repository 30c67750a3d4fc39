#ifndef METERTRACKER_SOLVEPATTPHASE_H
#define METERTRACKER_SOLVEPATTPHASE_H

#include <vector>

#include "Matrix.h"

namespace meterTracker {

// Bar phase salience: S holds one bar period of resonator output, one row
// per accent sample and one column per band group (lowest bands first).
// Each row is scored as a bar start against two accent templates over the
// quarter positions of the bar; out gets one score per row. Returns the first
// row of the highest score.
unsigned solvePattPhase(const LumoMathLibrary::Matrix<double>& S, std::vector<double>& out);

}  // namespace meterTracker

#endif
