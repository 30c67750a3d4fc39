#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "params.h"
#include "resoC.h"
#include "resonatorLanes.h"

using LumoMathLibrary::Matrix;
using meterTracker::ResonatorLanes;
using meterTracker::Resonators;

namespace {

// What either kind of bank is built from. gains[j] belongs to the comb with periods[j], so the two
// lists need the same length and order.
struct Bank {
  std::vector<unsigned> periods;
  std::vector<double> gains;
  double leak;
};

// Gains halving every comb's echo after the same half time, as the tracker does.
Bank smallBank()
{
  Bank bank{{1, 2, 3, 5, 8, 13}, {}, std::pow(0.5, 1.0 / 10.0)};
  // An echo comes round every tau samples and is scaled by g each time: for tau 5, g is about
  // 0.707, and the two rounds made in 10 samples give 0.5.
  for (unsigned tau : bank.periods) bank.gains.push_back(std::pow(0.5, tau / 10.0));
  return bank;
}

std::vector<double> randomSignal(std::size_t length)
{
  std::mt19937 generator(11);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::vector<double> x(length);
  for (double& v : x) v = uniform(generator);
  return x;
}

// Comb output straight from y[k] = (1 - g) x[k] + g y[k - tau], silence before 0.
std::vector<double> combOutput(const std::vector<double>& x, unsigned tau, double g)
{
  std::vector<double> y(x.size());
  for (std::size_t k = 0; k < x.size(); ++k)
    y[k] = (1.0 - g) * x[k] + (k >= tau ? g * y[k - tau] : 0.0);
  return y;
}

// The newest sample has weight 1 and older ones lose a factor of leak per step: {1, 2} with leak
// 0.5 gives 1 * 0.5 + 4 = 4.5. An empty range gives 0.
double leakyEnergy(const std::vector<double>& v, std::size_t begin, std::size_t end, double leak)
{
  double e = 0.0;
  for (std::size_t k = begin; k < end; ++k) e = e * leak + v[k] * v[k];
  return e;
}

TEST(Resonators, ImpulseResponse)
{
  const Bank bank = smallBank();
  Resonators resonators(bank.periods, bank.gains, bank.leak, 0);
  ASSERT_EQ(resonators.numResonators, 6u);
  ASSERT_EQ(resonators.maxPeriod, 13u);
  std::vector<double> energy;
  Matrix<double> out;
  // One sample per block: the newest delay-line entry is g times the output.
  for (unsigned k = 0; k < 40; ++k) {
    resonators.process({k == 0 ? 1.0 : 0.0}, energy, out);
    for (unsigned j = 0; j < 6; ++j) {
      const unsigned tau = bank.periods[j];
      const double g = bank.gains[j];
      // The impulse comes back only at multiples of tau, scaled by g each round: for tau 5 the
      // outputs at 0, 5 and 10 are (1 - g), (1 - g) g and (1 - g) g^2.
      const double expected = k % tau == 0 ? (1 - g) * std::pow(g, k / tau) : 0.0;
      // Each comb owns a row of maxPeriod (13) entries but uses just the first tau, so the newest
      // sits at tau - 1, not at the row's end.
      const double newest = resonators.getState()[j * 13 + tau - 1];
      EXPECT_NEAR(newest / g, expected, 1e-15) << "tau " << tau << " at " << k;
      EXPECT_NEAR(out(0, j), expected * expected, 1e-15) << "tau " << tau << " at " << k;
    }
  }
}

TEST(Resonators, OutputsAndStateDoNotDependOnTheBlockSizes)
{
  const Bank bank = smallBank();
  const std::vector<double> x = randomSignal(200);
  std::vector<std::vector<double>> reference;
  for (std::size_t j = 0; j < bank.periods.size(); ++j)
    reference.push_back(combOutput(x, bank.periods[j], bank.gains[j]));

  // Each pattern adds up to the signal's 200 samples. Between them they have blocks shorter than,
  // equal to, twice and far longer than the longest delay of 13, so lines are refilled both partly
  // and completely.
  const std::vector<std::vector<std::size_t>> patterns = {
      {200}, std::vector<std::size_t>(200, 1), {1, 2, 3, 4, 5, 6, 7, 8, 9, 155}, {13, 26, 12, 149},
      {100, 1, 99}};
  for (const std::vector<std::size_t>& pattern : patterns) {
    Resonators resonators(bank.periods, bank.gains, bank.leak, 0);
    // Wrong sizes and stale values: process has to resize both outputs and overwrite them, not add
    // to them.
    std::vector<double> energy{7.0, 7.0};
    Matrix<double> out(3, 3);
    std::size_t t = 0;
    for (std::size_t length : pattern) {
      const std::vector<double> block(x.begin() + t, x.begin() + t + length);
      resonators.process(block, energy, out);
      ASSERT_EQ(energy.size(), 1u);
      ASSERT_EQ(out.nRows(), 1u);
      ASSERT_EQ(out.nCols(), 6u);
      EXPECT_DOUBLE_EQ(energy[0], leakyEnergy(x, t, t + length, bank.leak));
      t += length;
      for (std::size_t j = 0; j < bank.periods.size(); ++j) {
        const unsigned tau = bank.periods[j];
        SCOPED_TRACE(testing::Message() << "block of " << length << " ending at " << t
                                        << ", tau " << tau);
        // Energy of this block's outputs only.
        EXPECT_DOUBLE_EQ(out(0, j), leakyEnergy(reference[j], t - length, t, bank.leak));
        // Row j: g * y[t - tau + m], oldest first, zero before the first sample.
        const double* row = resonators.getState() + j * resonators.maxPeriod;
        for (unsigned m = 0; m < tau; ++m) {
          // With t = 3 and tau = 8 the first five entries have indices -5 to -1, before the
          // signal, and must be 0.
          const long index = static_cast<long>(t) - tau + m;
          const double expected = index < 0 ? 0.0 : bank.gains[j] * reference[j][index];
          // Stored samples must match exactly, whereas the energies above may differ in their last
          // places.
          ASSERT_EQ(row[m], expected) << "entry " << m;
        }
      }
    }
  }
}

TEST(Resonators, ResetReturnsToSilence)
{
  const Bank bank = smallBank();
  const std::vector<double> x = randomSignal(50);
  Resonators used(bank.periods, bank.gains, bank.leak, 0);
  Resonators fresh(bank.periods, bank.gains, bank.leak, 0);
  std::vector<double> energy, freshEnergy;
  Matrix<double> out, freshOut;
  used.process(x, energy, out);
  used.reset();
  for (unsigned i = 0; i < 6 * 13; ++i) ASSERT_EQ(used.getState()[i], 0.0);
  used.process(x, energy, out);
  fresh.process(x, freshEnergy, freshOut);
  EXPECT_TRUE(out == freshOut);
  EXPECT_EQ(energy, freshEnergy);
}

std::vector<unsigned> singlesThen(unsigned singles, std::vector<unsigned> blocks)
{
  blocks.insert(blocks.begin(), singles, 1u);
  return blocks;
}

// Four signals through one lane group and through four separate banks, in
// blocks of various sizes: the delay lines must hold exactly the same values,
// the input energies must be the same, and the lines' sums of squares (one
// line's and all lines' at once) must be theirs to rounding.
TEST(ResonatorLanes, EachLaneIsOneBank)
{
  struct Case {
    const char* name;
    Bank bank;
    std::vector<unsigned> blocks;
    unsigned usualBlock;  // 0: not given
  };
  const meterTracker::Params params(44100);
  const Bank trackerBank = {params.periods, params.gains, params.leak};
  const unsigned hop = 86;  // accent samples per estimate
  const std::vector<Case> cases = {
      {"small bank, short and long blocks", smallBank(), {1, 1, 2, 13, 5, 40, 1, 26, 7}, 0},
      {"small bank, blocks shorter than the usual one", smallBank(), singlesThen(30, {3, 40, 3}), 3},
      {"tracker bank, estimate blocks", trackerBank, {86, 86, 1, 85, 86, 300, 86}, 0},
      {"tracker bank, estimate blocks as usual", trackerBank, {86, 86, 1, 85, 86, 300, 86}, hop},
      {"tracker bank, more single samples than a line keeps pieces", trackerBank, singlesThen(34, {86, 86}), 0},
      {"tracker bank, single samples then estimate blocks as usual", trackerBank, singlesThen(12, {86, 86}), hop},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResonatorLanes lanes(c.bank.periods, c.bank.gains, c.bank.leak, c.usualBlock);
    // Every lane gets its own copy of an idle bank, so the lanes' histories stay independent.
    std::vector<Resonators> banks(ResonatorLanes::kLanes,
                                  Resonators(c.bank.periods, c.bank.gains, c.bank.leak, 0));
    std::mt19937 generator(3);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (unsigned length : c.blocks) {
      std::vector<std::vector<double>> x(ResonatorLanes::kLanes, std::vector<double>(length));
      std::vector<double> interleaved(length * ResonatorLanes::kLanes);
      // Sample k of a lane sits at k * kLanes + lane. The chained assignment gives both layouts
      // the same draw, which the exact comparisons below rely on.
      for (unsigned k = 0; k < length; ++k)
        for (unsigned lane = 0; lane < ResonatorLanes::kLanes; ++lane)
          interleaved[k * ResonatorLanes::kLanes + lane] = x[lane][k] = uniform(generator);
      double laneEnergy[ResonatorLanes::kLanes];
      lanes.advance(interleaved.data(), length, laneEnergy);
      for (unsigned lane = 0; lane < ResonatorLanes::kLanes; ++lane) {
        std::vector<double> energy;
        Matrix<double> out;
        banks[lane].process(x[lane], energy, out);
        ASSERT_EQ(laneEnergy[lane], energy[0]) << "lane " << lane;
      }
      std::vector<double> allSums(lanes.numResonators() * ResonatorLanes::kLanes);
      lanes.allLineSumsOfSquares(allSums.data());
      for (unsigned j = 0; j < lanes.numResonators(); ++j) {
        const unsigned tau = c.bank.periods[j];
        double sums[ResonatorLanes::kLanes];
        lanes.lineSumsOfSquares(j, sums);
        std::vector<double> line(tau);
        for (unsigned lane = 0; lane < ResonatorLanes::kLanes; ++lane) {
          const double* row = banks[lane].getState() + static_cast<std::size_t>(j) * banks[lane].maxPeriod;
          lanes.copyLine(lane, j, line.data());
          double expected = 0.0;
          for (unsigned m = 0; m < tau; ++m) {
            ASSERT_EQ(line[m], row[m]) << "lane " << lane << ", tau " << tau << ", entry " << m;
            expected += row[m] * row[m];
          }
          // The tolerance is relative, so a line that is still all zero must give a sum of exactly
          // 0.
          ASSERT_NEAR(sums[lane], expected, 1e-13 * expected) << "lane " << lane << ", tau " << tau;
          ASSERT_NEAR(allSums[j * ResonatorLanes::kLanes + lane], expected, 1e-13 * expected)
              << "all lines, lane " << lane << ", tau " << tau;
        }
      }
    }
    // Reset: back to silence, and the next block behaves as in a fresh group.
    lanes.reset();
    ResonatorLanes fresh(c.bank.periods, c.bank.gains, c.bank.leak, c.usualBlock);
    std::vector<double> block(5 * ResonatorLanes::kLanes, 0.5);
    double energy[ResonatorLanes::kLanes], freshEnergy[ResonatorLanes::kLanes];
    lanes.advance(block.data(), 5, energy);
    fresh.advance(block.data(), 5, freshEnergy);
    for (unsigned j = 0; j < lanes.numResonators(); ++j) {
      std::vector<double> line(c.bank.periods[j]), freshLine(c.bank.periods[j]);
      lanes.copyLine(2, j, line.data());
      fresh.copyLine(2, j, freshLine.data());
      ASSERT_EQ(line, freshLine) << "tau " << c.bank.periods[j];
    }
  }
}

TEST(Resonators, TrackerBankResonatesAtThePulsePeriod)
{
  const meterTracker::Params params(44100);
  Resonators resonators(params.periods, params.gains, params.leak,
                        static_cast<int>(params.outputHop));
  ASSERT_EQ(resonators.numResonators, 689u);
  ASSERT_EQ(resonators.maxPeriod, 689u);
  // A click every 86 accent samples (0.5 s), fed in estimate-sized blocks.
  std::vector<double> energy;
  Matrix<double> out;
  // Each block has its click at index 3, so clicks stay exactly 86 samples apart across block
  // borders. Thirty blocks make 2580 samples, enough for more than three trips round the longest
  // delay of 689.
  for (unsigned block = 0; block < 30; ++block) {
    std::vector<double> x(86, 0.0);
    x[3] = 1.0;
    resonators.process(x, energy, out);
  }
  // Summed over one period, the delay lines of the matching comb and of its
  // multiples hold the most output power; its neighbours hold much less.
  auto periodPower = [&](unsigned tau) {
    // Row tau - 1 belongs to period tau, which holds only while the tracker's periods run 1, 2, 3
    // and so on without gaps.
    const double* row = resonators.getState() + (tau - 1) * 689;
    double sum = 0.0;
    for (unsigned m = 0; m < tau; ++m) sum += row[m] * row[m];
    const double g = params.gains[tau - 1];
    // Dividing by g squared undoes the gain stored in each entry, and dividing by tau turns the
    // sum into a mean, so combs of different lengths can be compared.
    return sum / (g * g) / tau;
  };
  for (unsigned neighbour : {60u, 80u, 85u, 87u, 90u, 120u})
    EXPECT_GT(periodPower(86), 5 * periodPower(neighbour)) << neighbour;
  // Comb 172 echoes onto every second click, while 171 misses it by one sample each round.
  EXPECT_GT(periodPower(172), 5 * periodPower(171));
}

}  // namespace

