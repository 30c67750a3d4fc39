#include "onsets.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <random>

#include "fft_and_filter.h"
#include "hotLoop.h"

using LumoMathLibrary::Matrix;

namespace {

const OnsetsRateSetup kRateSetups[] = {
    {44100.0, 1024, 36, 0.1161},
    {32000.0, 1024, 36, 0.16},
    {22050.0, 512, 18, 0.1161},
    {16000.0, 512, 18, 0.16},
    {8000.0, 256, 9, 0.16},
};

// Sixth-order Butterworth low-pass designs (bilinear transform, pre-warped),
// cutoff relative to Nyquist. Searched in this order; the first within 0.01 wins.
struct StoredLowpass {
  double cutoff;
  double b[7];
  double a[7];
};

const StoredLowpass kStoredLowpasses[] = {
    {0.058,
     {4.0866471883391465e-07, 2.4519883130034879e-06, 6.1299707825087202e-06, 8.1732943766782931e-06, 6.1299707825087202e-06, 2.4519883130034879e-06, 4.0866471883391465e-07},
     {1, -5.2961747908143932, 11.724297472117549, -13.883104720860365, 9.2726053341798274, -3.3115809205700764, 0.49398378048946506}},
    {0.1161,
     {1.934821074187553e-05, 0.0001160892644512532, 0.000290223161128133, 0.0003869642148375107, 0.000290223161128133, 0.0001160892644512532, 1.934821074187553e-05},
     {1, -4.592236133523747, 8.918281529847143, -9.353758411594637, 5.578960297450523, -1.791904459442157, 0.2418954627503554}},
    {0.2322,
     {0.00072645972380226697, 0.0043587583428136021, 0.010896895857034005, 0.014529194476045339, 0.010896895857034005, 0.0043587583428136021, 0.00072645972380226697},
     {1, -3.1922097010378452, 4.6434214008181076, -3.8026601013381618, 1.8270821279380969, -0.48410501922900828, 0.054964715172156245}},
    {0.0871,
     {4.0056155436212245e-06, 2.4033693261727347e-05, 6.0084233154318365e-05, 8.0112310872424491e-05, 6.0084233154318365e-05, 2.4033693261727347e-05, 4.0056155436212245e-06},
     {1, -4.9433985133517053, 10.260832024813666, -11.436979626795784, 7.2151237420795802, -2.4412778689789834, 0.34595660162801772}},
    {0.1741,
     {0.000166464006530856, 0.000998784039185136, 0.00249696009796284, 0.00332928013061712, 0.00249696009796284, 0.000998784039185136, 0.000166464006530856},
     {1, -3.8915208382751398, 6.5684842493342881, -6.091744729768652, 3.2555832633541537, -0.94693116260067167, 0.11678291437399577}},
    {0.3483,
     {0.0053256430527219576, 0.031953858316331747, 0.079884645790829364, 0.10651286105443915, 0.079884645790829364, 0.031953858316331747, 0.0053256430527219576},
     {1, -1.8031183349212039, 1.997349873623262, -1.252179051074878, 0.49833052377589609, -0.11043930573550602, 0.010897449706635136}},
    {0.08,
     {2.497222526890372e-06, 1.4983335161342231e-05, 3.7458337903355578e-05, 4.9944450537807442e-05, 3.7458337903355578e-05, 1.4983335161342231e-05, 2.497222526890372e-06},
     {1, -5.0294383514216081, 10.607042183779683, -11.999315816216694, 7.6754745482002011, -2.6310551284739478, 0.37745238637408857}},
    {0.16,
     {0.0001070688974214216, 0.0006424133845285293, 0.001606033461321323, 0.002141377948428431, 0.001606033461321323, 0.0006424133845285293, 0.0001070688974214216},
     {1, -4.061643999213436, 7.099503818750704, -6.785016025397502, 3.723019428891598, -1.108670855343532, 0.1396600417471391}},
    {0.32,
     {0.0035382735778316556, 0.021229641466989933, 0.053074103667474837, 0.070765471556633111, 0.053074103667474837, 0.021229641466989933, 0.0035382735778316556},
     {1, -2.1407559241930527, 2.5005825660754311, -1.6855996074285402, 0.69756292097937034, -0.16177987518017151, 0.01643942872818915}},
    {0.12,
     {2.3133049709735802e-05, 0.0001387982982584148, 0.00034699574564603706, 0.00046266099419471607, 0.00034699574564603706, 0.0001387982982584148, 2.3133049709735802e-05},
     {1, -4.5450474591192931, 8.7463975969436376, -9.0983763198525534, 5.3861730593993231, -1.7181353494690348, 0.23046898727934362}},
    {0.24,
     {0.00085753644500749656, 0.0051452186700449796, 0.012863046675112448, 0.017150728900149931, 0.012863046675112448, 0.0051452186700449796, 0.00085753644500749656},
     {1, -3.0985416733657267, 4.4164369207958512, -3.5565864008231323, 1.6851391370251581, -0.44112400909198035, 0.04955835794030939}},
    {0.48,
     {0.0244107730591374, 0.1464646383548244, 0.36616159588706099, 0.488215461182748, 0.36616159588706099, 0.1464646383548244, 0.0244107730591374},
     {1, -0.23736615265704469, 0.79872321701493909, -0.11298309067979996, 0.11966544686321157, -0.0076129836030621274, 0.0018630388465492606}},
    {0.029,
     {7.5616598252135727e-09, 4.5369958951281436e-08, 1.1342489737820359e-07, 1.5123319650427144e-07, 1.1342489737820359e-07, 4.5369958951281436e-08, 7.5616598252135727e-09},
     {1, -5.6477138457682141, 13.300086408481341, -16.716463968412278, 11.82649879657815, -4.4653601494379451, 0.70295324250517255}},
};

constexpr double kCutoffTolerance = 0.01;
constexpr double kWindowFullTurn = 6.28318530717958;
constexpr double kErbScale = 21.365541873789756;
constexpr double kErbRateOf50Hz = 1.8329474941504185;
constexpr double kTopBandFraction = 0.9;        // of Nyquist
constexpr double kInverseLn101 = 0.21667906533553166;
constexpr double kEnvelopeCutoffHz = 10.0;
constexpr int kImpulseResponseLength = 199;
constexpr unsigned kLowpassStates = 6;
constexpr unsigned kMaxBands = 36;  // the most any supported rate uses
// Band store columns, a few seconds; not a multiple of 512, so that the rows
// of one column fall into different sets of the first-level cache instead of
// evicting each other as the column is written.
constexpr unsigned kMinBandCapacity = 520;
// Consumed input samples the buffer holds before they are dropped.
constexpr std::size_t kDroppedInputMoved = 4096;
constexpr double kRiseShare = 0.9;
// The level's share of an accent, exactly as 1 - 0.9 evaluates (0.09999999999999998).
constexpr double kLevelShare = 1.0 - kRiseShare;
constexpr unsigned kNoiseSeed = 13;
constexpr double kNoiseScale = 1e-5;
constexpr double kTwoToMinus31 = 1.0 / 2147483648.0;
constexpr double kOnsetMinSeparationSeconds = 0.085;
const char kSupportedRatesMessage[] = "Supported sampling rates: 44.1,32,22.05,16,8 kHz.";

// One sample of every band: y = b0 x + z0, z_i = b_{i+1} x + z_{i+1} - a_{i+1} y;
// each line runs over all bands.
inline void stepLowpass(const double* b, const double* a, double* z, const double* x, double* y,
                        unsigned bands)
{
  const unsigned order = kLowpassStates;
  for (unsigned k = 0; k < bands; ++k) y[k] = b[0] * x[k] + z[k];
  for (unsigned i = 0; i + 1 < order; ++i) {
    double* __restrict zi = z + i * bands;
    const double* __restrict next = z + (i + 1) * bands;
    for (unsigned k = 0; k < bands; ++k) zi[k] = b[i + 1] * x[k] + next[k] - a[i + 1] * y[k];
  }
  double* __restrict last = z + (order - 1) * bands;
  for (unsigned k = 0; k < bands; ++k) last[k] = b[order] * x[k] - a[order] * y[k];
}

// The block's samples of every band (columns of `bands` values, replaced by
// the outputs), leaving the state in z.
METERTRACKER_HOT_LOOP
void lowpassColumns(const double* b, const double* a, double* z, double* columns,
                    unsigned length, unsigned bands)
{
  double y[kMaxBands];
  for (unsigned n = 0; n < length; ++n) {
    double* column = columns + static_cast<std::size_t>(n) * bands;
    stepLowpass(b, a, z, column, y, bands);
    std::copy(y, y + bands, column);
  }
}

// The zero-input continuation of every band from a copy of the state z,
// `length` samples into `tail` (sample-major).
METERTRACKER_HOT_LOOP
void lowpassZeroInput(const double* b, const double* a, const double* z, double* tail,
                      unsigned length, unsigned bands)
{
  double zt[kLowpassStates * kMaxBands];
  std::copy(z, z + kLowpassStates * bands, zt);
  const double zero[kMaxBands] = {};
  for (unsigned n = 0; n < length; ++n)
    stepLowpass(b, a, zt, zero, tail + static_cast<std::size_t>(n) * bands, bands);
}

typedef double Quad __attribute__((vector_size(4 * sizeof(double))));

// Sum of w[j] p[j] over n terms (squared weights times powers), in four
// independent partial sums, one per lane, the leftover terms joining the first.
inline __attribute__((always_inline)) double weightedPower(const double* w, const double* p, int n)
{
  Quad sums = {0.0, 0.0, 0.0, 0.0};
  int j = 0;
  for (; j + 4 <= n; j += 4) {
    Quad wj, pj;
    std::memcpy(&wj, w + j, sizeof wj);
    std::memcpy(&pj, p + j, sizeof pj);
    sums += wj * pj;
  }
  double p0 = sums[0];
  for (; j < n; ++j) p0 += w[j] * p[j];
  return (p0 + sums[2]) + (sums[1] + sums[3]);
}

// One frame's band powers from its bin powers, already times 1 / N:
// triangular weights rising from 0 at lo to 1 at the centre and falling to 0
// at hi, applied to the magnitudes and squared after weighting.
METERTRACKER_HOT_LOOP
void framePowers(const double* power, const int* lowBin, const int* centreBin, const int* highBin,
                 const double* squaredWeights, const unsigned* firstWeight, unsigned bands,
                 double* out, std::size_t outStride)
{
  for (unsigned k = 0; k < bands; ++k) {
    const int lo = lowBin[k];
    const int c = centreBin[k];
    const int hi = highBin[k];
    const double* weight = squaredWeights + firstWeight[k];
    const double* bin = power + lo;
    out[k * outStride] = weightedPower(weight, bin, c - lo + 1) +
                         weightedPower(weight + (c - lo + 1), bin + (c - lo + 1), hi - c);
  }
}

double roundHalfUp(double x)
{
  const double down = std::floor(x);
  return x - down < 0.5 ? down : std::ceil(x);
}

// Both choices below go by data that rises and falls at random, so they are
// made without a branch where the processor has the instruction: maxsd
// yields its first operand when it is the greater, else its second, which is
// exactly the expression of the fallback.

// v, or 0 when v is negative (a NaN stays).
double notNegative(double v)
{
#if defined(__SSE2__)
  return _mm_cvtsd_f64(_mm_max_sd(_mm_setzero_pd(), _mm_set_sd(v)));
#else
  return 0.0 > v ? 0.0 : v;
#endif
}

// max(0, d), with a NaN difference counting as no rise.
double rise(double d)
{
#if defined(__SSE2__)
  return _mm_cvtsd_f64(_mm_max_sd(_mm_set_sd(d), _mm_setzero_pd()));
#else
  return d > 0.0 ? d : 0.0;
#endif
}

bool rateIs(double srate, double listed) { return std::fabs(srate - listed) < 0.01; }

}  // namespace

