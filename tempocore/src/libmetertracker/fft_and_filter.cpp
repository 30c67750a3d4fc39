#include "fft_and_filter.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>

#include "MatrixBase.h"
#include "hotLoop.h"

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

// (real, imaginary) in two lanes.
typedef double Pair __attribute__((vector_size(16)));

Pair loadPair(const double* p)
{
  Pair v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void storePair(double* p, const Pair& v) { std::memcpy(p, &v, sizeof v); }

}  // namespace

void fft(std::vector<double>& data, const short& isign)
{
  const std::size_t n = data.size();
  if (n < 2) return;
  double* d = data.data() - 1;  // the loops count pair positions from 1

  bitReverse(d, n);

  // A butterfly as two-lane vector operations; each lane does exactly the scalar
  // operations (t.re = wr re - wi im is computed as wr re + (-wi) im, which is the
  // same IEEE result).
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
      const Pair real = {wr, wr};
      const Pair crossed = {-wi, wi};
      for (std::size_t i = m; i <= n; i += istep) {
        const std::size_t j = i + mmax;
        const Pair upper = loadPair(d + i);
        const Pair lower = loadPair(d + j);
        const Pair swapped = {lower[1], lower[0]};
        const Pair t = real * lower + crossed * swapped;
        storePair(d + j, upper - t);
        storePair(d + i, upper + t);
      }
      wtemp = wr;
      wr = wr * wpr - wi * wpi + wr;
      wi = wi * wpr + wtemp * wpi + wi;
    }
    mmax = istep;
  }
}

RealFft::RealFft(unsigned n) : n_(n), half_(n / 2)
{
  LUMO_ASSERT( n >= 8 && (n & (n - 1)) == 0 );
  const double pi = 3.14159265358979323846;
  unsigned bits = 0;
  while ((1u << bits) < half_) ++bits;
  reversed_.resize(half_);
  for (unsigned i = 0; i < half_; ++i) {
    unsigned r = 0;
    for (unsigned b = 0; b < bits; ++b)
      if (i & (1u << b)) r |= 1u << (bits - 1 - b);
    reversed_[i] = r;
  }
  // Stage with butterfly span h uses e^{-2 pi i j / (2h)}, j < h.
  for (unsigned h = 1; h < half_; h *= 2)
    for (unsigned j = 0; j < h; ++j) {
      stageCos_.push_back(std::cos(pi * j / h));
      stageSin_.push_back(-std::sin(pi * j / h));
    }
  for (unsigned k = 0; k < half_; ++k) {
    unpackCos_.push_back(std::cos(2.0 * pi * k / n_));
    unpackSin_.push_back(-std::sin(2.0 * pi * k / n_));
  }
  re_.resize(half_);
  im_.resize(half_);
}

