// Numeric building blocks of the period model: densities, Kronecker product,
// transition likelihoods, ratio likelihoods, peak picking and the best path
// scores of the joint recursion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "beatGivenTatum.h"
#include "bestPathScores.h"
#include "kron.h"
#include "lognPdf.h"
#include "meterLogTransLikes.h"
#include "peakPickHeight.h"

using LumoMathLibrary::Matrix;
using namespace meterTracker;

namespace {

const double sqrtTwoPi = std::sqrt(2.0 * M_PI);

// Values are given row by row and must number at least rows * cols: {1, 2, 3, 4} as 2 by 2 puts 3
// at m(1, 0).
Matrix<double> matrixOf(unsigned rows, unsigned cols, const std::vector<double>& values)
{
    Matrix<double> m(rows, cols);
    for (unsigned i = 0; i < rows; ++i)
        for (unsigned j = 0; j < cols; ++j)
            m(i, j) = values[i * cols + j];
    return m;
}

}  // namespace

TEST(LognPdf, MatchesTheLogNormalDensityAtKnownPoints)
{
    struct Case {
        double x, myy, sigma, expected;
    };
    const double myy = 0.55, sigma = 0.28;
    // The parameter myy is the median itself, not its logarithm: at x = myy the exponent is zero
    // and only the factor 1 / (x * sigma * sqrt(2 pi)) remains.
    const double atMedian = 1.0 / (myy * sigma * sqrtTwoPi);
    // One sigma is a step in the logarithm, so it multiplies or divides the median: 0.55 * e^0.28
    // is about 0.728. The exponent is the same on both sides, but the factor 1 / x makes the
    // densities differ.
    const double oneSigmaUp = myy * std::exp(sigma);
    const double oneSigmaDown = myy * std::exp(-sigma);
    const Case cases[] = {
        {myy, myy, sigma, atMedian},
        {oneSigmaUp, myy, sigma, std::exp(-0.5) / (oneSigmaUp * sigma * sqrtTwoPi)},
        {oneSigmaDown, myy, sigma, std::exp(-0.5) / (oneSigmaDown * sigma * sqrtTwoPi)},
        {2.1 * std::exp(2 * 0.26), 2.1, 0.26,
         std::exp(-2.0) / (2.1 * std::exp(2 * 0.26) * 0.26 * sqrtTwoPi)},
    };
    for (const Case& c : cases) {
        double out = -1;
        lognPdf(c.x, c.myy, c.sigma, out);
        EXPECT_NEAR(out, c.expected, 1e-12 * c.expected) << "x " << c.x;
    }
    // The vector form resizes its output and agrees with the scalar form.
    std::vector<double> x = {0.1, 0.3, 0.55, 1.0, 3.9};
    std::vector<double> out(17, 5.0);
    lognPdf(x, myy, sigma, out);
    ASSERT_EQ(out.size(), x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        double single;
        lognPdf(x[i], myy, sigma, single);
        EXPECT_EQ(out[i], single);
    }
}

TEST(Kron, BuildsTheBlockProductAndReshapesOnlyWhenNeeded)
{
    const Matrix<double> A = matrixOf(2, 2, {1, 2, 3, 4});
    const Matrix<double> B = matrixOf(1, 3, {1, 10, 100});
    const Matrix<double> expected =
        matrixOf(2, 6, {1, 10, 100, 2, 20, 200, 3, 30, 300, 4, 40, 400});

    // The result needs 2 * 1 rows and 2 * 3 columns. Columns 3 to 5 of its first row are A(0, 1) =
    // 2 times B, hence 2, 20, 200.
    Matrix<double> wrongShape(3, 3);
    kron(A, B, wrongShape);
    ASSERT_EQ(wrongShape.nRows(), 2u);
    ASSERT_EQ(wrongShape.nCols(), 6u);
    EXPECT_TRUE(wrongShape == expected);

    Matrix<double> rightShape(2, 6);
    rightShape += 7.0;  // every entry must be overwritten
    kron(A, B, rightShape);
    EXPECT_TRUE(rightShape == expected);

    // Ones on the left repeat B block-wise; ones on the right spread A.
    const Matrix<double> ones = matrixOf(2, 2, {1, 1, 1, 1});
    Matrix<double> spread(1, 1);
    kron(A, ones, spread);
    EXPECT_TRUE(spread == matrixOf(4, 4, {1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}));
}

