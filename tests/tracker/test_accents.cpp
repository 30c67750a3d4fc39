/*
 * Feeds audio to Onsets and checks the accent envelopes of its 36 bands, their sum over the bands,
 * and the onsets picked from them. Samples go in through addData, process() turns them into stored
 * accent samples, and the get calls pull from an absolute index on. A pull is shifted by the group
 * delay of 11 samples, so its last 11 columns are predictions until later audio replaces them.
 * Indices keep their meaning when old history is cleared, and many expectations here rest on that.
 * accentTransformBand and detectOnsets are also tested directly on small hand-made inputs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "onsets.h"

using LumoMathLibrary::Matrix;

namespace {

constexpr double kLevel = 0.09999999999999998;  // 1 - 0.9 as evaluated
// The accent rate is 44100 / 256 = 172.265625 Hz, two samples for each step of 512. Half of it
// over 10 gives 8.61328125.
constexpr double kAccentNyquistOverCutoff = 172.265625 * 0.5 / 10.0;

// The signal depends on nothing but the index, so two signals of different length agree over their
// common part, and two Fed objects of equal size hold the same audio. Noise bursts start every
// 0.25 s and tone bursts every 0.5 s, the first tone burst at sample 16538.
std::vector<double> musicLike(std::size_t length)
{
  std::vector<double> signal(length);
  unsigned noise = 777u;
  for (std::size_t i = 0; i < length; ++i) {
    noise = noise * 1664525u + 1013904223u;
    // The upper 24 bits of the generator divided by 2^24 give a value in [-0.5, 0.5). The unsigned
    // multiplication above wraps by definition, so the sequence is repeatable.
    const double white = static_cast<double>(noise >> 8) / 16777216.0 - 0.5;
    const double sinceBeat = static_cast<double>(i % 11025) / 44100.0;
    const double sinceOffbeat = static_cast<double>((i + 5512) % 22050) / 44100.0;
    signal[i] = white * std::exp(-sinceBeat * 25.0) +
                0.3 * std::sin(2 * M_PI * 2000.0 * i / 44100.0) * std::exp(-sinceOffbeat * 40.0);
  }
  return signal;
}

TEST(AccentTransform, HandMadeEnvelopes)
{
  const double k = kAccentNyquistOverCutoff;
  const double rise = 0.9 * k;
  EXPECT_DOUBLE_EQ(rise, 7.751953125);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<double> level, tail, expectedLevel, expectedTail;
  };
  // The expected value is kLevel * x[n] plus rise times the step up to x[n + 1], where a fall
  // counts as zero. The last level sample takes its step from the first tail sample, and the last
  // sample of all has no step. In "rising", 1 steps to 3 and gives rise * 2, then 3 steps to the
  // tail's 4 and gives rise * 1. The steps use the values from before the transform, although it
  // works in place.
  const Case cases[] = {
      {"constant", {2, 2, 2}, {2, 2}, {2 * kLevel, 2 * kLevel, 2 * kLevel}, {2 * kLevel, 2 * kLevel}},
      {"rising", {1, 3}, {4}, {kLevel + rise * 2, 3 * kLevel + rise * 1}, {4 * kLevel}},
      {"falling adds nothing", {5, 1}, {0.5, 0.25}, {5 * kLevel, kLevel}, {0.5 * kLevel, 0.25 * kLevel}},
      {"tail rises", {1}, {1, 2, 2}, {kLevel}, {kLevel + rise, 2 * kLevel, 2 * kLevel}},
      {"no tail", {1, 2}, {}, {kLevel + rise, 2 * kLevel}, {}},
      {"NaN difference counts as no rise", {1, nan}, {1}, {kLevel, nan}, {kLevel}},
  };
  for (const Case& c : cases) {
    std::vector<double> level = c.level, tail = c.tail;
    accentTransformBand(level.data(), static_cast<unsigned>(level.size()),
                        tail.empty() ? nullptr : tail.data(), static_cast<unsigned>(tail.size()), k);
    for (std::size_t n = 0; n < level.size(); ++n) {
      // NaN is unequal to itself, so an expected NaN needs its own check.
      if (std::isnan(c.expectedLevel[n]))
        EXPECT_TRUE(std::isnan(level[n])) << c.name << " " << n;
      else
        EXPECT_DOUBLE_EQ(level[n], c.expectedLevel[n]) << c.name << " " << n;
    }
    for (std::size_t n = 0; n < tail.size(); ++n)
      EXPECT_DOUBLE_EQ(tail[n], c.expectedTail[n]) << c.name << " tail " << n;
  }
}

// Front end holding `frames` frames of music-like audio at 44100 Hz.
struct Fed {
  // The first frame takes 1024 samples and each further one 512, so 16 frames need 8704. The
  // constructor adds the samples but leaves process() to the test. frames must be at least 1. The
  // signal is longer by 40 frames, which is what feedFrames can draw on in total; it does not
  // check that limit.
  explicit Fed(unsigned frames) : onsets(44100)
  {
    signal = musicLike(1024 + 512 * (frames - 1) + 512 * 40);
    onsets.addData(signal.data(), 1024 + 512 * (frames - 1));
    fed = 1024 + 512 * (frames - 1);
  }
  bool feedFrames(unsigned frames)
  {
    onsets.addData(signal.data() + fed, 512 * frames);
    fed += 512 * frames;
    return onsets.process();
  }
  Onsets onsets;
  std::vector<double> signal;
  std::size_t fed;
};

TEST(AccentStore, FirstBlockNeedsMoreSamplesThanTheGroupDelay)
{
  Fed one(1);  // one frame: two accent samples, group delay 11
  ASSERT_TRUE(one.onsets.process());
  Matrix<double> out(2, 2);
  out(1, 1) = 42.0;
  EXPECT_FALSE(one.onsets.getBandEnvs(out, 0));
  EXPECT_EQ(out(1, 1), 42.0);  // untouched
  // Frames two to five bring the store to 4, 6, 8 and 10 samples, still not more than the delay of
  // 11.
  for (int block = 0; block < 4; ++block) {
    ASSERT_TRUE(one.feedFrames(1));
    EXPECT_FALSE(one.onsets.getBandEnvs(out, 0)) << "frames: " << block + 2;
  }
  ASSERT_TRUE(one.feedFrames(1));  // six frames: 12 samples > 11
  ASSERT_TRUE(one.onsets.getBandEnvs(out, 0));
  // All 12 columns come back, though the shift leaves one measured column, index 11; the other 11
  // are predicted.
  EXPECT_EQ(out.nCols(), 12u);
  EXPECT_EQ(out.nRows(), 36u);
}

TEST(AccentStore, PullsAreGroupDelayCompensated)
{
  Fed fed(16);  // 32 accent samples, group delay 11
  ASSERT_TRUE(fed.onsets.process());
  ASSERT_EQ(fed.onsets.getGroupDelay(), 11u);
  Matrix<double> all;
  ASSERT_TRUE(fed.onsets.getBandEnvs(all, 0));
  ASSERT_EQ(all.nCols(), 32u);
  struct Case {
    unsigned first;
    bool ok;
  };
  // The store holds indices 0 to 31, so 31 is the last valid start. A refused pull must leave the
  // caller's matrix as it was, both size and content.
  const Case cases[] = {{0, true}, {5, true}, {20, true}, {31, true}, {32, false}, {1000, false}};
  for (const Case& c : cases) {
    Matrix<double> out(1, 1);
    out(0, 0) = -3.0;
    ASSERT_EQ(fed.onsets.getBandEnvs(out, c.first), c.ok) << c.first;
    if (!c.ok) {
      EXPECT_EQ(out.nCols(), 1u);
      EXPECT_EQ(out(0, 0), -3.0);
      continue;
    }
    ASSERT_EQ(out.nCols(), 32u - c.first) << c.first;
    // subMatrix takes inclusive bounds. A later start must give the same columns as the full pull,
    // predictions included.
    EXPECT_TRUE(out == all.subMatrix(0, 35, c.first, 31)) << c.first;
  }

  // Summed accents and band accents tell the same story, tail included.
  std::vector<double> summed;
  ASSERT_TRUE(fed.onsets.getAccents(summed, 0));
  ASSERT_EQ(summed.size(), 32u);
  for (unsigned k = 0; k < 32; ++k) {
    double sum = 0.0;
    for (unsigned band = 0; band < 36; ++band) sum += all(band, k);
    // The two sums may add the bands in a different order, so they agree to rounding, with a
    // tolerance that grows with the sum.
    EXPECT_NEAR(summed[k], sum, 1e-12 * (1 + sum)) << k;
  }
}

TEST(AccentStore, NextBlockCorrectsTheNewestSampleAndReplacesThePrediction)
{
  Fed fed(16);
  ASSERT_TRUE(fed.onsets.process());
  Matrix<double> before;
  ASSERT_TRUE(fed.onsets.getBandEnvs(before, 0));
  ASSERT_TRUE(fed.feedFrames(8));
  Matrix<double> after;
  ASSERT_TRUE(fed.onsets.getBandEnvs(after, 0));
  ASSERT_EQ(after.nCols(), 48u);
  // Out column k holds absolute index k + 11: columns up to 19 were measured and
  // final; column 20 (index 31, the first block's newest sample) was corrected;
  // columns 21.. were predictions and now are measured.
  EXPECT_TRUE(after.subMatrix(0, 35, 0, 19) == before.subMatrix(0, 35, 0, 19));
  // An accent sample depends on the step to its successor. For index 31 the successor was a
  // prediction at first, and the second block brings the measured one.
  EXPECT_FALSE(after.subMatrix(0, 35, 20, 20) == before.subMatrix(0, 35, 20, 20));
  EXPECT_FALSE(after.subMatrix(0, 35, 21, 31) == before.subMatrix(0, 35, 21, 31));

  std::vector<double> summed;
  ASSERT_TRUE(fed.onsets.getAccents(summed, 0));
  for (unsigned k = 0; k < 48; ++k) {
    double sum = 0.0;
    for (unsigned band = 0; band < 36; ++band) sum += after(band, k);
    EXPECT_NEAR(summed[k], sum, 1e-12 * (1 + sum)) << k;
  }
}

TEST(AccentStore, ClearBandEnvs)
{
  struct Case {
    const char* name;
    unsigned first;
    bool result;
    unsigned bandStart;  // oldest index still pullable afterwards
  };
  // Store: absolute indices 0 .. 31.
  const Case cases[] = {{"at end", 32, false, 0},   {"beyond end", 40, false, 0},
                        {"at start", 0, true, 0},   {"middle", 10, true, 10},
                        {"newest only", 31, true, 31}};
  for (const Case& c : cases) {
    // Clearing changes the store, so each case needs a front end of its own.
    Fed fed(16);
    ASSERT_TRUE(fed.onsets.process());
    Matrix<double> all;
    ASSERT_TRUE(fed.onsets.getBandEnvs(all, 0));
    EXPECT_EQ(fed.onsets.clearBandEnvs(c.first, false), c.result) << c.name;
    Matrix<double> out;
    // With an unsigned index, 0 - 1 would wrap round, so the check just before the start is left
    // out there.
    if (c.bandStart > 0) {
      EXPECT_FALSE(fed.onsets.getBandEnvs(out, c.bandStart - 1)) << c.name;
    }
    if (32 - c.bandStart > 11) {
      ASSERT_TRUE(fed.onsets.getBandEnvs(out, c.bandStart)) << c.name;
      EXPECT_TRUE(out == all.subMatrix(0, 35, c.bandStart, 31)) << c.name;
    } else {
      // One stored column is not more than the group delay: nothing to pull until
      // more blocks arrive.
      EXPECT_FALSE(fed.onsets.getBandEnvs(out, c.bandStart)) << c.name;
      // Six frames add 12 columns to the one kept, and 13 is more than the delay of 11.
      ASSERT_TRUE(fed.feedFrames(6));
      ASSERT_TRUE(fed.onsets.getBandEnvs(out, c.bandStart)) << c.name;
      EXPECT_EQ(out.nCols(), 13u);
    }
  }
}

TEST(AccentStore, HistoryTrimKeepsAbsoluteIndices)
{
  Fed fed(16);
  ASSERT_TRUE(fed.onsets.process());
  ASSERT_TRUE(fed.feedFrames(8));
  std::vector<double> untrimmed;
  ASSERT_TRUE(fed.onsets.getAccents(untrimmed, 0));
  std::vector<double> fromTen;
  ASSERT_TRUE(fed.onsets.getAccents(fromTen, 10));
  EXPECT_EQ(fromTen, std::vector<double>(untrimmed.begin() + 10, untrimmed.end()));

  ASSERT_TRUE(fed.onsets.clearBandEnvs(10, true));
  // The index is absolute. Counted from the first trim, 15 would have moved the start to 25.
  // Passing true trims the summed accents as well, as getAccentStart shows.
  ASSERT_TRUE(fed.onsets.clearBandEnvs(15, true));  // a second trim stays aligned too
  EXPECT_EQ(fed.onsets.getAccentStart(), 15u);
  std::vector<double> trimmed;
  EXPECT_FALSE(fed.onsets.getAccents(trimmed, 14));
  ASSERT_TRUE(fed.onsets.getAccents(trimmed, 15));
  EXPECT_EQ(trimmed, std::vector<double>(untrimmed.begin() + 15, untrimmed.end()));
  ASSERT_TRUE(fed.onsets.getAccents(trimmed, 20));
  EXPECT_EQ(trimmed, std::vector<double>(untrimmed.begin() + 20, untrimmed.end()));
  EXPECT_FALSE(fed.onsets.getAccents(trimmed, 48));

  // Onset times are on the absolute time base as well.
  Fed reference(16);
  ASSERT_TRUE(reference.onsets.process());
  ASSERT_TRUE(reference.feedFrames(8));
  std::vector<double> times, referenceTimes;
  ASSERT_TRUE(fed.onsets.getOnsets(times, 1.0, 0.5));
  ASSERT_TRUE(reference.onsets.getOnsets(referenceTimes, 1.0, 0.5));
  ASSERT_FALSE(times.empty());
  EXPECT_GE(times.front(), 15 / 172.265625);
  // Both front ends heard the same audio, so the last onset must agree exactly. Times counted from
  // the trimmed start would be early by 15 / 172.265625, about 0.087 s.
  EXPECT_EQ(times.back(), referenceTimes.back());
}

TEST(AccentStore, OnsetsOfAClickTrackLandOnTheClicks)
{
  // Short noise bursts every 0.5 s, starting at 0.25 s, over faint noise.
  const double clickTimes[] = {0.25, 0.75, 1.25, 1.75, 2.25, 2.75};
  std::vector<double> signal(44100 * 3);
  unsigned noise = 99u;
  for (std::size_t i = 0; i < signal.size(); ++i) {
    noise = noise * 1664525u + 1013904223u;
    const double white = static_cast<double>(noise >> 8) / 16777216.0 - 0.5;
    bool inClick = false;
    for (double t : clickTimes) inClick |= i >= t * 44100 && i < t * 44100 + 441;
    signal[i] = white * (inClick ? 1.0 : 0.001);
  }
  Onsets onsets(44100);
  // Pieces of 128 samples are shorter than the 512-sample step, so a frame builds up over several
  // calls and the result of process() is not checked. The last piece has 76 samples, hence the
  // min.
  for (std::size_t at = 0; at < signal.size(); at += 128) {
    onsets.addData(signal.data() + at, static_cast<unsigned>(std::min<std::size_t>(128, signal.size() - at)));
    onsets.process();
  }
  std::vector<double> times;
  ASSERT_TRUE(onsets.getOnsets(times, 1.0, 1.0));
  // With the low-pass group delay compensated, the strongest rise of each burst's
  // envelope comes shortly before the burst (the envelope is smoothed over about
  // 50 ms); uncompensated it would come 64 ms later, after the burst.
  std::vector<double> nearest;
  for (double click : clickTimes) {
    // Onset times are not negative, so -1 marks that nothing has been found yet. If times were
    // empty, it would also fail the lower bound below.
    double best = -1.0;
    for (double t : times)
      if (best < 0 || std::fabs(t - click) < std::fabs(best - click)) best = t;
    EXPECT_GT(best, click - 0.05) << click;
    EXPECT_LT(best, click) << click;
    nearest.push_back(best);
  }
  // Half a second is 86.13 accent samples, not a whole number, so the spacing may be off by up to
  // one sample.
  for (std::size_t i = 1; i < nearest.size(); ++i)
    EXPECT_NEAR(nearest[i] - nearest[i - 1], 0.5, 1.0 / 172.265625) << i;
}

TEST(AccentStore, OfflineQueriesBeforeTheFirstBlockFail)
{
  Onsets onsets(44100);
  std::vector<double> out;
  std::vector<double> times;
  EXPECT_FALSE(onsets.accentFix(out));
  EXPECT_FALSE(onsets.getAccents(out, 0));
  EXPECT_FALSE(onsets.getOnsets(times, 1.0, 0.0));
}

TEST(DetectOnsets, PeakPicking)
{
  Onsets onsets(44100);
  struct Case {
    const char* name;
    std::vector<double> acc;
    double accRate, srate, threshold;
    std::vector<unsigned> expected;
  };
  // A peak must exceed the threshold, not just reach it. At rate 100, indices 1 and 6 are 0.05 s
  // apart: a higher peak removes the lower one, while equal ones both stay. In the shallow case
  // the rate of 1 puts samples a second apart, so distance plays no part; 1.1 is dropped because
  // the dip before it reaches down to 1.0 only. At 8000 Hz the threshold is 1 / 3.5, about 0.286,
  // which 0.3 exceeds.
  const Case cases[] = {
      {"nothing above threshold", {0.1, 0.5, 0.2, 0.5, 0.0}, 100, 44100, 0.5, {}},
      {"empty signal", {}, 100, 44100, 0.0, {}},
      {"single sample", {2.0}, 100, 44100, 1.0, {0}},
      {"ends are candidates", {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}, 100, 44100, 1.0, {0, 10}},
      {"equal peaks 0.05 s apart survive", {0, 2, 0, 0, 0, 0, 2, 0}, 100, 44100, 1.0, {1, 6}},
      {"higher neighbour within 0.085 s wins", {0, 2, 0, 0, 0, 0, 3, 0}, 100, 44100, 1.0, {6}},
      {"neighbour 0.09 s away does not", {0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0}, 100, 44100, 1.0,
       {1, 10}},
      {"shallow peak pruned by its height", {0, 3, 0.1, 1.2, 1.0, 1.1, 0}, 1, 44100, 1.0, {1, 3}},
      {"threshold halved at 22050 Hz", {0, 0.6, 0}, 100, 22050, 1.0, {1}},
      {"threshold kept at 44100 Hz", {0, 0.6, 0}, 100, 44100, 1.0, {}},
      {"threshold over 3.5 at 8000 Hz", {0, 0.3, 0}, 100, 8000, 1.0, {1}},
  };
  for (const Case& c : cases) {
    // The stale 99 must be gone afterwards, also when no onset is found.
    std::vector<unsigned> found{99};
    onsets.detectOnsets(found, c.acc, c.accRate, c.srate, c.threshold);
    EXPECT_EQ(found, c.expected) << c.name;
  }
  testing::internal::CaptureStdout();
  std::vector<unsigned> found;
  // An unsupported rate prints the message, but the peaks are still picked.
  onsets.detectOnsets(found, {0, 2, 0}, 100, 48000, 1.0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Supported sampling rates: 44.1,32,22.05,16,8 kHz.\n");
  EXPECT_EQ(found, std::vector<unsigned>{1});
}

}  // namespace
