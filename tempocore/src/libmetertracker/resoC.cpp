#include "resoC.h"

#include <algorithm>
#include <cstddef>

namespace meterTracker {

namespace {

// Sum of leak^(length - 1 - k) * values[k]^2, squaring and integrating in place.
double leakyEnergy(double* values, int length, double leak)
{
  values[0] = values[0] * values[0];
  for (int k = 1; k < length; ++k) values[k] = values[k - 1] * leak + values[k] * values[k];
  return values[length - 1];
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
  std::vector<double> y(static_cast<std::size_t>(length));
  std::vector<double> rotated(static_cast<std::size_t>(maxPeriod));

  for (int j = 0; j < numResonators; ++j) {
    const int tau = static_cast<int>(periods[j]);
    const double g = gains[j];
    const double direct = 1.0 - g;
    double* delayLine = state + static_cast<std::ptrdiff_t>(j) * maxPeriod;

    // y[k] = (1 - g) x[k] + g y[k - tau]; the line holds g * y, oldest first.
    int position = 0;
    for (int k = 0; k < length; ++k) {
      const double value = direct * input[k] + delayLine[position];
      y[k] = value;
      delayLine[position] = g * value;
      if (++position == tau) position = 0;
    }

    // Rotate so that the next block starts reading at position 0 again.
    const int shift = length % tau;
    if (shift != 0) {
      for (int m = 0; m < tau; ++m) rotated[m] = delayLine[(shift + m) % tau];
      std::copy(rotated.begin(), rotated.begin() + tau, delayLine);
    }

    out[j] = leakyEnergy(y.data(), length, leak);
  }

  std::copy(input, input + length, y.begin());
  energyOut[0] = leakyEnergy(y.data(), length, leak);
}

}  // namespace meterTracker