const OnsetsRateSetup* onsetsRateSetup(double srate)
{
  for (const OnsetsRateSetup& setup : kRateSetups)
    if (rateIs(srate, setup.srate)) return &setup;
  return nullptr;
}

namespace {

// The accents of a band's levels; the last level rises towards `successor`.
void accentLevels(double* level, unsigned length, double successor, double riseWeight)
{
  for (unsigned n = 0; n + 1 < length; ++n)
    level[n] = kLevelShare * level[n] + riseWeight * rise(level[n + 1] - level[n]);
  level[length - 1] = kLevelShare * level[length - 1] + riseWeight * rise(successor - level[length - 1]);
}

// The accents of a predicted continuation, whose last sample has no successor.
void accentTail(double* tail, unsigned tailLength, double riseWeight)
{
  for (unsigned n = 0; n + 1 < tailLength; ++n)
    tail[n] = kLevelShare * tail[n] + riseWeight * rise(tail[n + 1] - tail[n]);
  tail[tailLength - 1] = kLevelShare * tail[tailLength - 1];
}

}  // namespace

void accentTransformBand(double* level, unsigned length, double* tail, unsigned tailLength,
                         double k)
{
  const double riseWeight = kRiseShare * k;
  if (length > 0) {
    const double successor = tailLength > 0 ? tail[0] : level[length - 1];
    accentLevels(level, length, successor, riseWeight);
  }
  if (tailLength > 0) accentTail(tail, tailLength, riseWeight);
}

