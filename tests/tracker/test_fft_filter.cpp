/*
 * Checks the transforms, the recursive filters and the rounding helper, mostly by comparing a fast
 * routine with a slower or simpler way to the same result. The direct sum vouches for fft, which
 * is then the reference for RealFft; the hand-worked cases vouch for filter, which is then the
 * reference for its carried-state use in pieces and for filterRows. Complex data is interleaved,
 * real part first, so n points take 2 * n doubles. Where both sides must do the same arithmetic
 * the comparison is exact, elsewhere a tolerance allows for rounding.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fft_and_filter.h"
#include "round.h"

namespace {

// A fixed seed makes a run repeatable, but the standard leaves the algorithm of
// uniform_real_distribution to the library. The values may differ between platforms, so no test
// should compare against stored results of them.
std::vector<double> randomSignal(std::size_t size, unsigned seed)
{
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::vector<double> values(size);
  for (double& v : values) v = uniform(generator);
  return values;
}

// Direct O(N^2) transform of interleaved data as the reference.
std::vector<double> directDft(const std::vector<double>& data, int sign)
{
  const std::size_t n = data.size() / 2;
  std::vector<double> out(data.size(), 0.0);
  for (std::size_t k = 0; k < n; ++k) {
    std::complex<double> sum(0.0, 0.0);
    for (std::size_t t = 0; t < n; ++t) {
      // The factor repeats every n steps, so reducing k * t modulo n changes nothing in theory. It
      // keeps the angle within one turn, where the cosine and sine lose less accuracy.
      const double angle = sign * 2.0 * M_PI * static_cast<double>((k * t) % n) / n;
      sum += std::complex<double>(data[2 * t], data[2 * t + 1]) *
             std::complex<double>(std::cos(angle), std::sin(angle));
    }
    out[2 * k] = sum.real();
    out[2 * k + 1] = sum.imag();
  }
  return out;
}

TEST(Fft, MatchesDirectTransformInBothDirections)
{
  // One point is two doubles, the smallest whole transform. The tolerance grows with the number of
  // points because more terms are summed.
  for (std::size_t points : {1u, 2u, 4u, 8u, 64u, 1024u}) {
    for (short sign : {-1, 1}) {
      std::vector<double> data = randomSignal(2 * points, static_cast<unsigned>(points));
      const std::vector<double> expected = directDft(data, sign);
      fft(data, sign);
      for (std::size_t i = 0; i < data.size(); ++i)
        ASSERT_NEAR(data[i], expected[i], 1e-9 * points) << points << " points, sign " << sign;
    }
  }
}

TEST(Fft, KnownTransforms)
{
  const std::size_t points = 16;
  std::vector<double> impulse(2 * points, 0.0);
  impulse[0] = 1.0;
  fft(impulse, -1);
  std::vector<double> constant(2 * points, 0.0);
  for (std::size_t t = 0; t < points; ++t) constant[2 * t] = 1.0;
  fft(constant, -1);
  // An impulse at time 0 has the value 1 in every bin, and a constant 1 puts its whole sum of 16
  // into bin 0.
  for (std::size_t k = 0; k < points; ++k) {
    EXPECT_NEAR(impulse[2 * k], 1.0, 1e-15);
    EXPECT_NEAR(impulse[2 * k + 1], 0.0, 1e-15);
    EXPECT_NEAR(constant[2 * k], k == 0 ? 16.0 : 0.0, 1e-13);
    EXPECT_NEAR(constant[2 * k + 1], 0.0, 1e-13);
  }
}

TEST(Fft, InverseAfterForwardScalesByN)
{
  const std::vector<double> original = randomSignal(2 * 512, 7);
  std::vector<double> data = original;
  fft(data, -1);
  fft(data, 1);
  // Neither direction divides by the length, so going there and back multiplies by 512. Callers
  // have to scale for themselves.
  for (std::size_t i = 0; i < data.size(); ++i) ASSERT_NEAR(data[i], 512.0 * original[i], 1e-10);
}

// The real-input transform against the complex one on the same values with zero
// imaginary parts: every bin up to Nyquist, as magnitude and as power, at the
// sizes the tracker uses and the smallest allowed.
TEST(RealFft, MagnitudesMatchTheComplexTransform)
{
  for (unsigned n : {8u, 16u, 512u, 1024u}) {
    SCOPED_TRACE(n);
    const std::vector<double> x = randomSignal(n, n);
    std::vector<double> interleaved(2 * n, 0.0);
    for (unsigned i = 0; i < n; ++i) interleaved[2 * i] = x[i];
    fft(interleaved, -1);
    RealFft transform(n);
    ASSERT_EQ(transform.size(), n);
    // Magnitudes and powers cannot be negative, so a bin left unwritten would keep -1 and show up,
    // the last one at n / 2 included.
    std::vector<double> magnitude(n / 2 + 1, -1.0);
    transform.magnitudes(x.data(), magnitude.data());
    // Both transforms round differently; a few ulps of the largest bin.
    const double tolerance = 1e-13 * std::sqrt(static_cast<double>(n)) * n;
    std::vector<double> power(n / 2 + 1, -1.0);
    transform.powers(x.data(), power.data());
    for (unsigned k = 0; k <= n / 2; ++k) {
      const double expected = std::hypot(interleaved[2 * k], interleaved[2 * k + 1]);
      ASSERT_NEAR(magnitude[k], expected, tolerance) << "bin " << k;
      // If a magnitude e is off by d, its square is off by at most 2 * e * d + d * d, which this
      // bound covers.
      ASSERT_NEAR(power[k], expected * expected, 2 * tolerance * (expected + tolerance)) << "bin " << k;
    }
  }
}

// Windowing inside the transform is the same arithmetic as windowing first,
// and a power scale the same as multiplying each power afterwards: equal bit
// for bit, at the sizes with and without the four-group first stages.
TEST(RealFft, WindowedPowersEqualPowersOfTheWindowedFrame)
{
  for (unsigned n : {8u, 16u, 32u, 64u, 1024u}) {
    SCOPED_TRACE(n);
    const std::vector<double> frame = randomSignal(n, n + 1);
    const std::vector<double> window = randomSignal(n, n + 2);
    const double offset = 0.125, scale = 1.7;
    std::vector<double> windowed(n);
    // The order of these operations matters: subtract, then window, then scale. Multiplying the
    // window by the scale first would round differently and break the exact comparison below.
    for (unsigned i = 0; i < n; ++i) windowed[i] = (frame[i] - offset) * window[i] * scale;
    RealFft transform(n);
    std::vector<double> expected(n / 2 + 1), actual(n / 2 + 1, -1.0);
    transform.powers(windowed.data(), expected.data());
    transform.windowedPowers(frame.data(), offset, window.data(), scale, actual.data());
    for (unsigned k = 0; k <= n / 2; ++k) ASSERT_EQ(actual[k], expected[k]) << "bin " << k;
    // A third has no exact binary form, so the extra multiplication really rounds, and the test
    // would notice if it were applied at another point of the calculation.
    const double powerScale = 1.0 / 3.0;
    transform.windowedPowers(frame.data(), offset, window.data(), scale, actual.data(), powerScale);
    for (unsigned k = 0; k <= n / 2; ++k)
      ASSERT_EQ(actual[k], expected[k] * powerScale) << "scaled bin " << k;
  }
}

TEST(Fft, TooShortVectorsAreLeftAlone)
{
  // These hold no point, half a point and one point. The transform of a single point is the point
  // itself, so leaving it alone is also the right result.
  for (std::vector<double> data : {std::vector<double>{}, std::vector<double>{3.5},
                                   std::vector<double>{3.5, -1.25}}) {
    const std::vector<double> before = data;
    fft(data, -1);
    EXPECT_EQ(data, before);
  }
}

TEST(Filter, FollowsTheDifferenceEquation)
{
  struct Case {
    const char* name;
    std::vector<double> b, a, x, expected;
  };
  // Each output is the sum of b[k] * x[n - k] minus the sum of a[k] * y[n - k] for k from 1. In
  // "a[0] is not read" the outputs are 2, then -0.5 * 2 = -1, then 0.5; dividing by a[0] = 5 would
  // give 0.4 first. In "pole and zero" the second output is 1 - 1 - 0.25 * 1 = -0.25.
  const Case cases[] = {
      {"identity", {1}, {1}, {3, -1, 2}, {3, -1, 2}},
      {"moving sum", {1, 1, 1}, {1}, {1, 2, 3, 4}, {1, 3, 6, 9}},
      {"one pole", {1}, {1, -0.5}, {1, 0, 0, 0}, {1, 0.5, 0.25, 0.125}},
      {"a[0] is not read", {2}, {5, 0.5}, {1, 0, 0}, {2, -1, 0.5}},
      {"pole and zero", {1, -1}, {1, 0.25}, {1, 1, 1}, {1, -0.25, 0.0625}},
  };
  for (const Case& c : cases) {
    std::vector<double> y(c.x.size(), 99.0);  // stale content must not leak in
    filter(c.b, c.a, c.x, y);
    EXPECT_EQ(y, c.expected) << c.name;
  }
}

TEST(Filter, CarriedStateOfThePassThrough)
{
  const std::vector<double> one{1.0};
  std::vector<double> z{0.5, -2.0, 4.0};
  std::vector<double> y(1);
  // The state is longer than this filter needs, and its entries still come out one per sample: 10
  // + 0.5 now, the others later. Two samples use up two entries, 1 + 0.5 and 1 - 2, and leave 4 in
  // front.
  filter(one, one, {10.0}, y, z);
  EXPECT_EQ(y, std::vector<double>{10.5});
  EXPECT_EQ(z, (std::vector<double>{-2.0, 4.0, 0.0}));  // shifted by one, length kept
  std::vector<double> y2(2);
  std::vector<double> z2{0.5, -2.0, 4.0};
  filter(one, one, {1.0, 1.0}, y2, z2);
  EXPECT_EQ(y2, (std::vector<double>{1.5, -1.0}));
  EXPECT_EQ(z2, (std::vector<double>{4.0, 0.0, 0.0}));
}

TEST(Filter, PiecesWithCarriedStateEqualOnePass)
{
  // A sixth-order low-pass, the kind the envelope stage carries across blocks.
  const std::vector<double> b{1.934821074187553e-05, 0.0001160892644512532,
                              0.000290223161128133,  0.0003869642148375107,
                              0.000290223161128133,  0.0001160892644512532,
                              1.934821074187553e-05};
  const std::vector<double> a{1, -4.592236133523747, 8.918281529847143, -9.353758411594637,
                              5.578960297450523, -1.791904459442157, 0.2418954627503554};
  const std::vector<double> x = randomSignal(300, 3);
  std::vector<double> whole(x.size());
  filter(b, a, x, whole);

  // Each number is the index where a piece ends. Cutting at 1 to 7 gives single-sample pieces,
  // shorter than the filter's six states, and 299 leaves one sample for the last piece.
  for (std::vector<std::size_t> cuts :
       {std::vector<std::size_t>{150}, {1, 2, 3, 4, 5, 6, 7}, {3, 10, 11, 12, 299},
        {2, 4, 100, 101, 250}}) {
    // Six zeros, one for each order of the filter, mean starting from rest, as the single pass
    // does. The same z goes through all the pieces of one cut list.
    std::vector<double> z(6, 0.0);
    std::vector<double> pieced;
    std::size_t start = 0;
    cuts.push_back(x.size());
    for (std::size_t cut : cuts) {
      std::vector<double> piece(x.begin() + start, x.begin() + cut);
      std::vector<double> out(piece.size());
      filter(b, a, piece, out, z);
      pieced.insert(pieced.end(), out.begin(), out.end());
      start = cut;
    }
    ASSERT_EQ(pieced.size(), whole.size());
    for (std::size_t n = 0; n < whole.size(); ++n)
      // Rounding differs between the two forms of the sum; a wrong state is off by
      // orders of magnitude more.
      ASSERT_NEAR(pieced[n], whole[n], 1e-11) << "sample " << n << ", first cut " << cuts[0];
  }
}

TEST(Filter, RowsSideBySideEqualRowByRow)
{
  const std::vector<double> b{0.2, 0.3, -0.1};
  // With four a coefficients against three b the order is 3, hence three states per row. Lengths 1
  // and 2 are shorter than that, so part of the old state must survive in the new one.
  const std::vector<double> a{1.0, -0.9, 0.2, 0.05};
  for (unsigned rows : {1u, 3u, 4u, 9u}) {
    for (unsigned length : {1u, 2u, 13u}) {
      LumoMathLibrary::Matrix<double> signals(rows, length), states(rows, 3);
      // One random draw fills both matrices: the first rows * length values are the signals and
      // the remaining rows * 3 the states, so the rows start from states that differ.
      const std::vector<double> values = randomSignal(rows * (length + 3), rows * 100 + length);
      std::copy(values.begin(), values.begin() + rows * length, signals.begin());
      std::copy(values.begin() + rows * length, values.end(), states.begin());
      // Copies are taken before filterRows runs, because it overwrites the signals and the states
      // in place.
      LumoMathLibrary::Matrix<double> expectedSignals(signals), expectedStates(states);
      for (unsigned r = 0; r < rows; ++r) {
        std::vector<double> x(signals[r], signals[r] + length), y(length);
        std::vector<double> z(states[r], states[r] + 3);
        filter(b, a, x, y, z);
        std::copy(y.begin(), y.end(), expectedSignals[r]);
        std::copy(z.begin(), z.end(), expectedStates[r]);
      }
      filterRows(b, a, signals, states);
      // The comparison is exact, so filterRows has to add and multiply in the same order as filter
      // does for one row.
      EXPECT_TRUE(signals == expectedSignals) << rows << " rows of " << length;
      EXPECT_TRUE(states == expectedStates) << rows << " rows of " << length;
    }
  }
}

TEST(FilterDeathTest, PreconditionsStopWithTheirExpression)
{
  // In this style the child process runs the test binary afresh instead of carrying on from a
  // fork, which matters if other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<double> one{1.0};
  std::vector<double> z(2, 0.0);
  std::vector<double> shortY(1);
  std::vector<double> emptyY;
  struct Case {
    const char* expression;
    std::function<void()> call;
  };
  // Both overloads, with and without carried state, have to check. The empty input comes with an
  // empty output, so the size check passes and the check for zero is the one that stops. The
  // patterns are regular expressions, hence the escaped brackets.
  const Case cases[] = {
      {"x_size == y.size\\(\\)", [&] { filter(one, one, {1.0, 2.0}, shortY); }},
      {"x_size == y.size\\(\\)", [&] { filter(one, one, {1.0, 2.0}, shortY, z); }},
      {"x_size != 0", [&] { filter(one, one, {}, emptyY); }},
      {"x_size != 0", [&] { filter(one, one, {}, emptyY, z); }},
  };
  for (const Case& c : cases)
    EXPECT_DEATH(c.call(), std::string("Assertion `") + c.expression + "' failed") << c.expression;
}

TEST(Round, HalvesRoundUp)
{
  struct Case {
    double x;
    unsigned expected;
  };
  // Rounding halves to even would give 2 for 2.5 and 0 for 0.5, where 3 and 1 are expected. The
  // product 4 * 172.265625 is 689.0625 and goes down to 689.
  const Case cases[] = {{0.0, 0}, {2.5, 3}, {2.4999, 2}, {0.5, 1}, {688.9999, 689},
                        {689.0625, 689}, {4 * 172.265625, 689}, {7.0, 7}};
  // The qualified name keeps this apart from the round of the standard library, which cmath may
  // also declare globally.
  for (const Case& c : cases) EXPECT_EQ(meterTracker::round(c.x), c.expected) << c.x;
}

}  // namespace