namespace {

// The same bank at another half time.
Bank smallBankAt(double halfTime)
{
  Bank bank{{1, 2, 3, 5, 8, 13}, {}, std::pow(0.5, 1.0 / halfTime)};
  for (unsigned tau : bank.periods) bank.gains.push_back(std::pow(0.5, tau / halfTime));
  return bank;
}

}  // namespace

// A new half time on a running bank: each comb goes on from its own past outputs with
// the new gain, y[k] = (1 - g') x[k] + g' y[k - tau], in a single bank and in every lane,
// and the lanes' sums of squares stay those of their lines.
TEST(Resonators, GainChangeKeepsThePastOutputs)
{
  const Bank before = smallBank(), after = smallBankAt(4.0);
  const std::vector<double> x = randomSignal(60);
  const std::size_t changeAt = 37;
  Resonators bank(before.periods, before.gains, before.leak, 0);
  ResonatorLanes lanes(before.periods, before.gains, before.leak, 0);
  auto run = [&](std::size_t from, std::size_t to) {
    const std::vector<double> part(x.begin() + from, x.begin() + to);
    std::vector<double> energy;
    Matrix<double> out;
    bank.process(part, energy, out);
    std::vector<double> interleaved;
    for (double v : part) interleaved.insert(interleaved.end(), ResonatorLanes::kLanes, v);
    double laneEnergy[ResonatorLanes::kLanes];
    lanes.advance(interleaved.data(), static_cast<unsigned>(part.size()), laneEnergy);
  };
  run(0, changeAt);
  bank.changeGains(after.gains, after.leak);
  lanes.changeGains(after.gains, after.leak);
  EXPECT_EQ(bank.leak, after.leak);
  run(changeAt, x.size());
  for (std::size_t j = 0; j < before.periods.size(); ++j) {
    const unsigned tau = before.periods[j];
    std::vector<double> y(x.size());
    for (std::size_t k = 0; k < x.size(); ++k) {
      const double g = k < changeAt ? before.gains[j] : after.gains[j];
      y[k] = (1.0 - g) * x[k] + (k >= tau ? g * y[k - tau] : 0.0);
    }
    const double* row = bank.getState() + j * bank.maxPeriod;
    std::vector<double> line(tau);
    lanes.copyLine(1, static_cast<unsigned>(j), line.data());
    double squares = 0.0;
    for (unsigned m = 0; m < tau; ++m) {
      const double expected = after.gains[j] * y[x.size() - tau + m];
      EXPECT_NEAR(row[m], expected, 1e-12) << "tau " << tau << ", entry " << m;
      EXPECT_NEAR(line[m], expected, 1e-12) << "lanes, tau " << tau << ", entry " << m;
      squares += line[m] * line[m];
    }
    double sums[ResonatorLanes::kLanes];
    lanes.lineSumsOfSquares(static_cast<unsigned>(j), sums);
    EXPECT_NEAR(sums[1], squares, 1e-12 * squares) << "tau " << tau;
  }
}