Onsets::Onsets(unsigned srate_)
    : inputBuffer(1, -1.0),
      firstData(false),
      srate(srate_),
      accentHistory(1, -1.0),
      accentSrate(0.0),
      sampleCount(0.0),
      sampleMean(0.0),
      sampleVariance(0.0),
      prevLevels(1, 0.0),
      bandAccents(1, 1),
      bandColumns(1),
      lastAccentSum(0.0),
      havePrevious(false),
      groupDelay(0),
      newData(false),
      bandStart(0),
      tailAccents(1, 1),
      tailStale(false),
      tailRiseWeight(0.0),
      accentStart(0)
{
  reset();
  buildWindow();
}

Onsets::~Onsets() {}

void Onsets::setSrate(unsigned srate_)
{
  srate = srate_;
  reset();
  buildWindow();
}

void Onsets::reset()
{
  accentHistory.assign(1, -1.0);
  accentStart = 0;
  inputBuffer.resize(1);
  inputStart = 0;
  firstData = true;
  bandAccents.resize(1, 1, -1.0);
  bandAccents(0, 0) = -1.0;
  bandColumns = 1;
  sampleCount = 0.0;
  sampleMean = 0.0;
  sampleVariance = 0.0;
  prevLevels.resize(1);
  lastAccentSum = 0.0;
  havePrevious = false;
  groupDelay = 0;
  newData = false;
  const OnsetsRateSetup& setup = requireSupportedRate(srate);
  lowpassState.assign(static_cast<std::size_t>(setup.bands) * kLowpassStates, 0.0);
  bandStart = 0;
  tailAccents.resize(1, 1, 0.0);
  tailStale = false;
}

const OnsetsRateSetup& Onsets::requireSupportedRate(double rate) const
{
  const OnsetsRateSetup* setup = onsetsRateSetup(rate);
  if (setup == nullptr) {
    std::cout << kSupportedRatesMessage << std::endl;
    LUMO_ASSERT( 0 );
  }
  return *setup;
}

