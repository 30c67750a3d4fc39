// Shared signal helpers of the tracker: in-place radix-2 FFT, a real-input FFT
// for spectra, and the difference-equation filter with optional carried state.
#ifndef METERTRACKER_FFT_AND_FILTER_H
#define METERTRACKER_FFT_AND_FILTER_H

#include <vector>

#include "Matrix.h"

// `data` holds N complex values as interleaved (real, imaginary) pairs, N a power
// of two. Unscaled transform in place: isign -1 forward, +1 inverse without 1/N.
void fft(std::vector<double>& data, const short& isign);

// Spectrum of n real values (n a power of two, at least 8) through one complex
// transform of half the size and the standard unpacking; the twiddle factors
// are tabulated at construction. Same bins as fft() on the values with zero
// imaginary parts, to rounding.
class RealFft {
public:
  explicit RealFft(unsigned n);
  unsigned size() const { return n_; }
  // |X[k]| for k = 0 .. n/2 (n/2 + 1 values).
  void magnitudes(const double* x, double* magnitude);
  // |X[k]|^2 for k = 0 .. n/2, without the square roots.
  void powers(const double* x, double* power);

  // powers() of the values (frame[i] - offset) * window[i] * scale, each
  // power then multiplied by powerScale.
  void windowedPowers(const double* frame, double offset, const double* window, double scale,
                      double* power, double powerScale = 1.0);

private:
  // The stages after the first two, and the unpacking into |X[k]| (or its
  // square times powerScale).
  void finish(bool squared, double powerScale, double* out);

  unsigned n_;
  unsigned half_;
  std::vector<unsigned> reversed_;            // bit-reversed order of half_ points
  std::vector<double> stageCos_, stageSin_;   // per stage, its twiddles in a row
  std::vector<double> unpackCos_, unpackSin_; // e^{-2 pi i k / n}
  std::vector<double> re_, im_;
};

// y[n] = sum b[l] x[n-l] - sum_{m>=1} a[m] y[n-m]; a[0] is taken to be 1.
// y must already have the size of x, and x must not be empty.
void filter(const std::vector<double>& b, const std::vector<double>& a,
            const std::vector<double>& x, std::vector<double>& y);

// As above, starting from the state z (transposed direct form II) and leaving the
// final state in z, so that consecutive pieces of a signal filter as one pass when
// z has max(size(a), size(b)) - 1 entries.
void filter(const std::vector<double>& b, const std::vector<double>& a,
            const std::vector<double>& x, std::vector<double>& y, std::vector<double>& z);

// The five-argument filter applied to every row of `signals`, each row replaced
// by its output and carrying its own state row of `states`. Several rows run side
// by side; every row gets exactly the result of filtering it on its own.
void filterRows(const std::vector<double>& b, const std::vector<double>& a,
                LumoMathLibrary::Matrix<double>& signals, LumoMathLibrary::Matrix<double>& states);

// The recursion shared by both forms; adds onto whatever initial condition y holds.
void filter_imp(const std::vector<double>& b, const std::vector<double>& a,
                const std::vector<double>& x, std::vector<double>& y);

#endif