namespace {

// Lanes are rearranged with __builtin_shufflevector and constant indices, which gcc and
// clang both know.
typedef double Quad __attribute__((vector_size(4 * sizeof(double))));

// By reference, so that the wide vectors never cross a call by value.
inline void loadQuad(Quad& v, const double* p) { std::memcpy(&v, p, sizeof v); }
inline void storeQuad(double* p, const Quad& v) { std::memcpy(p, &v, sizeof v); }

// The first two stages of the half-size transform (spans 1 and 2, twiddles 1
// and -i, no multiplications), taken straight from the input: the point at
// bit-reversed position p is z[m] = x[2m] + i x[2m + 1] with m = reversed[p],
// each x value given by sample(index).
template <typename Sample>
inline __attribute__((always_inline)) void firstStages(const unsigned* reversed, unsigned points,
                                                       Sample sample, double* re, double* im)
{
  for (unsigned start = 0; start + 4 <= points; start += 4) {
    double xr[4], xi[4];
    for (unsigned q = 0; q < 4; ++q) {
      const unsigned m = reversed[start + q];
      xr[q] = sample(2 * m);
      xi[q] = sample(2 * m + 1);
    }
    double* r = re + start;
    double* i = im + start;
    const double r0 = xr[0] + xr[1], i0 = xi[0] + xi[1];
    const double r1 = xr[0] - xr[1], i1 = xi[0] - xi[1];
    const double r2 = xr[2] + xr[3], i2 = xi[2] + xi[3];
    const double r3 = xr[2] - xr[3], i3 = xi[2] - xi[3];
    r[0] = r0 + r2;
    i[0] = i0 + i2;
    r[2] = r0 - r2;
    i[2] = i0 - i2;
    r[1] = r1 + i3;
    i[1] = i1 - r3;
    r[3] = r1 - i3;
    i[3] = i1 + r3;
  }
}

// firstStages for windowed input, (frame[i] - offset) * window[i] * scale, on
// four groups at once (points at least 16). The group whose first point is
// z[m0] starts at bit-reversed position reversed[m0] and holds z[m0 + off]
// for off = 0, points / 2, points / 4, 3 points / 4, so for four consecutive
// m0 its inputs are four contiguous runs; every lane does the scalar
// butterflies, and a transpose puts each group's results in place.
METERTRACKER_HOT_LOOP
void windowedFirstStages(const double* frame, double offset, const double* window, double scale,
                         const unsigned* reversed, unsigned points, double* re, double* im)
{
  const unsigned offsets[4] = {0, points / 2, points / 4, 3 * (points / 4)};
  for (unsigned m0 = 0; m0 < points / 4; m0 += 4) {
    Quad xr[4], xi[4];
    for (unsigned q = 0; q < 4; ++q) {
      const std::size_t at = 2 * static_cast<std::size_t>(m0 + offsets[q]);
      Quad a, b, wa, wb;
      loadQuad(a, frame + at);
      loadQuad(b, frame + at + 4);
      loadQuad(wa, window + at);
      loadQuad(wb, window + at + 4);
      a = (a - offset) * wa * scale;
      b = (b - offset) * wb * scale;
      xr[q] = __builtin_shufflevector(a, b, 0, 2, 4, 6);
      xi[q] = __builtin_shufflevector(a, b, 1, 3, 5, 7);
    }
    const Quad r0 = xr[0] + xr[1], i0 = xi[0] + xi[1];
    const Quad r1 = xr[0] - xr[1], i1 = xi[0] - xi[1];
    const Quad r2 = xr[2] + xr[3], i2 = xi[2] + xi[3];
    const Quad r3 = xr[2] - xr[3], i3 = xi[2] - xi[3];
    const Quad outR[4] = {r0 + r2, r1 + i3, r0 - r2, r1 - i3};
    const Quad outI[4] = {i0 + i2, i1 - r3, i0 - i2, i1 + r3};
    double* const targets[2] = {re, im};
    const Quad* const outs[2] = {outR, outI};
    for (unsigned part = 0; part < 2; ++part) {
      const Quad* o = outs[part];
      const Quad t0 = __builtin_shufflevector(o[0], o[1], 0, 4, 2, 6);
      const Quad t1 = __builtin_shufflevector(o[0], o[1], 1, 5, 3, 7);
      const Quad t2 = __builtin_shufflevector(o[2], o[3], 0, 4, 2, 6);
      const Quad t3 = __builtin_shufflevector(o[2], o[3], 1, 5, 3, 7);
      const Quad groups[4] = {__builtin_shufflevector(t0, t2, 0, 1, 4, 5),
                              __builtin_shufflevector(t1, t3, 0, 1, 4, 5),
                              __builtin_shufflevector(t0, t2, 2, 3, 6, 7),
                              __builtin_shufflevector(t1, t3, 2, 3, 6, 7)};
      for (unsigned k = 0; k < 4; ++k) storeQuad(targets[part] + reversed[m0 + k], groups[k]);
    }
  }
}

// The remaining stages of the radix-2 decimation in time on split real and
// imaginary parts, after firstStages; every stage's inner loop runs over
// contiguous butterflies and twiddles, which vectorises.
METERTRACKER_HOT_LOOP
void laterStages(double* re, double* im, unsigned points, unsigned spanEnd,
                 const double* cosines, const double* sines)
{
  // Stages of spans from 4 up to, not including, spanEnd.
  // Then two radix-2 stages at a time (spans h and 2h): one pass over the data
  // instead of two, with the same butterflies in the same order per element.
  std::size_t twiddle = 3;  // spans 1 and 2 used 1 + 2 table entries
  unsigned h = 4;
  for (; 4 * h <= spanEnd; h *= 4) {
    const double* w1r = cosines + twiddle;
    const double* w1i = sines + twiddle;
    const double* w2r = cosines + twiddle + h;
    const double* w2i = sines + twiddle + h;
    for (unsigned start = 0; start < points; start += 4 * h) {
      double* r0 = re + start;
      double* i0 = im + start;
      for (unsigned j = 0; j < h; j += 4) {
        Quad ar, ai, br, bi, cr, ci, dr, di, wr, wi, vr, vi, ur, ui;
        loadQuad(ar, r0 + j);
        loadQuad(ai, i0 + j);
        loadQuad(br, r0 + h + j);
        loadQuad(bi, i0 + h + j);
        loadQuad(cr, r0 + 2 * h + j);
        loadQuad(ci, i0 + 2 * h + j);
        loadQuad(dr, r0 + 3 * h + j);
        loadQuad(di, i0 + 3 * h + j);
        loadQuad(wr, w1r + j);
        loadQuad(wi, w1i + j);
        // Span h: (a, b) and (c, d) with the same twiddles.
        Quad tr = wr * br - wi * bi, ti = wr * bi + wi * br;
        br = ar - tr;
        bi = ai - ti;
        ar = ar + tr;
        ai = ai + ti;
        tr = wr * dr - wi * di;
        ti = wr * di + wi * dr;
        dr = cr - tr;
        di = ci - ti;
        cr = cr + tr;
        ci = ci + ti;
        // Span 2h: (a, c) with twiddles j, (b, d) with twiddles j + h.
        loadQuad(vr, w2r + j);
        loadQuad(vi, w2i + j);
        loadQuad(ur, w2r + h + j);
        loadQuad(ui, w2i + h + j);
        tr = vr * cr - vi * ci;
        ti = vr * ci + vi * cr;
        storeQuad(r0 + 2 * h + j, ar - tr);
        storeQuad(i0 + 2 * h + j, ai - ti);
        storeQuad(r0 + j, ar + tr);
        storeQuad(i0 + j, ai + ti);
        tr = ur * dr - ui * di;
        ti = ur * di + ui * dr;
        storeQuad(r0 + 3 * h + j, br - tr);
        storeQuad(i0 + 3 * h + j, bi - ti);
        storeQuad(r0 + h + j, br + tr);
        storeQuad(i0 + h + j, bi + ti);
      }
    }
    twiddle += 3 * h;
  }
  for (; h < spanEnd; h *= 2) {
    const double* wr = cosines + twiddle;
    const double* wi = sines + twiddle;
    for (unsigned start = 0; start < points; start += 2 * h) {
      double* ar = re + start;
      double* ai = im + start;
      double* br = ar + h;
      double* bi = ai + h;
      // Spans from 4 on are whole four-lane vectors.
      for (unsigned j = 0; j < h; j += 4) {
        Quad cr, ci, xr, xi, yr, yi;
        loadQuad(cr, wr + j);
        loadQuad(ci, wi + j);
        loadQuad(xr, ar + j);
        loadQuad(xi, ai + j);
        loadQuad(yr, br + j);
        loadQuad(yi, bi + j);
        const Quad tr = cr * yr - ci * yi;
        const Quad ti = cr * yi + ci * yr;
        storeQuad(br + j, xr - tr);
        storeQuad(bi + j, xi - ti);
        storeQuad(ar + j, xr + tr);
        storeQuad(ai + j, xi + ti);
      }
    }
    twiddle += h;
  }
}

// X[k] = E[k] + W^k O[k] with E = (Z[k] + conj Z[-k]) / 2 and
// O = (Z[k] - conj Z[-k]) / 2i; |X[k]|, or |X[k]|^2 times powerScale when
// squared, for k < points. Z[-k] is read backwards from the end, which the
// vectoriser turns into reversed loads.
// |X[k]|^2 from Z[k] = (zr, zi) and Z[-k] = (mr, mi), for one bin (double)
// or four side by side (Quad), each lane with the scalar operations; by
// reference, so that the wide vectors never cross a call by value.
template <typename T>
inline __attribute__((always_inline)) void unpackedPower(const T& zr, const T& zi, const T& mr,
                                                         const T& mi, const T& cosine,
                                                         const T& sine, T& power)
{
  const T cr = mr, ci = -mi;
  const T er = 0.5 * (zr + cr), ei = 0.5 * (zi + ci);
  const T odr = 0.5 * (zi - ci), odi = -0.5 * (zr - cr);
  const T xr = er + cosine * odr - sine * odi;
  const T xi = ei + cosine * odi + sine * odr;
  power = xr * xr + xi * xi;
}

inline __attribute__((always_inline)) double unpackedMagnitude(double zr, double zi, double mr,
                                                               double mi, double cosine,
                                                               double sine, bool squared,
                                                               double powerScale)
{
  double power;
  unpackedPower(zr, zi, mr, mi, cosine, sine, power);
  return squared ? power * powerScale : std::sqrt(power);
}

METERTRACKER_HOT_LOOP
void unpackMagnitudes(const double* __restrict re, const double* __restrict im, unsigned points,
                      const double* __restrict cosines, const double* __restrict sines,
                      bool squared, double powerScale, double* __restrict magnitude)
{
  magnitude[0] = unpackedMagnitude(re[0], im[0], re[0], im[0], cosines[0], sines[0], squared,
                                   powerScale);
  for (unsigned k = 1; k < points; ++k)
    magnitude[k] = unpackedMagnitude(re[k], im[k], re[points - k], im[points - k], cosines[k],
                                     sines[k], squared, powerScale);
}

// The last stage's butterfly (span half) at j, as laterStages does it:
// Z[j] = a + w b and Z[j + half] = a - w b, on four consecutive j at once.
struct QuadPoints {
  Quad loR, loI, hiR, hiI;
};

inline __attribute__((always_inline)) void lastButterflies(const double* re, const double* im,
                                                           const double* wr, const double* wi,
                                                           unsigned half, unsigned j,
                                                           QuadPoints& z)
{
  Quad xr, xi, yr, yi, cr, ci;
  loadQuad(xr, re + j);
  loadQuad(xi, im + j);
  loadQuad(yr, re + j + half);
  loadQuad(yi, im + j + half);
  loadQuad(cr, wr + j);
  loadQuad(ci, wi + j);
  const Quad tr = cr * yr - ci * yi;
  const Quad ti = cr * yi + ci * yr;
  z.loR = xr + tr;
  z.loI = xi + ti;
  z.hiR = xr - tr;
  z.hiI = xi - ti;
}

inline __attribute__((always_inline)) void reverse(QuadPoints& z)
{
  z.loR = __builtin_shufflevector(z.loR, z.loR, 3, 2, 1, 0);
  z.loI = __builtin_shufflevector(z.loI, z.loI, 3, 2, 1, 0);
  z.hiR = __builtin_shufflevector(z.hiR, z.hiR, 3, 2, 1, 0);
  z.hiI = __builtin_shufflevector(z.hiI, z.hiI, 3, 2, 1, 0);
}

// unpackedMagnitude of four bins k .. k + 3 from their Z[k] and Z[-k].
inline __attribute__((always_inline)) void unpackQuad(const Quad& zr, const Quad& zi, const Quad& mr,
                                                      const Quad& mi, const double* cosines,
                                                      const double* sines, unsigned k,
                                                      bool squared, double powerScale,
                                                      double* out)
{
  Quad cosine, sine;
  loadQuad(cosine, cosines + k);
  loadQuad(sine, sines + k);
  Quad power;
  unpackedPower(zr, zi, mr, mi, cosine, sine, power);
  Quad result;
  if (squared) {
    result = power * powerScale;
  } else {
    for (unsigned lane = 0; lane < 4; ++lane) result[lane] = std::sqrt(power[lane]);
  }
  storeQuad(out + k, result);
}

// The last stage (span half = points / 2) and the unpacking in one pass, so
// that the stage's outputs are never stored and read back. Bin k needs Z[k]
// and Z[points - k]; the butterflies at j and half - j give
// Z[j], Z[j + half], Z[half - j] and Z[points - j], which are all that bins
// j, half - j, j + half and points - j need. Z[0] is left in re[0], im[0].
METERTRACKER_HOT_LOOP
void lastStageAndUnpack(double* re, double* im, unsigned points, const double* wr,
                        const double* wi, const double* cosines, const double* sines,
                        bool squared, double powerScale, double* out)
{
  const unsigned half = points / 2, quarter = points / 4;
  const auto butterfly = [&](unsigned j, double& loR, double& loI, double& hiR, double& hiI) {
    const double yr = re[j + half], yi = im[j + half];
    const double tr = wr[j] * yr - wi[j] * yi;
    const double ti = wr[j] * yi + wi[j] * yr;
    loR = re[j] + tr;
    loI = im[j] + ti;
    hiR = re[j] - tr;
    hiI = im[j] - ti;
  };
  const auto bin = [&](unsigned k, double zr, double zi, double mr, double mi) {
    out[k] = unpackedMagnitude(zr, zi, mr, mi, cosines[k], sines[k], squared, powerScale);
  };
  // The pairs j, half - j, four at a time, the second ones read backwards.
  unsigned j = 1;
  for (; j + 4 <= quarter; j += 4) {
    QuadPoints a, b;
    lastButterflies(re, im, wr, wi, half, j, a);
    lastButterflies(re, im, wr, wi, half, half - j - 3, b);
    reverse(b);  // lane q: j' = half - (j + q)
    unpackQuad(a.loR, a.loI, b.hiR, b.hiI, cosines, sines, j, squared, powerScale, out);
    unpackQuad(a.hiR, a.hiI, b.loR, b.loI, cosines, sines, j + half, squared, powerScale, out);
    reverse(a);  // back to the order of the bins half - j - 3 .. half - j
    reverse(b);
    unpackQuad(b.loR, b.loI, a.hiR, a.hiI, cosines, sines, half - j - 3, squared, powerScale, out);
    unpackQuad(b.hiR, b.hiI, a.loR, a.loI, cosines, sines, points - j - 3, squared, powerScale,
               out);
  }
  for (; j < quarter; ++j) {
    const unsigned m = half - j;
    double aR, aI, aHR, aHI, bR, bI, bHR, bHI;
    butterfly(j, aR, aI, aHR, aHI);
    butterfly(m, bR, bI, bHR, bHI);
    bin(j, aR, aI, bHR, bHI);
    bin(m, bR, bI, aHR, aHI);
    bin(j + half, aHR, aHI, bR, bI);
    bin(m + half, bHR, bHI, aR, aI);
  }
  double loR, loI, hiR, hiI;
  butterfly(quarter, loR, loI, hiR, hiI);
  bin(quarter, loR, loI, hiR, hiI);
  bin(quarter + half, hiR, hiI, loR, loI);
  butterfly(0, loR, loI, hiR, hiI);
  bin(0, loR, loI, loR, loI);
  bin(half, hiR, hiI, hiR, hiI);
  re[0] = loR;
  im[0] = loI;
}

}  // namespace