void Onsets::buildWindow()
{
  const unsigned n = requireSupportedRate(srate).frameLength;
  window.resize(n);
  for (unsigned i = 0; i < n; ++i)
    window[i] = 0.5 - 0.5 * std::cos(kWindowFullTurn * (i + 1) / (n + 1));
}

void Onsets::addData(const double* samples, const unsigned& n)
{
  if (firstData) {
    inputBuffer.assign(samples, samples + n);
    inputStart = 0;
    firstData = false;
  } else {
    inputBuffer.insert(inputBuffer.end(), samples, samples + n);
  }
  if (n > 0) newData = true;
}

void Onsets::addData(const std::vector<double>& samples)
{
  addData(samples.data(), static_cast<unsigned>(samples.size()));
}

bool Onsets::process()
{
  if (firstData || !newData) return false;
  const OnsetsRateSetup* setup = onsetsRateSetup(srate);
  const std::size_t frameLength = setup ? setup->frameLength : 1024;
  const std::size_t bufferLength = inputBuffer.size() - inputStart;
  if (bufferLength < frameLength) return false;

  // The frame grid stays fixed in absolute sample positions: the samples from the
  // start of the next frame on (the second half of the last frame among them)
  // stay buffered.
  const std::size_t hop = frameLength / 2;
  const std::size_t frames = (bufferLength - frameLength) / hop + 1;
  const std::size_t blockLength = (frames - 1) * hop + frameLength;
  analyseBlock(blockEnv, blockAccent, accentSrate, inputBuffer.data() + inputStart, blockLength,
               srate);
  // The samples of the spent frames are dropped only now and then, so that
  // the carried-over half frame is not copied for every frame.
  inputStart += frames * hop;
  if (inputStart >= kDroppedInputMoved) {
    inputBuffer.erase(inputBuffer.begin(), inputBuffer.begin() + static_cast<std::ptrdiff_t>(inputStart));
    inputStart = 0;
  }

  storeBlock(blockEnv, blockAccent);
  newData = false;
  return true;
}

bool Onsets::meterFFTenvs(Matrix<double>& env, std::vector<double>& accent, double& accentRate,
                          std::vector<double>& signal, double srate_)
{
  const bool hadPrevious =
      analyseBlock(env, accent, accentRate, signal.data(), signal.size(), srate_);
  if (analysedNoise) signal = noiseScratch;
  return hadPrevious;
}

bool Onsets::analyseBlock(Matrix<double>& env, std::vector<double>& accent, double& accentRate,
                          const double* signal, std::size_t length, double srate_)
{
  const bool hadPrevious = havePrevious;
  const OnsetsRateSetup& setup = requireSupportedRate(srate_);
  const unsigned frameLength = setup.frameLength;
  LUMO_ASSERT( length >= frameLength && window.size() == frameLength );
  const unsigned hop = frameLength / 2;
  const unsigned frames = static_cast<unsigned>((length - frameLength) / hop + 1);

  updateStatistics(signal, length);
  analysedNoise = std::sqrt(sampleVariance) == 0.0;
  if (analysedNoise) {
    // Nothing but one constant value since reset: analyse faint noise instead, so
    // the normalisation below never divides by zero.
    std::minstd_rand noise(kNoiseSeed);
    noiseScratch.resize(length);
    for (double& x : noiseScratch)
      x = (-static_cast<double>(noise()) * kTwoToMinus31 - 0.5) * kNoiseScale;
    signal = noiseScratch.data();
    updateStatistics(signal, length);
  }

  const RateTables& tables = tablesFor(srate_);
  bandPowers(env, signal, frames, setup, tables);

  for (unsigned k = 0; k < env.nRows(); ++k) {
    double* row = env[k];
    for (unsigned f = 0; f < frames; ++f) row[f] = std::log(100.0 * row[f] + 1.0) * kInverseLn101;
    // Zero insertion with gain 2 doubles the rate to two accent samples per hop.
    for (unsigned f = frames; f-- > 0;) {
      const double value = row[f];
      row[2 * f] = 2.0 * value;
      row[2 * f + 1] = 0.0;
    }
  }

  accentRate = 2.0 * srate_ / hop;
  lowpassEnvelopes(env, tables);
  accentTransform(env, accent, accentRate);
  return hadPrevious;
}

namespace {

constexpr unsigned kPartialSums = 16;
typedef double Partials __attribute__((vector_size(4 * sizeof(double))));

// The sum of x, and of (x - mean)^2 when `squares`, from kPartialSums
// independent partial sums added pairwise, so that the additions overlap
// instead of waiting on one another.
METERTRACKER_HOT_LOOP
double partialSums(const double* x, std::size_t n, double mean, bool squares)
{
  Partials p[4] = {};
  std::size_t i = 0;
  for (; i + kPartialSums <= n; i += kPartialSums)
    for (unsigned v = 0; v < 4; ++v) {
      Partials d;
      std::memcpy(&d, x + i + 4 * v, sizeof d);
      if (squares) {
        d -= mean;
        d *= d;
      }
      p[v] += d;
    }
  double rest = 0.0;
  for (; i < n; ++i) {
    const double d = squares ? x[i] - mean : x[i];
    rest += squares ? d * d : d;
  }
  const Partials q = (p[0] + p[2]) + (p[1] + p[3]);
  return ((q[0] + q[2]) + (q[1] + q[3])) + rest;
}

}  // namespace

