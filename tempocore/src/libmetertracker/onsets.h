// Front end of the meter tracker: mono audio -> band envelopes on the ERB-rate
// scale -> band accents (how strongly each band's level rises), kept for the
// tracker, which pulls them in blocks.
#ifndef METERTRACKER_ONSETS_H
#define METERTRACKER_ONSETS_H

#include <memory>
#include <vector>

#include "Matrix.h"
#include "fft_and_filter.h"

// Rate-dependent constants of the front end.
struct OnsetsRateSetup {
  double srate;           // Hz
  unsigned frameLength;   // FFT frame, audio samples; the hop is half of it
  unsigned bands;         // ERB bands
  double lowpassCutoff;   // stored envelope low-pass design, relative to Nyquist
};

// The setup whose rate lies within 0.01 Hz of `srate`, or null when the rate is
// not supported.
const OnsetsRateSetup* onsetsRateSetup(double srate);

// Accent transform of one band's low-passed envelope, in place and in increasing
// sample order: each sample becomes 0.1 of its level plus 0.9 * k times its rise
// towards the next sample (falls count as 0). The last sample rises towards
// tail[0]; the tail itself is transformed likewise, its last sample having no
// successor. k is the accent Nyquist frequency over the 10 Hz envelope cutoff.
void accentTransformBand(double* level, unsigned length, double* tail, unsigned tailLength,
                         double k);

class Onsets {
public:
  explicit Onsets(unsigned srate);
  virtual ~Onsets();

  void setSrate(unsigned srate);
  // Forgets all audio and accents; absolute accent indices start again at 0.
  void reset();

  void addData(const double* samples, const unsigned& n);
  void addData(const std::vector<double>& samples);

  // Consumes the whole frames buffered so far and stores one block of band
  // accents. True if a block was produced.
  bool process();

  // One block: `signal` (overwritten when silent) -> `env`, bands x 2 * frames
  // band accents; `accent` their sum over bands. Returns whether a block had been
  // processed before.
  bool meterFFTenvs(LumoMathLibrary::Matrix<double>& env, std::vector<double>& accent,
                    double& accentRate, std::vector<double>& signal, double srate);

  double hz2erb(double f) const;
  double erb2hz(double e) const;
  // n + 1 band edges evenly spaced on the ERB-rate scale; `edges` must hold n + 1.
  void freqBands(std::vector<double>& edges, double fLow, double fHigh, int n) const;
  // Stored sixth-order Butterworth low-pass designs; b and a must hold 7 entries.
  void butter6stored(std::vector<double>& b, std::vector<double>& a, double cutoff) const;
  // Index of the peak of the filter's impulse response over `length` samples.
  int grpDelayAverage(const std::vector<double>& b, const std::vector<double>& a,
                      int length) const;
  // Lowest, centre and highest FFT bin of every band's triangular weighting.
  void bandLayout(std::vector<int>& lowBin, std::vector<int>& centreBin,
                  std::vector<int>& highBin, double srate) const;
  // Feeds x into the running signal statistics; returns their mean and deviation.
  void getMeanAndStd(double& mean, double& std, std::vector<double>& x);

  // Group delay of the envelope low-pass, accent samples (0 before the first block).
  unsigned getGroupDelay() const;
  // Group-delay compensated band accents from absolute accent index `first` to the
  // newest one; the last getGroupDelay() columns are predicted.
  bool getBandEnvs(LumoMathLibrary::Matrix<double>& out, unsigned first) const;
  // Drops the stored band accents before absolute index `first` (and the summed
  // accents before it when `alsoAccents`).
  bool clearBandEnvs(unsigned first, bool alsoAccents);

  // Offline queries on the summed accent. Indices and times are absolute (counted
  // from reset) even after clearBandEnvs has trimmed the history.
  bool accentFix(std::vector<double>& out) const;
  bool getAccents(std::vector<double>& out, unsigned first) const;
  double getAccentSrate() const;
  bool getOnsets(std::vector<double>& times, double scale, double threshold) const;
  void detectOnsets(std::vector<unsigned>& onsets, const std::vector<double>& acc,
                    const double& accRate, double srate, double threshold) const;

