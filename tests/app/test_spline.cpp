// The curve pieces: straight and natural cubic splines, their end rules and the matrix inversion.
#include "spline.h"

#include <cmath>
#include <gtest/gtest.h>

using magnet::math::Spline;

namespace {

// The type is set before the first point goes in, and points are added in list order. The cases
// below list x ascending, with one tie in the equal-x test.
Spline makeSpline(magnet::math::Spline_type type, std::initializer_list<std::pair<double, double>> pts)
{
    Spline spline;
    spline.setType(type);
    for (const auto &p : pts)
        spline.addPoint(p.first, p.second);
    return spline;
}

struct Sample
{
    double x;
    double expected;
};

} // namespace

TEST(Spline, StraightPiecesInterpolateLinearlyBetweenNeighbours)
{
    Spline spline = makeSpline(magnet::math::STRAIGHT_SPLINE, {{0, 100}, {200, 300}, {400, 100}, {1000, 700}});
    // Between knots the value follows the share of the interval covered: x = 50 is a quarter of
    // the way from 0 to 200, so 100 + 0.25 * 200 = 150, and 700 is halfway from 400 to 1000, so
    // 100 + 300 = 400.
    const Sample samples[] = {{0, 100}, {50, 150}, {200, 300}, {300, 200}, {399, 101}, {700, 400}, {1000, 700}};
    for (const Sample &s : samples)
        EXPECT_NEAR(spline(s.x), s.expected, 1e-9) << "at x = " << s.x;
}

// Natural cubic through (0,0), (1,1), (2,0): h = 1, the middle row gives 4 M1 = -12, so M1 = -3.
// Left piece: -0.5 t^3 + 1.5 t; right piece: 0.5 t^3 - 1.5 t^2 + 1.
TEST(Spline, NaturalCubicThroughThreePointsMatchesHandComputedPieces)
{
    Spline spline = makeSpline(magnet::math::CUBIC_SPLINE, {{0, 0}, {1, 1}, {2, 0}});
    // t counts from the left knot of each piece, so x = 1.5 uses t = 0.5 in the right piece:
    // 0.0625 - 0.375 + 1 = 0.6875, the mirror image of x = 0.5.
    const Sample samples[] = {{0.0, 0.0}, {0.5, 0.6875}, {0.25, -0.5 * 0.015625 + 1.5 * 0.25},
                              {1.0, 1.0}, {1.5, 0.6875}, {1.75, 0.5 * 0.421875 - 1.5 * 0.5625 + 1}, {2.0, 0.0}};
    for (const Sample &s : samples)
        EXPECT_NEAR(spline(s.x), s.expected, 1e-12) << "at x = " << s.x;

    // One second derivative per point; the zeros at both ends are the natural end condition. The
    // size is asserted first because the lines below index up to 2.
    ASSERT_EQ(spline.getSecondDerivatives().size(), 3u);
    EXPECT_NEAR(spline.getSecondDerivatives()[0], 0.0, 1e-12);
    EXPECT_NEAR(spline.getSecondDerivatives()[1], -3.0, 1e-12);
    EXPECT_NEAR(spline.getSecondDerivatives()[2], 0.0, 1e-12);
}

TEST(Spline, CubicWithTwoPointsIsTheStraightLine)
{
    Spline spline = makeSpline(magnet::math::CUBIC_SPLINE, {{0, 496}, {1000, 200}});
    // The line falls 296 over 1000, so a quarter of the way costs 74.
    EXPECT_NEAR(spline(250), 496 - 74, 1e-9);
    EXPECT_NEAR(spline(500), 348, 1e-9);
}

TEST(Spline, EvaluationAtAndBeyondTheEndsGivesTheEndPoints)
{
    for (auto type : {magnet::math::STRAIGHT_SPLINE, magnet::math::CUBIC_SPLINE}) {
        Spline spline = makeSpline(type, {{100, 10}, {300, 50}, {600, 20}});
        // Outside the points the curve holds the nearer end value instead of extrapolating; 99.9
        // and 601 sit just past the ends.
        const Sample samples[] = {{100, 10}, {-50, 10}, {99.9, 10}, {600, 20}, {601, 20}, {5000, 20}};
        for (const Sample &s : samples)
            EXPECT_NEAR(spline(s.x), s.expected, 1e-9) << "type " << type << " at x = " << s.x;
        EXPECT_NEAR(spline.highCalc(700), 20, 1e-12);
    }
}

TEST(Spline, PointsWithEqualXAreSeparatedInsteadOfMakingTheSystemSingular)
{
    // Neighbouring doubles near 500 lie about 5.7e-14 apart, so a separation that works at 0 could
    // be lost to rounding there.
    for (double x : {0.0, 500.0}) {
        Spline spline = makeSpline(magnet::math::CUBIC_SPLINE, {{x, 100}, {x, 300}, {x + 400, 200}});
        const double mid = spline(x + 200);
        EXPECT_TRUE(std::isfinite(mid)) << "x = " << x;
        const auto &pts = spline.getPoints();
        ASSERT_EQ(pts.size(), 3u);
        EXPECT_EQ(pts[0].first, x);
        EXPECT_GT(pts[1].first, x);
        // The shift must stay negligible beside the data: at x = 500 the limit is 1e-11 + 5e-12 =
        // 1.5e-11.
        EXPECT_LT(pts[1].first - x, 1e-11 + x * 1e-14);
        EXPECT_EQ(pts[1].second, 300);
        EXPECT_EQ(spline.getIntervals().size(), 2u);
    }
}

TEST(Spline, InvertMatrixInvertsRegularAndRejectsSingularMatrices)
{
    boost::numeric::ublas::matrix<double> m(2, 2), inverse(2, 2);
    m(0, 0) = 0; m(0, 1) = 2; m(1, 0) = 4; m(1, 1) = 1;   // needs the row swap of partial pivoting
    ASSERT_TRUE(Spline::invertMatrix(m, inverse));
    EXPECT_NEAR(inverse(0, 0), -1.0 / 8, 1e-12);
    EXPECT_NEAR(inverse(0, 1), 2.0 / 8, 1e-12);
    EXPECT_NEAR(inverse(1, 0), 4.0 / 8, 1e-12);
    EXPECT_NEAR(inverse(1, 1), 0.0, 1e-12);

    boost::numeric::ublas::matrix<double> singular(2, 2), untouched(2, 2);
    singular(0, 0) = 1; singular(0, 1) = 2; singular(1, 0) = 2; singular(1, 1) = 4;
    untouched(0, 0) = 7; untouched(0, 1) = 7; untouched(1, 0) = 7; untouched(1, 1) = 7;
    EXPECT_FALSE(Spline::invertMatrix(singular, untouched));
    EXPECT_EQ(untouched(1, 1), 7);
}