// The block joins the running statistics as a whole: its own mean and sum of
// squared deviations (each from independent partial sums) are merged with the
// running ones. That is the same count, mean and unbiased variance as taking
// the samples one at a time, without a division per sample; only the rounding
// differs, by a few units in the last place.
void Onsets::updateStatistics(const double* x, std::size_t n)
{
  if (n == 0) return;
  const double count = static_cast<double>(n);
  const double blockMean = partialSums(x, n, 0.0, false) / count;
  const double blockSquares = partialSums(x, n, blockMean, true);

  const double c = sampleCount;
  const double total = c + count;
  const double delta = blockMean - sampleMean;
  const double squares =
      (c > 1.0 ? sampleVariance * (c - 1.0) : 0.0) + blockSquares + delta * delta * (c * count / total);
  sampleMean = c == 0.0 ? blockMean : sampleMean + delta * (count / total);
  sampleVariance = total > 1.0 ? squares / (total - 1.0) : 0.0;
  sampleCount = total;
}

void Onsets::bandLayout(std::vector<int>& lowBin, std::vector<int>& centreBin,
                        std::vector<int>& highBin, double srate_) const
{
  const OnsetsRateSetup& setup = requireSupportedRate(srate_);
  const unsigned bands = setup.bands;
  const unsigned frameLength = setup.frameLength;
  // Band k spans edges k .. k + 2 and peaks at edge k + 1: adjacent bands overlap
  // by half.
  const double erbLow = kErbRateOf50Hz;
  const double erbHigh = hz2erb(kTopBandFraction * srate_ * 0.5);
  const double step = (erbHigh - erbLow) / (bands + 1);
  std::vector<double> edges(bands + 2);
  for (unsigned i = 0; i <= bands; ++i) edges[i] = erb2hz(erbLow + i * step);
  edges[bands + 1] = erb2hz(erbHigh);
  lowBin.resize(bands);
  centreBin.resize(bands);
  highBin.resize(bands);
  for (unsigned k = 0; k < bands; ++k) {
    const int c = static_cast<int>(roundHalfUp(edges[k + 1] / srate_ * frameLength));
    const int lo = static_cast<int>(roundHalfUp(edges[k] / srate_ * frameLength));
    const int hi = static_cast<int>(roundHalfUp(edges[k + 2] / srate_ * frameLength));
    centreBin[k] = c;
    highBin[k] = std::max(hi, c + 1);
    lowBin[k] = std::min(lo, c - 1);
  }
}

// Triangular band power of every frame into the first `frames` columns of env.
const Onsets::RateTables& Onsets::tablesFor(double rate)
{
  if (rateTables.srate == rate) return rateTables;
  const OnsetsRateSetup& setup = requireSupportedRate(rate);
  bandLayout(rateTables.lowBin, rateTables.centreBin, rateTables.highBin, rate);
  rateTables.binWeights.clear();
  rateTables.squaredWeights.clear();
  rateTables.firstWeight.clear();
  for (std::size_t k = 0; k < rateTables.centreBin.size(); ++k) {
    const int lo = rateTables.lowBin[k];
    const int c = rateTables.centreBin[k];
    const int hi = rateTables.highBin[k];
    rateTables.firstWeight.push_back(static_cast<unsigned>(rateTables.binWeights.size()));
    for (int j = 0; j <= c - lo; ++j)
      rateTables.binWeights.push_back(static_cast<double>(j) / (c - lo));
    for (int j = 1; j <= hi - c; ++j)
      rateTables.binWeights.push_back(1.0 - static_cast<double>(j) / (hi - c));
  }
  for (double w : rateTables.binWeights) rateTables.squaredWeights.push_back(w * w);
  // The 10 Hz envelope low-pass; its cutoff relative to the accent Nyquist rate is
  // below 1 at every supported rate.
  const unsigned hop = setup.frameLength / 2;
  const double accentRate = 2.0 * rate / hop;
  rateTables.lowpassB.assign(7, 0.0);
  rateTables.lowpassA.assign(7, 0.0);
  butter6stored(rateTables.lowpassB, rateTables.lowpassA, kEnvelopeCutoffHz / (accentRate * 0.5));
  const int peak = grpDelayAverage(rateTables.lowpassB, rateTables.lowpassA, kImpulseResponseLength);
  rateTables.groupDelay = static_cast<unsigned>(
      std::max(0.0, std::trunc(peak + 1.0 - static_cast<double>(setup.frameLength / hop))));
  rateTables.srate = rate;
  return rateTables;
}

