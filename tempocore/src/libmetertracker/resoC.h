// Bank of feedback comb filters, one per candidate period: a comb whose delay
// matches the period of the accent pattern resonates, and its output energy rises.
#ifndef METERTRACKER_RESOC_H
#define METERTRACKER_RESOC_H

#include <vector>

#include "Matrix.h"

namespace meterTracker {

class Resonators {
public:
  // Only outputHop 0 (one summary output per call) is supported.
  Resonators(const std::vector<unsigned>& periods, const std::vector<double>& gains,
             const double& leak, const int& outputHop);
  virtual ~Resonators();

  // Runs every comb over x, continuing from the stored state. out becomes
  // 1 x numResonators with each comb's output energy in this block (leaky sum of
  // squares restarting at the block start); energy[0] the same for the input.
  void process(const std::vector<double>& x, std::vector<double>& energy,
               LumoMathLibrary::Matrix<double>& out);

  // Row j (maxPeriod doubles) holds gains[j] times comb j's last periods[j]
  // outputs, oldest first. Must not be read while process() runs.
  double* getState();
  const double* getState() const;
  // Back to silence before the first sample.
  void reset();
  // New feedback gains and leak (a new half time); the combs keep their past
  // outputs, so each state row is rescaled by new gain / old gain.
  void changeGains(const std::vector<double>& newGains, double newLeak);

  // Set at construction; changeGains changes gains and leak.
  unsigned numResonators;
  unsigned maxPeriod;  // longest delay, the length of a state row
  std::vector<unsigned> periods;
  std::vector<double> gains;
  double leak;
  int outputHop;

private:
  std::vector<double> state;  // numResonators x maxPeriod delay lines
};

// The comb kernel behind Resonators::process. Each state row is a circular delay
// line that is rotated back to position 0 after the block. Supports outputHop 0,
// outputCount 1 and mode 0: out receives one energy per comb, energyOut[0] the
// input's energy.
void realResonators(double* out, double* state, double* energyOut, double* periods,
                    double* gains, int numResonators, int maxPeriod, double* input, int length,
                    double leak, int outputHop, int outputCount, int mode);

}  // namespace meterTracker

#endif