  // Absolute accent index one past the newest stored band accent.
  unsigned getBandEnd() const { return bandStart + bandColumns; }

  // Absolute accent index of the first value the summed-accent history still holds.
  unsigned getAccentStart() const { return accentStart; }

private:
  // What the envelope stage derives from the rate alone, built once per rate.
  struct RateTables {
    double srate = -1.0;
    std::vector<int> lowBin, centreBin, highBin;
    std::vector<double> binWeights;       // triangle weights of bins lo..hi, band by band
    std::vector<double> squaredWeights;   // their squares, applied to bin powers
    std::vector<unsigned> firstWeight;    // where each band's weights start
    std::vector<double> lowpassB, lowpassA;
    unsigned groupDelay = 0;
  };
  const RateTables& tablesFor(double rate);

  void buildWindow();
  const OnsetsRateSetup& requireSupportedRate(double rate) const;
  // meterFFTenvs on `length` samples from `signal`, which are left as they
  // are: a silent block's noise goes to noiseScratch (analysedNoise).
  bool analyseBlock(LumoMathLibrary::Matrix<double>& env, std::vector<double>& accent,
                    double& accentRate, const double* signal, std::size_t length, double srate);
  void updateStatistics(const double* signal, std::size_t length);
  void bandPowers(LumoMathLibrary::Matrix<double>& env, const double* signal,
                  unsigned frames, const OnsetsRateSetup& setup, const RateTables& tables);
  void lowpassEnvelopes(LumoMathLibrary::Matrix<double>& env, const RateTables& tables);
  void lowpassBands(const double* b, const double* a, LumoMathLibrary::Matrix<double>& env);
  void predictTail() const;
  void accentTransform(LumoMathLibrary::Matrix<double>& env, std::vector<double>& accent,
                       double accentRate);
  void storeBlock(const LumoMathLibrary::Matrix<double>& env, const std::vector<double>& accent);

  std::vector<double> inputBuffer;    // from inputStart on, the samples not yet consumed
  std::size_t inputStart = 0;         // where the next frame starts in inputBuffer
  bool firstData;                     // the buffer is void; the next addData replaces it
  unsigned srate;                     // Hz
  std::vector<double> accentHistory;  // summed accent since reset, -1 placeholder
  double accentSrate;                 // Hz
  std::vector<double> lowpassState;   // envelope low-pass state i of band k at [i * bands + k]
  double sampleCount;
  double sampleMean;
  double sampleVariance;              // unbiased
  std::vector<double> prevLevels;     // last low-passed level per band, previous block
  LumoMathLibrary::Matrix<double> bandAccents;  // bands x capacity, -1 placeholder
  unsigned bandColumns;               // columns of bandAccents in use
  double lastAccentSum;               // corrected summed accent of the previous block's end
  bool havePrevious;
  unsigned groupDelay;                // accent samples
  bool newData;
  unsigned bandStart;                 // absolute index of bandAccents column 0
  // bands x groupDelay, the predicted continuation; made from the newest
  // block's low-pass state when first asked for (stale until then).
  mutable LumoMathLibrary::Matrix<double> tailAccents;
  mutable bool tailStale;
  mutable std::vector<double> lowpassTailScratch;
  double tailRiseWeight;              // the accent transform's rise weight for the prediction
  std::vector<double> nextLevels;     // per band, the prediction's first low-passed level
  std::vector<double> window;         // analysis window, one frame long
  unsigned accentStart;               // absolute index of accentHistory[0]
  RateTables rateTables;
  std::unique_ptr<RealFft> realFft;   // built for the frame length in use
  std::vector<double> magnitude;      // spectral powers of one frame, over N
  std::vector<double> lowpassScratch;  // one block's levels, sample-major
  LumoMathLibrary::Matrix<double> blockEnv;  // one block's band accents, reused
  std::vector<double> blockAccent;             // one block's summed accent, reused
  std::vector<double> noiseScratch;   // the faint noise analysed instead of a silent block
  bool analysedNoise = false;
};

#endif