void Onsets::bandPowers(Matrix<double>& env, const double* signal, unsigned frames,
                        const OnsetsRateSetup& setup, const RateTables& tables)
{
  const unsigned bands = setup.bands;
  const unsigned frameLength = setup.frameLength;
  const unsigned hop = frameLength / 2;

  const std::vector<int>& lowBin = tables.lowBin;
  const std::vector<int>& centreBin = tables.centreBin;
  const std::vector<int>& highBin = tables.highBin;

  if (env.nRows() == bands && env.nCols() == 2 * frames)
    std::fill(env.begin(), env.end(), 0.0);
  else
    env = Matrix<double>(bands, 2 * frames);
  const double deviation = std::sqrt(sampleVariance);
  // (w |X| / sqrt(N))^2 is taken as w^2 |X|^2 / N, without square roots;
  // the frame lengths are powers of two, so the 1 / N is exact.
  const double inverseLength = 1.0 / frameLength;
  magnitude.resize(frameLength / 2 + 1);
  if (!realFft || realFft->size() != frameLength) realFft = std::make_unique<RealFft>(frameLength);
  for (unsigned f = 0; f < frames; ++f) {
    const double* frame = signal + static_cast<std::size_t>(f) * hop;
    // Multiplying by the reciprocal instead of dividing moves values by at
    // most an ulp.
    const double inverseDeviation = 1.0 / deviation;
    realFft->windowedPowers(frame, sampleMean, window.data(), inverseDeviation, magnitude.data(),
                            inverseLength);
    framePowers(magnitude.data(), lowBin.data(), centreBin.data(), highBin.data(),
                tables.squaredWeights.data(), tables.firstWeight.data(), bands, &env(0, f),
                env.nCols());
  }
}

// 10 Hz low-pass of every band, carrying the filter state from block to block;
// the state's response to zero input predicts each band beyond the block.
void Onsets::lowpassEnvelopes(Matrix<double>& env, const RateTables& tables)
{
  groupDelay = tables.groupDelay;
  const unsigned bands = env.nRows();
  if (tailAccents.nRows() != bands || tailAccents.nCols() != groupDelay)
    tailAccents.resize(bands, groupDelay, 0.0);
  lowpassBands(tables.lowpassB.data(), tables.lowpassA.data(), env);
}

// The low-pass of every band in transposed direct form II, whose state is the
// one the five-argument filter() carries; the bands form the inner loops,
// which vectorise. The sums run in another order than filter()'s, so results
// agree with it to rounding.
void Onsets::lowpassBands(const double* b, const double* a, Matrix<double>& env)
{
  const unsigned bands = env.nRows();
  const unsigned length = env.nCols();
  LUMO_ASSERT( bands <= kMaxBands && lowpassState.size() == std::size_t(bands) * kLowpassStates );
  lowpassScratch.resize(static_cast<std::size_t>(length) * bands);
  double* columns = lowpassScratch.data();  // sample-major
  for (unsigned k = 0; k < bands; ++k) {
    const double* row = env[k];
    for (unsigned n = 0; n < length; ++n) columns[n * bands + k] = row[n];
  }
  double* z = lowpassState.data();
  lowpassColumns(b, a, z, columns, length, bands);
  // Negative outputs become 0 on the way back.
  for (unsigned k = 0; k < bands; ++k) {
    double* row = env[k];
    for (unsigned n = 0; n < length; ++n) row[n] = notNegative(columns[n * bands + k]);
  }
  // The prediction is asked for far less often than a block comes, so it is
  // made when asked for; only its first sample, the last level's successor
  // in the accents, is needed at once (zero input: y = b0 0 + z0).
  nextLevels.resize(bands);
  for (unsigned k = 0; k < bands; ++k) nextLevels[k] = notNegative(b[0] * 0.0 + z[k]);
  tailStale = groupDelay > 0;
}

// The band accents of the prediction from the newest block's state: the
// zero-input low-pass continuation, its negative values as 0, then the accent
// transform, whose last sample has no successor.
void Onsets::predictTail() const
{
  if (!tailStale) return;
  const unsigned bands = tailAccents.nRows();
  lowpassTailScratch.resize(static_cast<std::size_t>(groupDelay) * bands);
  double* tail = lowpassTailScratch.data();
  lowpassZeroInput(rateTables.lowpassB.data(), rateTables.lowpassA.data(), lowpassState.data(),
                   tail, groupDelay, bands);
  for (unsigned k = 0; k < bands; ++k) {
    double* row = tailAccents[k];
    for (unsigned n = 0; n < groupDelay; ++n) row[n] = notNegative(tail[n * bands + k]);
    accentTail(row, groupDelay, tailRiseWeight);
  }
  tailStale = false;
}