TEST(MeterLogTransLikes, PenalisesLogRatioOfPeriods)
{
    const double sigma = 0.1;
    const std::vector<double> prev = {0.5, 1.0};
    const std::vector<double> cur = {0.5, 1.0, 0.25};
    Matrix<double> out(1, 1);
    meterLogTransLikes(prev, cur, sigma, out);
    ASSERT_EQ(out.nRows(), 2u);
    ASSERT_EQ(out.nCols(), 3u);
    // Only the size of the ratio counts, not its direction, so 0.5 to 1.0 and 0.5 to 0.25 cost the
    // same: -50 * 0.30103^2, about -4.53. A factor of 4 doubles the logarithm and so costs four
    // times as much.
    const double doubling = -0.5 / (sigma * sigma) * std::pow(std::log10(2.0), 2);
    const double quadrupling = -0.5 / (sigma * sigma) * std::pow(std::log10(4.0), 2);
    const double expected[2][3] = {{0.0, doubling, doubling}, {doubling, 0.0, quadrupling}};
    for (unsigned i = 0; i < 2; ++i)
        for (unsigned j = 0; j < 3; ++j)
            EXPECT_NEAR(out(i, j), expected[i][j], 1e-12) << i << "," << j;
    // Equal periods have the logarithm 0, so exact zeros are demanded where the loop allows a
    // tolerance.
    EXPECT_EQ(out(0, 0), 0.0);
    EXPECT_EQ(out(1, 1), 0.0);
}

TEST(BeatGivenTatum, FavoursTheHeavilyWeightedIntegerRatios)
{
    const std::vector<double> weights = {0.9020073524848866, 1.0, 0.7302768106235606,
                                         1.1438508100093516, 0.443270652313484,
                                         0.8863431230976493, 0.43706546371614174,
                                         0.796691092092133, 0.6586692681470597};
    // Entry k of the weights belongs to ratio k + 1, so with p = 0.25 the largest, 1.1438, pulls
    // towards 4 * 0.25 = 1.0. The grid covers ratios from 0.2 up to 10.
    const double p = 0.25, q = 0.3;
    std::vector<double> x;
    for (double t = 0.05; t < 2.5; t += 0.005)
        x.push_back(t);
    std::vector<double> out(3, 1.0);
    beatGivenTatum(x, p, q, weights, out);
    ASSERT_EQ(out.size(), x.size());

    // This is the height of one Gaussian in the ratio x / p. To stay below it, the mixture has to
    // be scaled by the sum of the weights; unscaled, the weight 1.1438 alone would exceed it near
    // ratio 4.
    const double bound = 1.0 / (q * sqrtTwoPi);
    std::size_t best = 0;
    for (std::size_t j = 0; j < x.size(); ++j) {
        EXPECT_LE(out[j], bound);
        EXPECT_GT(out[j], 0.0);
        if (out[j] > out[best])
            best = j;
    }
    EXPECT_NEAR(x[best], 1.0, 0.05);  // ratio 4 has the largest weight

    // Between the two strongest local maxima, ratio 2 (0.5 s) is runner-up.
    std::size_t second = x.size();
    // The size of x stands for no peak found yet. Both ends are left out because they lack a
    // neighbour, and the assert after the loop keeps that marker from being used as an index.
    for (std::size_t j = 1; j + 1 < x.size(); ++j) {
        const bool isPeak = out[j] > out[j - 1] && out[j] > out[j + 1];
        if (isPeak && j != best && (second == x.size() || out[j] > out[second]))
            second = j;
    }
    ASSERT_LT(second, x.size());
    EXPECT_NEAR(x[second], 0.5, 0.03);

    // A single ratio component alone: exactly the Gaussian with spread q * p.
    const std::vector<double> onlyRatio3 = {0, 0, 1, 0, 0, 0, 0, 0, 0};
    std::vector<double> single;
    // The second point is a ratio of 3.3, one q above 3, which gives the factor exp(-0.5).
    beatGivenTatum({0.75, 0.75 + 0.3 * 0.25}, p, q, onlyRatio3, single);
    EXPECT_NEAR(single[0], bound, 1e-12);
    EXPECT_NEAR(single[1], bound * std::exp(-0.5), 1e-12);
}

TEST(PeakPickHeight, ReturnsHighestStrictLocalMaxima)
{
    struct Case {
        const char* name;
        std::vector<double> x;
        unsigned n;
        bool found;
        std::vector<unsigned> peaks;
    };
    const Case cases[] = {
        {"worked example", {1, 3, 2, 5, 4}, 5, true, {3, 1, 5, 5, 5}},
        {"fewer slots than peaks", {1, 3, 2, 5, 4, 6}, 2, true, {5, 3}},
        {"constant", {2, 2, 2, 2}, 3, false, {4, 4, 4}},
        {"plateau is no peak", {1, 2, 2, 1}, 2, false, {4, 4}},
        {"first element", {2, 1}, 1, true, {0}},
        {"last element", {1, 2}, 1, true, {1}},
        {"single element", {7}, 2, true, {0, 1}},
        {"negative values", {-5, -1, -3, -2, -4}, 3, true, {1, 3, 5}},
        {"equal heights in their order", {0, 5, 0, 3, 0, 5, 0, 5, 0, 5, 0, 4, 0}, 3, true, {1, 5, 7}},
    };
    for (const Case& c : cases) {
        std::vector<unsigned> peaks = {99};
        EXPECT_EQ(peakPickHeight(c.x, c.n, peaks), c.found) << c.name;
        EXPECT_EQ(peaks, c.peaks) << c.name;
    }

    std::vector<unsigned> untouched = {42, 43};
    EXPECT_FALSE(peakPickHeight({1, 3, 2}, 0, untouched));
    EXPECT_EQ(untouched, (std::vector<unsigned>{42, 43}));
}

