#include "resoC.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace meterTracker {

namespace {

constexpr int kCombsPerGroup = 4;
constexpr int kPrefetchAhead = 2;  // delay lines

// One output sample of each comb of a group.
typedef double GroupLanes __attribute__((vector_size(kCombsPerGroup * sizeof(double))));

// Sum of leak^(length - 1 - k) * values[k * stride]^2 as the chain e = e * leak + v^2.
double leakyEnergy(const double* values, int stride, int length, double leak)
{
  double energy = values[0] * values[0];
  for (int k = 1; k < length; ++k) {
    const double v = values[static_cast<std::ptrdiff_t>(k) * stride];
    energy = energy * leak + v * v;
  }
  return energy;
}

// The same chain for the four interleaved output rows of a group at once; each
// lane does exactly the scalar operations.
void leakyEnergies4(const double* y, int length, double leak, double* energies)
{
  GroupLanes v;
  std::memcpy(&v, y, sizeof v);
  GroupLanes energy = v * v;
  for (int k = 1; k < length; ++k) {
    std::memcpy(&v, y + static_cast<std::ptrdiff_t>(k) * kCombsPerGroup, sizeof v);
    energy = energy * leak + v * v;
  }
  for (int c = 0; c < kCombsPerGroup; ++c) energies[c] = energy[c];
}

// The delay lines are far apart in a state too large for the caches: fetch the
// next ones while this one runs.
void prefetchLine(const double* line, int entries)
{
  constexpr int kDoublesPerCacheLine = 8;
  for (int i = 0; i < entries; i += kDoublesPerCacheLine) __builtin_prefetch(line + i, 1);
}

// One comb over the block: y[k] = (1 - g) x[k] + g y[k - tau], with the delay line
// D holding g * y, oldest first; afterwards D is rotated so that the next block
// starts reading at position 0 again. y is written with the given stride.
void runComb(double* delayLine, int tau, double g, const double* input, int length, double* y,
             int stride, double* scratch)
{
  const double direct = 1.0 - g;
  if (tau > length) {
    // The block reads the `length` oldest entries; the rest moves down and the
    // block's outputs, times g, follow it. Same values as the general path below.
    for (int k = 0; k < length; ++k) {
      const double value = direct * input[k] + delayLine[k];
      y[static_cast<std::ptrdiff_t>(k) * stride] = value;
      scratch[k] = g * value;
    }
    std::copy(delayLine + length, delayLine + tau, delayLine);
    std::copy(scratch, scratch + length, delayLine + (tau - length));
    return;
  }

  int position = 0;
  for (int k = 0; k < length; ++k) {
    const double value = direct * input[k] + delayLine[position];
    y[static_cast<std::ptrdiff_t>(k) * stride] = value;
    delayLine[position] = g * value;
    if (++position == tau) position = 0;
  }

  // new D[m] = old D[(shift + m) mod tau]. Only the `shift` (< length) entries that
  // wrap around need the scratch; the rest moves down in place, one pass over the
  // line.
  const int shift = length % tau;
  if (shift != 0) {
    std::copy(delayLine, delayLine + shift, scratch);
    std::copy(delayLine + shift, delayLine + tau, delayLine);
    std::copy(scratch, scratch + shift, delayLine + (tau - shift));
  }
}

}  // namespace

Resonators::Resonators(const std::vector<unsigned>& periods_, const std::vector<double>& gains_,
                       const double& leak_, const int& outputHop_)
    : numResonators(static_cast<unsigned>(periods_.size())),
      maxPeriod(periods_.empty() ? 0 : *std::max_element(periods_.begin(), periods_.end())),
      periods(periods_),
      gains(gains_),
      leak(leak_),
      outputHop(outputHop_),
      state(static_cast<std::size_t>(numResonators) * maxPeriod, 0.0)
{
  LUMO_ASSERT( outputHop == 0 );
}

Resonators::~Resonators() {}

void Resonators::process(const std::vector<double>& x, std::vector<double>& energy,
                         LumoMathLibrary::Matrix<double>& out)
{
  if (out.nRows() != 1 || out.nCols() != numResonators) out = LumoMathLibrary::Matrix<double>(1, numResonators);
  energy.resize(1);
  std::vector<double> input(x);
  std::vector<double> delays(periods.begin(), periods.end());
  std::vector<double> feedback(gains);
  realResonators(out.begin(), state.data(), energy.data(), delays.data(), feedback.data(),
                 static_cast<int>(numResonators), static_cast<int>(maxPeriod), input.data(),
                 static_cast<int>(input.size()), leak, outputHop, 1, 0);
}

double* Resonators::getState() { return state.data(); }

const double* Resonators::getState() const { return state.data(); }

void Resonators::reset() { std::fill(state.begin(), state.end(), 0.0); }

void Resonators::changeGains(const std::vector<double>& newGains, double newLeak)
{
  for (unsigned j = 0; j < numResonators; ++j) {
    if (newGains[j] == gains[j]) continue;
    const double ratio = newGains[j] / gains[j];
    double* row = &state[static_cast<std::size_t>(j) * maxPeriod];
    for (unsigned m = 0; m < periods[j]; ++m) row[m] *= ratio;
    gains[j] = newGains[j];
  }
  leak = newLeak;
}

void realResonators(double* out, double* state, double* energyOut, double* periods,
                    double* gains, int numResonators, int maxPeriod, double* input, int length,
                    double leak, int outputHop, int outputCount, int mode)
{
  LUMO_ASSERT( outputHop == 0 && outputCount == 1 && mode == 0 );
  if (length <= 0) {
    // An empty block: nothing moves through the delay lines and nothing is heard.
    std::fill(out, out + numResonators, 0.0);
    energyOut[0] = 0.0;
    return;
  }
  // Outputs of a group of combs, so that their energy integrations, each a serial
  // chain, run side by side. Every comb's arithmetic is the same as one at a time.
  std::vector<double> y(static_cast<std::size_t>(kCombsPerGroup) * length);
  std::vector<double> rotated(static_cast<std::size_t>(std::min(length, maxPeriod)));

  for (int first = 0; first < numResonators; first += kCombsPerGroup) {
    const int count = std::min(kCombsPerGroup, numResonators - first);
    for (int c = 0; c < count; ++c) {
      const int j = first + c;
      if (j + kPrefetchAhead < numResonators)
        prefetchLine(state + static_cast<std::ptrdiff_t>(j + kPrefetchAhead) * maxPeriod,
                     static_cast<int>(periods[j + kPrefetchAhead]));
      runComb(state + static_cast<std::ptrdiff_t>(j) * maxPeriod,
              static_cast<int>(periods[j]), gains[j], input, length, y.data() + c,
              kCombsPerGroup, rotated.data());
    }
    if (count == kCombsPerGroup) {
      leakyEnergies4(y.data(), length, leak, out + first);
    } else {
      for (int c = 0; c < count; ++c)
        out[first + c] = leakyEnergy(y.data() + c, kCombsPerGroup, length, leak);
    }
  }

  energyOut[0] = leakyEnergy(input, 1, length, leak);
}

}  // namespace meterTracker