// Band accent = a tenth of the level plus the weighted rise towards the next
// sample; the block's last sample rises towards the predicted tail.
void Onsets::accentTransform(Matrix<double>& env, std::vector<double>& accent, double accentRate)
{
  const double k = accentRate * 0.5 / kEnvelopeCutoffHz;
  const unsigned bands = env.nRows();
  const unsigned length = env.nCols();

  // The previous block's last accent was computed from the predicted successor;
  // now the real one is known.
  if (havePrevious) {
    const unsigned newest = bandColumns - 1;
    lastAccentSum = 0.0;
    for (unsigned band = 0; band < bands; ++band) {
      const double p = prevLevels[band];
      const double r = rise(env(band, 0) - p) * k * kRiseShare;
      lastAccentSum = p * kLevelShare + lastAccentSum + r;
      bandAccents(band, newest) = p * kLevelShare + r;
    }
    accentHistory.back() = lastAccentSum;
  }

  prevLevels.resize(bands);
  for (unsigned band = 0; band < bands; ++band) prevLevels[band] = env(band, length - 1);
  havePrevious = true;

  const double riseWeight = kRiseShare * k;
  tailRiseWeight = riseWeight;
  for (unsigned band = 0; band < bands; ++band) {
    double* level = env[band];
    accentLevels(level, length, groupDelay > 0 ? nextLevels[band] : level[length - 1], riseWeight);
  }

  // Band by band onto every sample's sum: each sum still adds the bands in
  // order, and the samples' sums no longer wait on one another.
  accent.assign(length, 0.0);
  double* sums = accent.data();
  for (unsigned band = 0; band < bands; ++band) {
    const double* row = env[band];
    for (unsigned n = 0; n < length; ++n) sums[n] += row[n];
  }
}

void Onsets::storeBlock(const Matrix<double>& env, const std::vector<double>& accent)
{
  if (accentHistory.size() == 1 && accentHistory[0] == -1.0)
    accentHistory = accent;
  else
    accentHistory.insert(accentHistory.end(), accent.begin(), accent.end());

  // The store keeps spare columns, so that a block is copied in place and the
  // whole store moves only when it outgrows them.
  const bool placeholder = bandAccents.nRows() == 1 && bandColumns == 1;
  const unsigned oldColumns = placeholder ? 0 : bandColumns;
  const unsigned needed = oldColumns + env.nCols();
  if (placeholder || bandAccents.nRows() != env.nRows() || needed > bandAccents.nCols()) {
    Matrix<double> grown(env.nRows(), std::max(2 * needed, kMinBandCapacity));
    for (unsigned band = 0; band < env.nRows() && oldColumns > 0; ++band)
      std::copy(bandAccents[band], bandAccents[band] + oldColumns, grown[band]);
    bandAccents = std::move(grown);
  }
  for (unsigned band = 0; band < env.nRows(); ++band)
    std::copy(env[band], env[band] + env.nCols(), bandAccents[band] + oldColumns);
  bandColumns = needed;
}

double Onsets::hz2erb(double f) const { return kErbScale * std::log10(4.368 * f / 1000.0 + 1.0); }

double Onsets::erb2hz(double e) const
{
  return (std::pow(10.0, e / kErbScale) - 1.0) * 1000.0 / 4.368;
}

void Onsets::freqBands(std::vector<double>& edges, double fLow, double fHigh, int n) const
{
  LUMO_ASSERT( n > 0 && edges.size() >= static_cast<std::size_t>(n) + 1 );
  const double erbLow = hz2erb(fLow);
  const double erbHigh = hz2erb(fHigh);
  for (int i = 0; i < n; ++i) edges[i] = erb2hz(erbLow + i * (erbHigh - erbLow) / n);
  edges[n] = erb2hz(erbHigh);
}

void Onsets::butter6stored(std::vector<double>& b, std::vector<double>& a, double cutoff) const
{
  LUMO_ASSERT( b.size() >= 7 && a.size() >= 7 );
  for (const StoredLowpass& design : kStoredLowpasses) {
    if (std::fabs(cutoff - design.cutoff) <= kCutoffTolerance) {
      std::copy(design.b, design.b + 7, b.begin());
      std::copy(design.a, design.a + 7, a.begin());
      return;
    }
  }
  for (unsigned i = 0; i < 7; ++i) b[i] = a[i] = i == 0 ? 1.0 : 0.0;
  std::cout << "Unknown cutoff frequency." << std::endl;
}

int Onsets::grpDelayAverage(const std::vector<double>& b, const std::vector<double>& a,
                            int length) const
{
  if (length <= 0) return 0;
  std::vector<double> impulse(static_cast<std::size_t>(length), 0.0);
  impulse[0] = 1.0;
  std::vector<double> response(impulse.size());
  filter(b, a, impulse, response);
  int peak = 0;
  double best = 0.0;
  for (int i = 0; i < length; ++i)
    if (response[i] > best) {
      best = response[i];
      peak = i;
    }
  return peak;
}

void Onsets::getMeanAndStd(double& mean, double& deviation, std::vector<double>& x)
{
  updateStatistics(x.data(), x.size());
  mean = sampleMean;
  deviation = std::sqrt(sampleVariance);
}

unsigned Onsets::getGroupDelay() const { return groupDelay; }

bool Onsets::getBandEnvs(Matrix<double>& out, unsigned first) const
{
  // Before the first block the store holds only its placeholder.
  if (!havePrevious) return false;
  const unsigned stored = bandColumns;
  const unsigned end = bandStart + stored;
  if (groupDelay >= stored || first >= end || first < bandStart) return false;
  predictTail();

  const unsigned bands = bandAccents.nRows();
  const unsigned columns = end - first;
  if (out.nRows() != bands || out.nCols() != columns) out = Matrix<double>(bands, columns);
  for (unsigned band = 0; band < bands; ++band) {
    const double* storedRow = bandAccents[band];
    const double* tailRow = tailAccents[band];
    double* outRow = out[band];
    for (unsigned k = 0; k < columns; ++k) {
      const unsigned index = first + groupDelay + k;
      outRow[k] = index < end ? storedRow[index - bandStart] : tailRow[index - end];
    }
  }
  return true;
}

