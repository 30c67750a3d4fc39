/*
 * Drives an Onsets object as a caller would: samples enter through addData, process turns
 * completed frames into accent columns, and getBandEnvs hands out stored columns from a given
 * index. The computations behind that path (band edges, bins, filters, group delay, running
 * statistics) are also called directly and compared with closed formulas or slow plain versions.
 * Each test builds its own object, because samples, filter state and statistics carry over between
 * calls. Test signals are deterministic, so exact comparisons repeat from run to run.
 */
#include <gtest/gtest.h>

#include <random>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "fft_and_filter.h"
#include "onsets.h"

using LumoMathLibrary::Matrix;

namespace {

// Decaying noise bursts on a beat grid over a quiet hum: enough structure for
// the front end to produce non-trivial accents in every band.
std::vector<double> musicLike(std::size_t length, unsigned srate)
{
  std::vector<double> signal(length);
  unsigned noise = 12345u;
  const std::size_t beat = srate / 4;
  for (std::size_t i = 0; i < length; ++i) {
    noise = noise * 1664525u + 1013904223u;
    // The shift keeps the upper 24 of 32 bits; dividing by 2^24 maps them to 0 up to just below 1,
    // and the offset centres the noise on zero.
    const double white = static_cast<double>(noise >> 8) / 16777216.0 - 0.5;
    // The remainder restarts the decay on the beat: the envelope falls from 1 to exp(-7.5), about
    // 0.0006, within a quarter of a second.
    const double sinceBeat = static_cast<double>(i % beat) / srate;
    signal[i] = 0.05 * std::sin(2 * M_PI * 110.0 * i / srate) +
                white * std::exp(-sinceBeat * 30.0);
  }
  return signal;
}

// One past the newest stored accent index, found through the pull interface.
unsigned storedEnd(const Onsets& onsets, unsigned from)
{
  // A successful pull proves that the index is stored, so the first refused index is the end. With
  // 36 columns stored, 0 to 35 succeed and 36 is returned.
  Matrix<double> out;
  unsigned end = from;
  while (onsets.getBandEnvs(out, end)) ++end;
  return end;
}

TEST(Onsets, ErbScale)
{
  Onsets onsets(44100);
  EXPECT_NEAR(onsets.hz2erb(50.0), 1.8329474941504185, 1e-15);
  for (double f : {0.0, 50.0, 1000.0, 19845.0})
    EXPECT_NEAR(onsets.erb2hz(onsets.hz2erb(f)), f, 1e-9 * (1 + f));
  std::vector<double> edges(38);
  onsets.freqBands(edges, 50.0, 19845.0, 37);
  EXPECT_NEAR(edges[0], 50.0, 1e-9);
  EXPECT_NEAR(edges[1], 84.17, 0.005);
  EXPECT_NEAR(edges[2], 122.54, 0.005);
  EXPECT_NEAR(edges[37], 19845.0, 1e-9);
}

TEST(Onsets, BandBinsAt44100)
{
  Onsets onsets(44100);
  std::vector<int> lo, centre, hi;
  onsets.bandLayout(lo, centre, hi, 44100.0);
  ASSERT_EQ(centre.size(), 36u);
  // A bin of a 1024-sample frame is 44100 / 1024 = 43.07 Hz wide. The edges 50, 84.17 and 122.54
  // Hz from the test above fall at 1.16, 1.95 and 2.85 bins and round to 1, 2 and 3; the top edge,
  // 19845 Hz, falls at 460.8 and rounds to 461.
  EXPECT_EQ(lo.front(), 1);
  EXPECT_EQ(centre.front(), 2);
  EXPECT_EQ(hi.front(), 3);
  EXPECT_EQ(lo.back(), 365);
  EXPECT_EQ(centre.back(), 410);
  EXPECT_EQ(hi.back(), 461);
  for (std::size_t k = 0; k < centre.size(); ++k) {
    // Strict order keeps both sides of the triangular weighting at least one bin wide;
    // bandPowerOfFrame divides by these two differences.
    EXPECT_LT(lo[k], centre[k]) << k;
    EXPECT_LT(centre[k], hi[k]) << k;
    if (k > 0) {
      EXPECT_GE(centre[k], centre[k - 1]) << k;
    }
  }
}

// Magnitude of H(e^{i pi w}) for a design with normalised frequency w.
double gainAt(const std::vector<double>& b, const std::vector<double>& a, double w)
{
  // This is 1/z at the tested point, with w = 1 at half the sample rate. The loop builds its
  // powers step by step, so b[i] and a[i] act on a delay of i samples; both vectors need at least
  // seven entries. At w = 0 the gain is the ratio of the coefficient sums.
  const std::complex<double> z = std::polar(1.0, -M_PI * w);
  std::complex<double> num = 0.0, den = 0.0, power = 1.0;
  for (std::size_t i = 0; i < 7; ++i, power *= z) {
    num += b[i] * power;
    den += a[i] * power;
  }
  return std::abs(num / den);
}

TEST(Onsets, StoredLowpassDesignsAreButterworth)
{
  Onsets onsets(44100);
  struct Case {
    double requested, designed;
  };
  // 0.08, 0.12 and 0.24 lie within 0.01 of earlier entries, which answer for them.
  const Case cases[] = {{0.058, 0.058},   {0.1161, 0.1161}, {0.2322, 0.2322},
                        {0.0871, 0.0871}, {0.1741, 0.1741}, {0.3483, 0.3483},
                        {0.08, 0.0871},   {0.16, 0.16},     {0.32, 0.32},
                        {0.12, 0.1161},   {0.24, 0.2322},   {0.48, 0.48},
                        {0.029, 2.5 / 86.1328125}};
  // Gains are checked at the designed cutoff, since a neighbour may answer the request: 0.08 is
  // 0.0071 from 0.0871. The last row uses 2.5 / 86.1328125 = 0.029025 because rounding it to 0.029
  // would shift the gain by far more than 1e-8.
  for (const Case& c : cases) {
    std::vector<double> b(7), a(7);
    onsets.butter6stored(b, a, c.requested);
    const double cutoff = c.designed;
    SCOPED_TRACE(c.requested);
    EXPECT_EQ(a[0], 1.0);
    // The lowest cutoff's tiny coefficients carry a relative rounding of ~1e-9.
    EXPECT_NEAR(gainAt(b, a, 0.0), 1.0, 1e-8);
    EXPECT_NEAR(gainAt(b, a, cutoff), std::sqrt(0.5), 1e-8);
    // Maximally flat: the sixth-order slope, |H|^2 = 1 / (1 + (tan(w')/tan(wc'))^12).
    const double w = 1.5 * cutoff;
    // The tangents account for the frequency warping of the bilinear transform. For a cutoff of
    // 0.1161 the ratio is about 1.52 and the expected gain about 0.08. The largest cutoff, 0.48,
    // gives w = 0.72, still below 1, where the tangent diverges.
    const double ratio = std::tan(M_PI * w / 2) / std::tan(M_PI * cutoff / 2);
    EXPECT_NEAR(gainAt(b, a, w), 1.0 / std::sqrt(1.0 + std::pow(ratio, 12)), 1e-8);
    const double binomial[7] = {1, 6, 15, 20, 15, 6, 1};
    for (int i = 0; i < 7; ++i) EXPECT_NEAR(b[i], b[0] * binomial[i], 1e-15 * binomial[i]);
  }
}

TEST(Onsets, LowpassLookupAndGroupDelay)
{
  Onsets onsets(44100);
  std::vector<double> b(7), a(7), b12(7), a12(7);
  onsets.butter6stored(b, a, 0.1161);
  EXPECT_EQ(b[0], 1.934821074187553e-05);
  EXPECT_EQ(a[6], 0.2418954627503554);
  EXPECT_EQ(onsets.grpDelayAverage(b, a, 199), 12);
  onsets.butter6stored(b12, a12, 0.12);  // the earlier entry within 0.01 wins
  EXPECT_EQ(b12, b);
  EXPECT_EQ(a12, a);
  onsets.butter6stored(b, a, 0.16);
  EXPECT_EQ(b[3], 0.002141377948428431);
  EXPECT_EQ(a[1], -4.061643999213436);
  EXPECT_EQ(onsets.grpDelayAverage(b, a, 199), 9);

  testing::internal::CaptureStdout();
  // The vectors still hold the 0.16 design, so the fallback has to overwrite them. It is the
  // identity filter, which passes samples unchanged and so has a delay of 0.
  onsets.butter6stored(b, a, 0.7);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unknown cutoff frequency.\n");
  EXPECT_EQ(b, (std::vector<double>{1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(a, b);
  EXPECT_EQ(onsets.grpDelayAverage(b, a, 199), 0);
  EXPECT_EQ(onsets.grpDelayAverage({-1.0}, {1.0}, 10), 0);  // nothing above 0
}

TEST(Onsets, RateConstantsShowInTheFirstBlocks)
{
  struct Case {
    unsigned srate, frameLength, bands, groupDelay;
    double accentSrate;
  };
  // Frames advance by half their length and yield two accent samples each, so the accent rate is 4
  // * srate / frameLength: 4 * 44100 / 1024 = 172.265625. The group delay follows that rate, while
  // the number of bands falls with the frame length.
  const Case cases[] = {{44100, 1024, 36, 11, 172.265625}, {32000, 1024, 36, 8, 125.0},
                        {22050, 512, 18, 11, 172.265625}, {16000, 512, 18, 8, 125.0},
                        {8000, 256, 9, 8, 125.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.srate);
    Onsets onsets(c.srate);
    EXPECT_EQ(onsets.getAccentSrate(), c.accentSrate);
    EXPECT_EQ(onsets.getGroupDelay(), 0u);
    // 12 frames: 24 accent samples.
    const std::vector<double> signal = musicLike(c.frameLength + 11 * c.frameLength / 2, c.srate);
    onsets.addData(signal);
    ASSERT_TRUE(onsets.process());
    EXPECT_EQ(onsets.getGroupDelay(), c.groupDelay);
    Matrix<double> out;
    ASSERT_TRUE(onsets.getBandEnvs(out, 0));
    EXPECT_EQ(out.nRows(), c.bands);
    EXPECT_EQ(out.nCols(), 24u);
    for (const double* p = out.begin(); p != out.end(); ++p) ASSERT_GE(*p, 0.0);
  }
}

TEST(Onsets, FrameGridIsFixedWhateverTheFeeding)
{
  const unsigned frameLength = 1024, hop = 512;
  const std::vector<double> signal = musicLike(10000, 44100);
  struct Case {
    const char* name;
    std::vector<std::size_t> chunks;  // processed after every chunk
  };
  // In the odd blocks, 1023 samples are one short of a frame and the next single sample completes
  // it; 511 more stop one short of the second frame.
  const Case cases[] = {
      {"one block", {10000}},
      {"audio blocks", std::vector<std::size_t>(79, 128)},  // 10112 > 10000: last one short
      {"odd blocks", {1023, 1, 511, 2000, 3, 6462}},
      {"frame at a time", std::vector<std::size_t>(20, 512)},
  };
  for (const Case& c : cases) {
    Onsets onsets(44100);
    std::size_t fed = 0;
    unsigned produced = 0;
    for (std::size_t chunk : c.chunks) {
      const std::size_t n = std::min(chunk, signal.size() - fed);
      onsets.addData(signal.data() + fed, static_cast<unsigned>(n));
      fed += n;
      // The expected count follows from the total fed, not from the chunking. The check for less
      // than one frame comes first because the unsigned subtraction would wrap; 1535 samples give
      // 511 / 512 + 1 = 1.
      const unsigned framesBefore = fed - n < frameLength ? 0 : (fed - n - frameLength) / hop + 1;
      const unsigned framesAfter = fed < frameLength ? 0 : (fed - frameLength) / hop + 1;
      const bool made = onsets.process();
      EXPECT_EQ(made, framesAfter > framesBefore) << c.name << " after " << fed;
      produced += made;
      EXPECT_FALSE(onsets.process()) << c.name << ": no new samples";
    }
    // floor((10000 - 1024) / 512) + 1 = 18 frames, two accent samples each.
    EXPECT_EQ(storedEnd(onsets, 0), 36u) << c.name;
    EXPECT_GT(produced, 0u);
  }
}

TEST(Onsets, BlockSizesAtTheFrameBoundary)
{
  struct Case {
    std::size_t samples;
    bool produces;
    unsigned accentSamples;  // stored after the block
  };
  // With 6 frames already stored (so the group delay of 11 is below the stored
  // length), the next block adds two accent samples per frame.
  const Case cases[] = {{1023 - 512, false, 12}, {1024 - 512, true, 14}, {2048 - 512, true, 18}};
  // After 1024 + 5 * 512 samples the seventh frame already has its first 512, which is why the
  // table subtracts 512: the frame sees 1023, 1024 or 2048 samples. The last hold three
  // overlapping frames, so six accent samples join the 12.
  for (const Case& c : cases) {
    Onsets onsets(44100);
    const std::vector<double> signal = musicLike(1024 + 5 * 512 + 2048, 44100);
    onsets.addData(signal.data(), 1024 + 5 * 512);
    ASSERT_TRUE(onsets.process());
    ASSERT_EQ(storedEnd(onsets, 0), 12u);
    onsets.addData(signal.data() + 1024 + 5 * 512, static_cast<unsigned>(c.samples));
    EXPECT_EQ(onsets.process(), c.produces) << c.samples;
    EXPECT_EQ(storedEnd(onsets, 0), c.accentSamples) << c.samples;
  }
  Onsets fresh(44100);
  const std::vector<double> frame = musicLike(1023, 44100);
  fresh.addData(frame);
  EXPECT_FALSE(fresh.process());
}

// Band power of one frame computed straight from the definition: normalised,
// windowed frame, DFT magnitudes over sqrt(N), triangular weights over lo..hi.
double bandPowerOfFrame(const std::vector<double>& signal, std::size_t start, double mean,
                        double deviation, int lo, int centre, int hi)
{
  const int n = 1024;
  double power = 0.0;
  for (int j = lo; j <= hi; ++j) {
    std::complex<double> sum = 0.0;
    for (int i = 0; i < n; ++i) {
      // The shift by one and the divisor n + 1 put the zeros of the window just outside the frame,
      // at i = -1 and i = n.
      const double window = 0.5 - 0.5 * std::cos(2 * M_PI * (i + 1) / (n + 1));
      const double x = (signal[start + i] - mean) * window / deviation;
      sum += x * std::polar(1.0, -2 * M_PI * ((static_cast<long>(i) * j) % n) / n);
    }
    // The weight rises from 0 at lo to 1 at centre and falls to 0 at hi. It scales the magnitude
    // before squaring, so a bin half way up adds a quarter of its power.
    const double weight = j <= centre ? static_cast<double>(j - lo) / (centre - lo)
                                      : 1.0 - static_cast<double>(j - centre) / (hi - centre);
    const double weighted = weight * std::abs(sum) / std::sqrt(static_cast<double>(n));
    power += weighted * weighted;
  }
  return power;
}

TEST(Onsets, SteadySineGivesTheCompressedBandLevel)
{
  Onsets onsets(44100);
  std::vector<int> lo, centre, hi;
  onsets.bandLayout(lo, centre, hi, 44100.0);
  const unsigned band = 20;
  std::vector<double> sine(44100);
  // The sine completes a whole number of periods in 1024 samples, so moving the frame changes only
  // the phase and the band power stays the same.
  for (std::size_t i = 0; i < sine.size(); ++i)
    sine[i] = 0.5 * std::sin(2 * M_PI * centre[band] * i / 1024.0 + 0.3);
  onsets.addData(sine);
  ASSERT_TRUE(onsets.process());  // one block of 85 frames
  double mean = 0, deviation = 0;
  std::vector<double> none;
  // An empty block only reads the statistics. The samples went in as one block, so these are the
  // values by which its frames were normalised.
  onsets.getMeanAndStd(mean, deviation, none);

  const double power =
      bandPowerOfFrame(sine, 60 * 512, mean, deviation, lo[band], centre[band], hi[band]);
  // Compressed, upsampled with gain 2 and low-passed with unit DC gain: a steady
  // level of ln(1 + 100 P) / ln(101); its accent is a tenth of that.
  const double level = std::log(1 + 100 * power) / std::log(101.0);
  Matrix<double> out;
  ASSERT_TRUE(onsets.getBandEnvs(out, 0));
  ASSERT_EQ(out.nCols(), 170u);
  // 85 frames give 170 columns, and the last 11, from 159 on, cover the group delay with predicted
  // values. Column 158 is therefore the last measured one, and by column 100 the filter has
  // settled.
  for (unsigned column : {100u, 120u, 150u, 158u})
    EXPECT_NEAR(out(band, column), 0.1 * level, 1e-4 * level) << column;
  // The predicted continuation starts at the level and then decays.
  EXPECT_NEAR(out(band, 159), 0.1 * level, 1e-3 * level);
  for (unsigned column = 160; column < 170; ++column)
    EXPECT_LE(out(band, column), out(band, column - 1)) << column;
  EXPECT_LT(out(band, 169), 0.07 * level);  // about half way down after the group delay
}

TEST(Onsets, RunningStatistics)
{
  Onsets onsets(44100);
  double mean = 0, deviation = 0;
  std::vector<double> none;
  onsets.getMeanAndStd(mean, deviation, none);
  EXPECT_EQ(mean, 0.0);
  EXPECT_EQ(deviation, 0.0);
  std::vector<double> first{1, 2, 3};
  std::vector<double> second{4};
  onsets.getMeanAndStd(mean, deviation, first);
  EXPECT_DOUBLE_EQ(mean, 2.0);
  EXPECT_DOUBLE_EQ(deviation, 1.0);
  onsets.getMeanAndStd(mean, deviation, second);  // continues over 1, 2, 3, 4
  EXPECT_DOUBLE_EQ(mean, 2.5);
  EXPECT_DOUBLE_EQ(deviation, std::sqrt(5.0 / 3.0));
}

// Blocks join the statistics at once; the result must be the sample-by-sample
// recurrence (count, mean, unbiased variance over everything fed since reset),
// whatever the block sizes, from the first sample on.
TEST(Onsets, RunningStatisticsOverBlocksFollowTheSampleRecurrence)
{
  std::mt19937 generator(5);
  std::uniform_real_distribution<double> uniform(-0.3, 0.7);
  const std::vector<std::vector<std::size_t>> patterns = {
      {1, 1, 1, 1}, {1, 1023, 1024, 7}, {2, 3, 5, 1000, 1}, {4096, 1024, 1024}};
  for (const std::vector<std::size_t>& pattern : patterns) {
    Onsets onsets(44100);
    double c = 0, m = 0, v = 0;
    for (std::size_t length : pattern) {
      std::vector<double> block(length);
      for (double& x : block) x = uniform(generator);
      for (double x : block) {
        const double nextC = c + 1, nextM = (m * c + x) / nextC;
        // This step needs the old count and mean, so both are replaced only afterwards. After
        // samples 1 and 2 it gives (1 - 1) * 0 + 2 * 0.5^2 = 0.5, their unbiased variance. The
        // first sample takes the other branch, since 1 / c would divide by 0.
        v = c != 0 ? (1 - 1 / c) * v + nextC * (nextM - m) * (nextM - m) : 0;
        c = nextC;
        m = nextM;
      }
      double mean = -1, deviation = -1;
      onsets.getMeanAndStd(mean, deviation, block);
      SCOPED_TRACE(testing::Message() << "block of " << length << " after " << c << " samples");
      // Only the rounding differs: a few ulps.
      EXPECT_NEAR(mean, m, 1e-14);
      EXPECT_NEAR(deviation, std::sqrt(v), 1e-14);
    }
  }
  // Silence must leave the deviation exactly zero: the noise substitute
  // depends on it.
  Onsets silent(44100);
  double mean = -1, deviation = -1;
  for (std::size_t length : {1, 1024, 3}) {
    std::vector<double> zeros(length, 0.0);
    silent.getMeanAndStd(mean, deviation, zeros);
    EXPECT_EQ(mean, 0.0);
    EXPECT_EQ(deviation, 0.0);
  }
}

TEST(Onsets, SilenceIsAnalysedAsFaintNoise)
{
  Onsets onsets(44100);
  const std::vector<double> zeros(1024 + 11 * 512, 0.0);
  onsets.addData(zeros);
  ASSERT_TRUE(onsets.process());
  double mean = 0, deviation = 0;
  std::vector<double> none;
  onsets.getMeanAndStd(mean, deviation, none);
  // The block's zeros and then its substitute noise entered the statistics.
  EXPECT_LT(mean, -0.25e-5);
  // Only zeros were fed, yet the mean must lie around -0.5e-5: the two bounds show that the
  // substitute noise was counted.
  EXPECT_GT(mean, -0.75e-5);
  EXPECT_GT(deviation, 0.0);

  onsets.addData(zeros);  // later silence is normalised by the noise's deviation
  ASSERT_TRUE(onsets.process());
  Matrix<double> out;
  ASSERT_TRUE(onsets.getBandEnvs(out, 0));
  for (const double* p = out.begin(); p != out.end(); ++p) {
    ASSERT_TRUE(std::isfinite(*p));
    ASSERT_GE(*p, 0.0);
  }
}

TEST(Onsets, ResetForgetsEverything)
{
  const std::vector<double> signal = musicLike(8192, 44100);
  Onsets onsets(44100);
  onsets.addData(signal);
  ASSERT_TRUE(onsets.process());
  Matrix<double> before;
  ASSERT_TRUE(onsets.getBandEnvs(before, 0));
  // Besides the stored accents, leftover samples, filter state and statistics have to go. The
  // exact comparison at the end depends on it, since a remnant would shift the frame grid or
  // change the levels.
  onsets.reset();
  Matrix<double> out;
  EXPECT_FALSE(onsets.getBandEnvs(out, 0));
  EXPECT_EQ(onsets.getGroupDelay(), 0u);
  EXPECT_FALSE(onsets.process());
  onsets.addData(signal);
  ASSERT_TRUE(onsets.process());
  ASSERT_TRUE(onsets.getBandEnvs(out, 0));
  EXPECT_TRUE(out == before);
}

TEST(Onsets, SampleRateChangeRebuildsTheWindow)
{
  Onsets onsets(44100);
  onsets.setSrate(8000);
  // 1664 samples make 12 frames of 256. With the former length of 1024 they would make only two
  // frames, or four columns, so the 24 columns below prove that the new length is in use.
  const std::vector<double> signal = musicLike(256 + 11 * 128, 8000);
  onsets.addData(signal);
  ASSERT_TRUE(onsets.process());
  Matrix<double> out;
  ASSERT_TRUE(onsets.getBandEnvs(out, 0));
  EXPECT_EQ(out.nRows(), 9u);
  EXPECT_EQ(out.nCols(), 24u);
  EXPECT_EQ(onsets.getAccentSrate(), 125.0);
}

TEST(OnsetsDeathTest, UnsupportedRateStops)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The expected text comes from a failed assert, so the test needs a build in which assertions
  // are enabled.
  EXPECT_DEATH({ Onsets onsets(48000); }, "Assertion `0' failed");
  EXPECT_DEATH(
      {
        Onsets onsets(44100);
        onsets.setSrate(11025);
      },
      "Assertion `0' failed");
}

}  // namespace
