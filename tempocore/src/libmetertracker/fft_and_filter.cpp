#include "fft_and_filter.h"

#include <cmath>
#include <cstddef>
#include <utility>

#include "MatrixBase.h"

namespace {

// Full turn as the transform has always used it (not the correctly rounded 2 pi).
constexpr double kFullTurn = 6.28318530717959;

void bitReverse(double* data, std::size_t n)
{
  std::size_t j = 1;
  for (std::size_t i = 1; i < n; i += 2) {
    if (j > i) {
      std::swap(data[j], data[i]);
      std::swap(data[j + 1], data[i + 1]);
    }
    std::size_t m = n >> 1;
    while (m >= 2 && j > m) {
      j -= m;
      m >>= 1;
    }
    j += m;
  }
}

}  // namespace

void fft(std::vector<double>& data, const short& isign)
{
  const std::size_t n = data.size();
  if (n < 2) return;
  double* d = data.data() - 1;  // the loops count pair positions from 1

  bitReverse(d, n);

  std::size_t mmax = 2;
  while (n > mmax) {
    const std::size_t istep = mmax << 1;
    const double theta = isign * (kFullTurn / mmax);
    double wtemp = std::sin(0.5 * theta);
    const double wpr = -2.0 * wtemp * wtemp;
    const double wpi = std::sin(theta);
    double wr = 1.0;
    double wi = 0.0;
    for (std::size_t m = 1; m < mmax; m += 2) {
      for (std::size_t i = m; i <= n; i += istep) {
        const std::size_t j = i + mmax;
        const double tempr = wr * d[j] - wi * d[j + 1];
        const double tempi = wr * d[j + 1] + wi * d[j];
        d[j] = d[i] - tempr;
        d[j + 1] = d[i + 1] - tempi;
        d[i] += tempr;
        d[i + 1] += tempi;
      }
      wtemp = wr;
      wr = wr * wpr - wi * wpi + wr;
      wi = wi * wpr + wtemp * wpi + wi;
    }
    mmax = istep;
  }
}

void filter_imp(const std::vector<double>& b, const std::vector<double>& a,
                const std::vector<double>& x, std::vector<double>& y)
{
  const std::size_t x_size = x.size();
  LUMO_ASSERT( x_size == y.size() );
  LUMO_ASSERT( x_size != 0 );
  const std::size_t nb = b.size();
  const std::size_t na = a.size();
  for (std::size_t n = 0; n < x_size; ++n) {
    double acc = y[n];
    const std::size_t lastB = n < nb - 1 ? n : nb - 1;
    for (std::size_t l = 0; l <= lastB && l < nb; ++l) acc += b[l] * x[n - l];
    const std::size_t lastA = na == 0 ? 0 : (n < na - 1 ? n : na - 1);
    for (std::size_t m = 1; m <= lastA; ++m) acc -= a[m] * y[n - m];
    y[n] = acc;
  }
}

void filter(const std::vector<double>& b, const std::vector<double>& a,
            const std::vector<double>& x, std::vector<double>& y)
{
  for (double& value : y) value = 0.0;
  filter_imp(b, a, x, y);
}

void filter(const std::vector<double>& b, const std::vector<double>& a,
            const std::vector<double>& x, std::vector<double>& y, std::vector<double>& z)
{
  const std::size_t x_size = x.size();
  LUMO_ASSERT( x_size == y.size() );
  const std::size_t nz = z.size();
  for (std::size_t n = 0; n < x_size; ++n) y[n] = n < nz ? z[n] : 0.0;
  filter_imp(b, a, x, y);

  // Final state, transposed direct form II: z[j] collects the terms that the
  // samples after this piece would still receive from it. Ascending j reads the
  // old z[j + N] before it is overwritten.
  const long last = static_cast<long>(x_size) - 1;
  for (std::size_t j = 0; j < nz; ++j) {
    double state = 0.0;
    for (std::size_t m = j + 1; m < b.size(); ++m) {
      const long index = last - static_cast<long>(m - j - 1);
      if (index >= 0) state += b[m] * x[static_cast<std::size_t>(index)];
    }
    for (std::size_t m = j + 1; m < a.size(); ++m) {
      const long index = last - static_cast<long>(m - j - 1);
      if (index >= 0) state -= a[m] * y[static_cast<std::size_t>(index)];
    }
    if (j + x_size < nz) state += z[j + x_size];
    z[j] = state;
  }
}