bool Onsets::clearBandEnvs(unsigned first, bool alsoAccents)
{
  if (alsoAccents) {
    const std::size_t historyEnd = accentStart + accentHistory.size();
    if (first > accentStart && first < historyEnd) {
      accentHistory.erase(accentHistory.begin(),
                          accentHistory.begin() + static_cast<std::ptrdiff_t>(first - accentStart));
      accentStart = first;
    }
  }

  const unsigned stored = bandColumns;
  const unsigned end = bandStart + stored;
  if (first >= end) return false;
  if (first <= bandStart) return true;
  const unsigned dropped = first - bandStart;
  for (unsigned band = 0; band < bandAccents.nRows(); ++band)
    std::copy(bandAccents[band] + dropped, bandAccents[band] + stored, bandAccents[band]);
  bandColumns = stored - dropped;
  bandStart = first;
  return true;
}

bool Onsets::accentFix(std::vector<double>& out) const
{
  if (!havePrevious) return false;
  const std::size_t total = accentHistory.size();
  if (groupDelay >= total) return false;
  predictTail();
  out.resize(total);
  const std::size_t measured = total - groupDelay;
  for (std::size_t k = 0; k < measured; ++k) out[k] = accentHistory[k + groupDelay];
  for (unsigned l = 0; l < groupDelay; ++l) {
    double sum = 0.0;
    for (unsigned band = 0; band < tailAccents.nRows(); ++band) sum += tailAccents(band, l);
    out[measured + l] = sum;
  }
  return true;
}

bool Onsets::getAccents(std::vector<double>& out, unsigned first) const
{
  if (!accentFix(out) || first < accentStart) return false;
  const std::size_t skipped = first - accentStart;
  if (skipped >= out.size()) return false;
  out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(skipped));
  return true;
}

double Onsets::getAccentSrate() const
{
  return 4.0 * srate / requireSupportedRate(srate).frameLength;
}

bool Onsets::getOnsets(std::vector<double>& times, double scale, double threshold) const
{
  std::vector<double> accents;
  if (!accentFix(accents)) return false;
  std::vector<unsigned> indices;
  detectOnsets(indices, accents, accentSrate, srate, threshold);
  times.resize(indices.size());
  for (std::size_t i = 0; i < indices.size(); ++i)
    times[i] = static_cast<double>(accentStart + indices[i]) / accentSrate * scale;
  return true;
}

void Onsets::detectOnsets(std::vector<unsigned>& onsets, const std::vector<double>& acc,
                          const double& accRate, double srate_, double threshold) const
{
  if (rateIs(srate_, 22050.0) || rateIs(srate_, 16000.0))
    threshold *= 0.5;
  else if (rateIs(srate_, 8000.0))
    threshold /= 3.5;
  else if (!rateIs(srate_, 44100.0) && !rateIs(srate_, 32000.0))
    std::cout << kSupportedRatesMessage << std::endl;

  // Local maxima above the threshold; the ends need only beat their one neighbour.
  onsets.clear();
  const std::size_t length = acc.size();
  for (std::size_t i = 0; i < length; ++i) {
    const bool aboveLeft = i == 0 || acc[i] > acc[i - 1];
    const bool aboveRight = i + 1 == length || acc[i] > acc[i + 1];
    if (acc[i] > threshold && aboveLeft && aboveRight) onsets.push_back(static_cast<unsigned>(i));
  }
  const std::size_t n = onsets.size();
  if (n == 0) return;

  // Height of a peak above the lowest point since the previous peak, lifted by the
  // mean of those lowest points.
  std::vector<double> height(n);
  height[0] = acc[onsets[0]];
  double valleySum = 0.0;
  for (std::size_t i = 1; i < n; ++i) {
    const double valley =
        *std::min_element(acc.begin() + onsets[i - 1], acc.begin() + onsets[i] + 1);
    height[i] = acc[onsets[i]] - valley;
    valleySum += valley;
  }
  if (n > 1) {
    const double valleyMean = valleySum / (n - 1);
    for (std::size_t i = 1; i < n; ++i) height[i] += valleyMean;
  }

  std::vector<unsigned> kept;
  for (std::size_t i = 0; i < n; ++i) {
    bool keep = !(height[i] < threshold);
    for (std::size_t j = i; keep && j-- > 0;) {
      if ((onsets[i] - onsets[j]) / accRate >= kOnsetMinSeparationSeconds) break;
      if (height[j] > height[i]) keep = false;
    }
    for (std::size_t j = i + 1; keep && j < n; ++j) {
      if ((onsets[j] - onsets[i]) / accRate >= kOnsetMinSeparationSeconds) break;
      if (height[j] > height[i]) keep = false;
    }
    if (keep) kept.push_back(onsets[i]);
  }
  onsets = kept;
}
