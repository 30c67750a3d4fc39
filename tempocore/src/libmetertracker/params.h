// Every number the meter tracker works with, derived from the audio sample rate.
#ifndef METERTRACKER_PARAMS_H
#define METERTRACKER_PARAMS_H

#include <vector>

namespace meterTracker {

class Params {
public:
  // Stops the program with a clear message when the front end cannot analyse
  // audio at `srate` (44100, 32000, 22050, 16000 and 8000 Hz are supported).
  explicit Params(const unsigned& srate);
  Params(const Params& other) = default;
  Params& operator=(const Params& other) = default;
  virtual ~Params();

  // New rate with the default half time of 3 seconds.
  void setSrate(const unsigned& srate);
  // Rebuilds the resonator layout for a new half time; returns the new leak.
  double changeHalfTime(double seconds);

  double accentSrate;        // Hz, accent samples per second
  unsigned frameSize;        // audio samples per front-end frame
  unsigned frameHop;         // audio samples per front-end hop
  unsigned accentsPerHop;    // accent samples per hop
  unsigned nBands;           // bands the front end delivers at this rate
  unsigned bandsPerGroup;    // adjacent bands summed into one resonator bank's input
  double halfTimeSamples;    // resonator half time, accent samples
  std::vector<unsigned> periods;  // comb delays 1 .. 4 s, accent samples
  unsigned nPeriods;
  std::vector<double> gains;       // comb feedback gain per delay
  std::vector<double> noiseGains;  // comb output/input power ratio for white noise
  double leak;               // per-sample decay of the power integrators
  double outputHop;          // 0: one resonator output per call
  double beatMyy;            // beat prior median, s
  double beatSigma;          // std of ln(beat period)
  double barMyy;             // bar prior median, s
  double barSigma;
  double tatumMyy;           // tatum prior median, s
  double tatumSigma;
  double ratioSigma;         // relative std of each period-ratio component
  std::vector<double> ratioWeights;  // weights of the period ratios 1 .. 9
  unsigned nCandidates;      // period candidates per level and estimate
  std::vector<double> periodTransSigmas;  // std of log10 period change: beat, bar, tatum
  unsigned nPhaseCandidates; // phase candidates per level and estimate
  double phaseSigma;         // std of the phase change, fraction of the period
  unsigned beatScoreWeight;
  unsigned barScoreWeight;
  unsigned tatumScoreWeight;
  double beatPriorExp;
  double barPriorExp;
  double tatumPriorExp;
  double logFloor;           // added before every logarithm of a likelihood
  double srate;              // Hz, the rate this set was derived from

private:
  void derive(double halfTimeSeconds);
};

}  // namespace meterTracker

#endif