void RealFft::magnitudes(const double* x, double* magnitude)
{
  firstStages(reversed_.data(), half_, [x](unsigned i) { return x[i]; }, re_.data(), im_.data());
  finish(false, 1.0, magnitude);
}

void RealFft::powers(const double* x, double* power)
{
  firstStages(reversed_.data(), half_, [x](unsigned i) { return x[i]; }, re_.data(), im_.data());
  finish(true, 1.0, power);
}

void RealFft::windowedPowers(const double* frame, double offset, const double* window,
                             double scale, double* power, double powerScale)
{
  if (half_ >= 16)
    windowedFirstStages(frame, offset, window, scale, reversed_.data(), half_, re_.data(),
                        im_.data());
  else
    firstStages(reversed_.data(), half_,
                [=](unsigned i) { return (frame[i] - offset) * window[i] * scale; }, re_.data(),
                im_.data());
  finish(true, powerScale, power);
}

void RealFft::finish(bool squared, double powerScale, double* out)
{
  if (half_ >= 16) {
    // The last stage's span is half_ / 2; its twiddles follow the 1 + 2 + ...
    // + half_ / 4 of the spans before it.
    const unsigned lastSpan = half_ / 2;
    laterStages(re_.data(), im_.data(), half_, lastSpan, stageCos_.data(), stageSin_.data());
    lastStageAndUnpack(re_.data(), im_.data(), half_, stageCos_.data() + lastSpan - 1,
                       stageSin_.data() + lastSpan - 1, unpackCos_.data(), unpackSin_.data(),
                       squared, powerScale, out);
  } else {
    laterStages(re_.data(), im_.data(), half_, half_, stageCos_.data(), stageSin_.data());
    unpackMagnitudes(re_.data(), im_.data(), half_, unpackCos_.data(), unpackSin_.data(), squared,
                     powerScale, out);
  }
  const double nyquist = re_[0] - im_[0];  // E[0] - O[0], real
  out[half_] = squared ? nyquist * nyquist * powerScale : std::fabs(nyquist);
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

namespace {

constexpr unsigned kRowsPerGroup = 4;
// One sample of four rows.
typedef double Lanes __attribute__((vector_size(kRowsPerGroup * sizeof(double))));

// The same operations as filter_imp and the state update of the five-argument
// filter, lane by lane.
void filterLanes(const std::vector<double>& b, const std::vector<double>& a, const Lanes* x,
                 Lanes* y, std::size_t length, Lanes* z, Lanes* oldZ, std::size_t nz)
{
  const std::size_t nb = b.size();
  const std::size_t na = a.size();
  const Lanes zero = {0.0, 0.0, 0.0, 0.0};
  for (std::size_t n = 0; n < length; ++n) {
    Lanes acc = n < nz ? z[n] : zero;
    const std::size_t lastB = nb == 0 ? 0 : (n < nb - 1 ? n : nb - 1);
    for (std::size_t l = 0; l <= lastB && l < nb; ++l) acc += b[l] * x[n - l];
    const std::size_t lastA = na == 0 ? 0 : (n < na - 1 ? n : na - 1);
    for (std::size_t m = 1; m <= lastA; ++m) acc -= a[m] * y[n - m];
    y[n] = acc;
  }
  std::copy(z, z + nz, oldZ);
  const long last = static_cast<long>(length) - 1;
  for (std::size_t j = 0; j < nz; ++j) {
    Lanes state = zero;
    for (std::size_t m = j + 1; m < nb; ++m) {
      const long index = last - static_cast<long>(m - j - 1);
      if (index >= 0) state += b[m] * x[static_cast<std::size_t>(index)];
    }
    for (std::size_t m = j + 1; m < na; ++m) {
      const long index = last - static_cast<long>(m - j - 1);
      if (index >= 0) state -= a[m] * y[static_cast<std::size_t>(index)];
    }
    if (j + length < nz) state += oldZ[j + length];
    z[j] = state;
  }
}

// Lane storage on the stack for the short blocks of the envelope stage, so that
// filtering allocates nothing there; longer signals use the heap.
class LaneBuffer {
public:
  explicit LaneBuffer(std::size_t size) : data_(local_)
  {
    if (size > kLocalSize) {
      heap_.resize(size);
      data_ = heap_.data();
    }
  }
  Lanes* data() { return data_; }

private:
  static constexpr std::size_t kLocalSize = 32;
  Lanes local_[kLocalSize];
  std::vector<Lanes> heap_;
  Lanes* data_;
};

}  // namespace

void filterRows(const std::vector<double>& b, const std::vector<double>& a,
                LumoMathLibrary::Matrix<double>& signals, LumoMathLibrary::Matrix<double>& states)
{
  LUMO_ASSERT( signals.nRows() == states.nRows() );
  const unsigned rows = signals.nRows();
  const unsigned length = signals.nCols();
  const unsigned nz = states.nCols();
  LUMO_ASSERT( length != 0 || rows == 0 );
  LaneBuffer xBuffer(length), yBuffer(length), zBuffer(nz), oldZBuffer(nz);
  Lanes* x = xBuffer.data();
  Lanes* y = yBuffer.data();
  Lanes* z = zBuffer.data();
  for (unsigned first = 0; first < rows; first += kRowsPerGroup) {
    const unsigned count = rows - first < kRowsPerGroup ? rows - first : kRowsPerGroup;
    // Unused lanes filter silence and are dropped.
    for (unsigned n = 0; n < length; ++n)
      for (unsigned lane = 0; lane < kRowsPerGroup; ++lane)
        x[n][lane] = lane < count ? signals(first + lane, n) : 0.0;
    for (unsigned j = 0; j < nz; ++j)
      for (unsigned lane = 0; lane < kRowsPerGroup; ++lane)
        z[j][lane] = lane < count ? states(first + lane, j) : 0.0;
    filterLanes(b, a, x, y, length, z, oldZBuffer.data(), nz);
    for (unsigned lane = 0; lane < count; ++lane) {
      for (unsigned n = 0; n < length; ++n) signals(first + lane, n) = y[n][lane];
      for (unsigned j = 0; j < nz; ++j) states(first + lane, j) = z[j][lane];
    }
  }
}
