/*
 * Checks the values that Params derives from a sample rate, from the frame hop through accent rate
 * and half time to the gains of the combs, one per period. A change of half time redoes the decay
 * and leaves periods and rates alone, while setSrate redoes the whole set, the half time included.
 * An unsupported rate stops the program both at construction and in setSrate.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "params.h"

using meterTracker::Params;

namespace {

TEST(Params, DerivedValuesForEverySupportedRate)
{
  struct Case {
    unsigned srate;
    unsigned frameHop;
    double accentSrate;
    double halfTimeSamples;
    unsigned nPeriods;
    double leak;
    unsigned nBands;
  };
  // The columns build on each other: two accents per hop give 2 * 44100 / 512 = 172.265625, three
  // seconds of them are the half time, and four seconds, 689.06, are cut to 689 periods.
  const Case cases[] = {
      {44100, 512, 172.265625, 516.796875, 689, 0.9986596618818055, 36},
      {32000, 512, 125.0, 375.0, 500, 0.9981533147438535, 36},
      {22050, 256, 172.265625, 516.796875, 689, 0.9986596618818055, 18},
      {16000, 256, 125.0, 375.0, 500, 0.9981533147438535, 18},
      {8000, 128, 125.0, 375.0, 500, 0.9981533147438535, 9},
  };
  for (const Case& c : cases) {
    const Params p(c.srate);
    SCOPED_TRACE(c.srate);
    EXPECT_EQ(p.frameHop, c.frameHop);
    EXPECT_EQ(p.frameSize, 2 * c.frameHop);
    EXPECT_EQ(p.accentSrate, c.accentSrate);
    EXPECT_EQ(p.halfTimeSamples, c.halfTimeSamples);
    EXPECT_EQ(p.nPeriods, c.nPeriods);
    EXPECT_NEAR(p.leak, c.leak, 1e-16);
    EXPECT_EQ(p.nBands, c.nBands);
    EXPECT_EQ(p.srate, c.srate);
    ASSERT_EQ(p.periods.size(), c.nPeriods);
    ASSERT_EQ(p.gains.size(), c.nPeriods);
    ASSERT_EQ(p.noiseGains.size(), c.nPeriods);
    for (unsigned k = 0; k < c.nPeriods; ++k) ASSERT_EQ(p.periods[k], k + 1);
  }
}

TEST(Params, CombGainsAt44100)
{
  const Params p(44100);
  EXPECT_NEAR(p.gains.front(), 0.9986596618818055, 1e-16);
  EXPECT_DOUBLE_EQ(p.gains.back(), std::pow(0.5, 689 / 516.796875));
  // Every comb forgets half its memory in the same half time, whatever its delay.
  for (unsigned k : {0u, 85u, 688u}) {
    // A gain is the leak raised to the comb's delay, so the root recovers the loss per sample. The
    // longest comb, 689, has a gain of about 0.397.
    const double perSample = std::pow(p.gains[k], 1.0 / p.periods[k]);
    EXPECT_NEAR(perSample, p.leak, 1e-15) << k;
    const double g = p.gains[k];
    EXPECT_NEAR(p.noiseGains[k], (1 - g) / (1 + g), 1e-15) << k;  // (1-g)^2 / (1-g^2)
  }
}

TEST(Params, ConstantsOfTheModel)
{
  const Params p(44100);
  EXPECT_EQ(p.accentsPerHop, 2u);
  EXPECT_EQ(p.bandsPerGroup, 9u);
  EXPECT_EQ(p.outputHop, 0.0);
  EXPECT_EQ(p.nCandidates, 5u);
  EXPECT_EQ(p.nPhaseCandidates, 15u);
  double sum = 0.0;
  for (double w : p.ratioWeights) sum += w;
  EXPECT_EQ(p.ratioWeights.size(), 9u);
  EXPECT_NEAR(sum, 6.998174572484267, 1e-15);
  EXPECT_EQ(p.periodTransSigmas.size(), 3u);
}

TEST(Params, HalfTimeChangesOnlyTheDecay)
{
  const Params original(44100);
  Params p(original);
  const double newLeak = p.changeHalfTime(1.5);
  EXPECT_EQ(newLeak, p.leak);
  EXPECT_EQ(p.halfTimeSamples, 1.5 * 172.265625);
  EXPECT_NEAR(p.leak, std::pow(0.5, 1.0 / (1.5 * 172.265625)), 1e-16);
  EXPECT_LT(p.gains[10], original.gains[10]);
  EXPECT_NE(p.noiseGains[10], original.noiseGains[10]);
  EXPECT_EQ(p.periods, original.periods);
  EXPECT_EQ(p.nPeriods, original.nPeriods);
  EXPECT_EQ(p.accentSrate, original.accentSrate);
  EXPECT_EQ(p.frameHop, original.frameHop);

  // Equality to the last bit calls for gains derived anew from the half time; scaling the current
  // ones could leave rounding behind.
  p.changeHalfTime(3.0);
  EXPECT_EQ(p.halfTimeSamples, original.halfTimeSamples);
  EXPECT_EQ(p.gains, original.gains);
  EXPECT_EQ(p.noiseGains, original.noiseGains);
  EXPECT_EQ(p.leak, original.leak);

  p.changeHalfTime(0.5);
  // The rate is unchanged, yet the call has to bring back the default half time of three seconds.
  p.setSrate(44100);
  EXPECT_EQ(p.gains, original.gains);
  EXPECT_EQ(p.leak, original.leak);
}

TEST(Params, SetSrateRederivesEverything)
{
  Params p(44100);
  p.setSrate(8000);
  const Params fresh(8000);
  EXPECT_EQ(p.srate, 8000.0);
  EXPECT_EQ(p.frameHop, fresh.frameHop);
  EXPECT_EQ(p.nBands, fresh.nBands);
  EXPECT_EQ(p.periods, fresh.periods);
  EXPECT_EQ(p.gains, fresh.gains);
  EXPECT_EQ(p.leak, fresh.leak);
}

TEST(ParamsDeathTest, UnsupportedRateIsRefusedAtConstruction)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (unsigned srate : {48000u, 0u, 44101u}) {
    // 44101 shows that a rate just beside a supported one is refused, not rounded to it.
    EXPECT_DEATH({ Params p(srate); }, "onsetsRateSetup\\( srate \\) != nullptr") << srate;
    EXPECT_DEATH(
        {
          Params p(44100);
          p.setSrate(srate);
        },
        "onsetsRateSetup\\( srate \\) != nullptr") << srate;
  }
}

}  // namespace
