#include "resoC.h"

#include <algorithm>
#include <cstddef>

namespace meterTracker {

namespace {

// Sum of leak^(length - 1 - k) * values[k]^2 as the chain e = e * leak + v^2.
double leakyEnergy(const double* values, int length, double leak)
{
  double energy = values[0] * values[0];
  for (int k = 1; k < length; ++k) energy = energy * leak + values[k] * values[k];
  return energy;
}

constexpr int kCombsPerGroup = 4;
constexpr int kPrefetchAhead = 2;  // delay lines

// The same chain as leakyEnergy for four output rows of `length` at once.
void leakyEnergies4(const double* y, int length, double leak, double* energies)
{
  const double* y0 = y;
  const double* y1 = y + length;
  const double* y2 = y + 2 * length;
  const double* y3 = y + 3 * length;
  double e0 = y0[0] * y0[0], e1 = y1[0] * y1[0], e2 = y2[0] * y2[0], e3 = y3[0] * y3[0];
  for (int k = 1; k < length; ++k) {
    e0 = e0 * leak + y0[k] * y0[k];
    e1 = e1 * leak + y1[k] * y1[k];
    e2 = e2 * leak + y2[k] * y2[k];
    e3 = e3 * leak + y3[k] * y3[k];
  }
  energies[0] = e0;
  energies[1] = e1;
  energies[2] = e2;
  energies[3] = e3;
}

// The delay lines are far apart in a state too large for the caches: fetch the
// part the next comb reads first while this one runs.
void prefetchLine(const double* line, int entries)
{
  constexpr int kDoublesPerCacheLine = 8;
  for (int i = 0; i < entries; i += kDoublesPerCacheLine) __builtin_prefetch(line + i, 1);
}

// One comb over the block: y[k] = (1 - g) x[k] + g y[k - tau], with the delay line
// D holding g * y, oldest first; afterwards D is rotated so that the next block
// starts reading at position 0 again.
void runComb(double* delayLine, int tau, double g, const double* input, int length, double* y,
             double* scratch)
{
  const double direct = 1.0 - g;
  int position = 0;
  for (int k = 0; k < length; ++k) {
    const double value = direct * input[k] + delayLine[position];
    y[k] = value;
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
              static_cast<int>(periods[j]), gains[j], input, length,
              y.data() + static_cast<std::ptrdiff_t>(c) * length, rotated.data());
    }
    if (count == kCombsPerGroup) {
      leakyEnergies4(y.data(), length, leak, out + first);
    } else {
      for (int c = 0; c < count; ++c)
        out[first + c] = leakyEnergy(y.data() + static_cast<std::ptrdiff_t>(c) * length, length, leak);
    }
  }

  std::copy(input, input + length, y.begin());
  energyOut[0] = leakyEnergy(y.data(), length, leak);
}

}  // namespace meterTracker
