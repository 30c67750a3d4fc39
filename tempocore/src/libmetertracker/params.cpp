/*
 * Turns an audio rate into the tracker's working numbers: the constructor sets the fixed priors
 * and weights, and a shared derivation step fills in whatever depends on rate or half time. The
 * band count comes from the front end's own rate table and is looked up first, so an unsupported
 * rate is caught before anything is computed from it.
 */
#include "params.h"

#include <cmath>
#include <cstdio>

#include "MatrixBase.h"
#include "onsets.h"
#include "round.h"

namespace meterTracker {

namespace {

constexpr double kDefaultHalfTimeSeconds = 3.0;
constexpr double kLn2 = 0.6931471805599453;
constexpr double kDoubleEpsilon = 2.220446049250313e-16;
constexpr double kLongestPeriodSeconds = 4.0;

// Refuses a rate the front end cannot analyse before anything is derived from it.
unsigned bandsAt(unsigned srate)
{
  const OnsetsRateSetup* setup = onsetsRateSetup(srate);
  if (setup == nullptr) {
    std::printf("Supported sampling rates: 44.1,32,22.05,16,8 kHz.\n");
    // Flushed first so the message is not left in the stdio buffer if the assertion ends the
    // program.
    std::fflush(stdout);
  }
  LUMO_ASSERT( onsetsRateSetup( srate ) != nullptr );
  return setup->bands;
}

}  // namespace

Params::Params(const unsigned& srate)
    : accentSrate(172.265625),
      frameSize(1024),
      frameHop(512),
      accentsPerHop(2),
      nBands(36),
      bandsPerGroup(9),
      halfTimeSamples(516.796875),
      nPeriods(0),
      leak(0.0),
      outputHop(0.0),
      beatMyy(0.55),
      beatSigma(0.28),
      barMyy(2.1),
      barSigma(0.26),
      tatumMyy(0.18),
      tatumSigma(0.39),
      ratioSigma(0.3),
      ratioWeights{0.9020073524848866, 1.0, 0.7302768106235606, 1.1438508100093516,
                   0.443270652313484, 0.8863431230976493, 0.43706546371614174,
                   0.796691092092133, 0.6586692681470597},
      nCandidates(5),
      periodTransSigmas{0.1, 0.1, 0.1},
      nPhaseCandidates(15),
      phaseSigma(0.1),
      beatScoreWeight(1),
      barScoreWeight(1),
      tatumScoreWeight(3),
      beatPriorExp(0.31),
      barPriorExp(0.29),
      tatumPriorExp(0.16),
      logFloor(1e-60),
      srate(srate)
{
  // The rate-dependent initial values above are the 44.1 kHz ones; this line and derive() replace
  // them for the actual rate.
  nBands = bandsAt(srate);
  derive(kDefaultHalfTimeSeconds);
}

Params::~Params() {}

void Params::setSrate(const unsigned& newSrate)
{
  nBands = bandsAt(newSrate);
  srate = newSrate;
  derive(kDefaultHalfTimeSeconds);
}

double Params::changeHalfTime(double seconds)
{
  // Rate, hop and delays come out as before; only the half time, gains and leak change.
  derive(seconds);
  return leak;
}

void Params::derive(double halfTimeSeconds)
{
  // Smallest power of two covering 10 ms: 44100 Hz gives 441, hence 512, and an accent rate of 2 *
  // 44100 / 512 = 172.27 Hz.
  frameHop = static_cast<unsigned>(std::pow(2.0, std::ceil(std::log(0.01 * srate) / kLn2)));
  accentSrate = accentsPerHop * srate / frameHop;
  frameSize = 2 * frameHop;
  halfTimeSamples = halfTimeSeconds * accentSrate;

  nPeriods = round(kLongestPeriodSeconds * accentSrate);
  periods.resize(nPeriods);
  gains.resize(nPeriods);
  noiseGains.resize(nPeriods);
  for (unsigned k = 0; k < nPeriods; ++k) {
    periods[k] = k + 1;
    // A comb feeds back once per period, so the longer delay needs the smaller gain for all to
    // halve in the same time: with a half time of 516.8 samples, delay 689 gets about 0.40.
    const double g = std::pow(0.5, periods[k] / halfTimeSamples);
    gains[k] = g;
    // A very long half time can round g to 1, where the ratio would be 0 / 0.
    noiseGains[k] = std::fabs(g - 1.0) < kDoubleEpsilon ? 2.0 : (1.0 - g) * (1.0 - g) / (1.0 - g * g);
  }
  leak = std::pow(0.5, 1.0 / halfTimeSamples);
}

}  // namespace meterTracker