TEST(Compare, OrdersDoubleKeysAscending)
{
    struct Case {
        double a, b;
        int expected;
    };
    const Case cases[] = {{1.0, 2.0, -1}, {2.0, 1.0, 1}, {-3.5, -3.5, 0}, {-1.0, 0.5, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(compare(&c.a, &c.b), c.expected) << c.a << " vs " << c.b;
}

namespace {

// The best path score into each joint state the plain way: every path in
// order, not-a-number skipped, the first largest kept.
std::vector<double> bestPathsOneByOne(const std::vector<double>& previous,
                                      const std::vector<double>& beatT,
                                      const std::vector<double>& barT,
                                      const std::vector<double>& tatumT, unsigned nC)
{
    const unsigned nStates = nC * nC * nC;
    std::vector<double> best(nStates, std::nan(""));
    for (unsigned s = 0; s < nStates; ++s) {
        // A state packs three candidate indices in base nC, the beat lowest. For nC = 3, state 14
        // is beat 2, bar 1 and tatum 1, since 14 = 2 + 1 * 3 + 1 * 9.
        const unsigned sb = s % nC, sm = (s / nC) % nC, st = s / (nC * nC);
        bool found = false;
        for (unsigned r = 0; r < nStates; ++r) {
            const unsigned rb = r % nC, rm = (r / nC) % nC, rt = r / (nC * nC);
            // The grouping of the sum matters: floating-point addition is not associative, and the
            // results are compared exactly.
            const double v = previous[r] + ((beatT[rb * nC + sb] + barT[rm * nC + sm]) +
                                            tatumT[rt * nC + st]);
            // The flag lets the first number in even if it is minus infinity. The strict
            // comparison then keeps the earlier of equal scores, and a state reached by no number
            // stays NaN.
            if (!std::isnan(v) && (!found || v > best[s])) {
                best[s] = v;
                found = true;
            }
        }
    }
    return best;
}

}  // namespace

// Every state's best path score as the plain loop finds it, bit for bit: state
// counts that fill the vector lanes and ones that leave lanes over, paths that
// are not a number (first, some, all) and impossible ones.
TEST(BestPathScores, MatchTheOneByOneMaximum)
{
    const double nan = std::nan("");
    const double minusInf = -std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        unsigned nC;
        // Turns the random scores of the previous frame into the case's.
        void (*shape)(std::vector<double>& previous);
    };
    const Case cases[] = {
        {"numbers, one candidate", 1, [](std::vector<double>&) {}},
        {"numbers, 8 states", 2, [](std::vector<double>&) {}},
        {"numbers, 27 states", 3, [](std::vector<double>&) {}},
        {"numbers, 125 states", 5, [](std::vector<double>&) {}},
        {"first path not a number", 5, [](std::vector<double>& p) { p[0] = std::nan(""); }},
        {"every other path not a number", 3,
         [](std::vector<double>& p) {
             for (std::size_t r = 0; r < p.size(); r += 2) p[r] = std::nan("");
         }},
        {"no path a number", 3,
         [](std::vector<double>& p) { std::fill(p.begin(), p.end(), std::nan("")); }},
        {"impossible paths", 5,
         [](std::vector<double>& p) {
             for (std::size_t r = 0; r < p.size(); r += 3)
                 p[r] = -std::numeric_limits<double>::infinity();
         }},
    };
    std::mt19937 random(5);
    std::uniform_real_distribution<double> score(-50.0, 0.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const unsigned nC = c.nC, nStates = nC * nC * nC;
        std::vector<double> previous(nStates), beatT(nC * nC), barT(nC * nC), tatumT(nC * nC);
        for (auto* v : {&previous, &beatT, &barT, &tatumT})
            for (double& x : *v) x = score(random);
        c.shape(previous);
        // A table entry that is not a number or impossible spoils some paths only.
        if (nC > 2) {
            // Entry 1 spoils the paths from beat 0 to beat 1, entry nC + 2 those from tatum 1 to
            // tatum 2. Column 2 exists only from three candidates on; with two, nC + 2 would be
            // past the end.
            beatT[1] = nan;
            tatumT[nC + 2] = minusInf;
        }
        std::vector<double> scratch(bestPathScratchSize(nC));
        // Path scores here are at most 0, so a 123 left in the result shows a state that was not
        // written.
        std::vector<double> best(nStates, 123.0);
        bestPathScores(previous.data(), beatT.data(), barT.data(), tatumT.data(), nC,
                       scratch.data(), best.data());
        const std::vector<double> expected = bestPathsOneByOne(previous, beatT, barT, tatumT, nC);
        for (unsigned s = 0; s < nStates; ++s) {
            // NaN is unequal even to itself, so it needs its own check; minus infinity compares
            // equal and can take the exact one.
            if (std::isnan(expected[s]))
                EXPECT_TRUE(std::isnan(best[s])) << "state " << s << ": " << best[s];
            else
                EXPECT_EQ(best[s], expected[s]) << "state " << s;
        }
    }
}
