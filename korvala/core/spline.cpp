#include "spline.h"

#include <algorithm>
#include <boost/numeric/ublas/lu.hpp>
#include <boost/numeric/ublas/vector.hpp>

#include "console.h"

namespace ublas = boost::numeric::ublas;

namespace magnet {
namespace math {

namespace {
constexpr double machineEpsilon = 2.220446049250313e-16;
}

void Spline::addPoint(double x, double y)
{
    points.emplace_back(x, y);
    valid = false;
}

void Spline::setType(Spline_type newType)
{
    type = newType;
    valid = false;
}

void Spline::generate()
{
    if (points.size() < 2)
        console::log(console::Level::Warning, "korvala: a spline needs at least 2 points, it has %d", int(points.size()));

    separateEqualX();
    intervals.clear();
    secondDerivatives.clear();
    if (points.size() >= 2) {
        if (type == STRAIGHT_SPLINE)
            generateStraight();
        else if (type == CUBIC_SPLINE)
            generateCubic();
    }
    valid = true;
}

// Two points with one x would make an interval of zero width (and the cubic system singular):
// the later one is nudged right by a few machine epsilons until every x is distinct.
void Spline::separateEqualX()
{
    std::sort(points.begin(), points.end());
    bool separated = false;
    while (!separated) {
        separated = true;
        for (std::size_t i = 1; i < points.size(); ++i) {
            if (points[i].first != points[i - 1].first)
                continue;
            double &x = points[i].first;
            x = (x == 0.0) ? 10.0 * machineEpsilon : x + x * 10.0 * machineEpsilon;
            separated = false;
        }
        // A nudged x can reach or pass its neighbour, so the order is restored before the next
        // pass compares adjacent points again.
        if (!separated)
            std::sort(points.begin(), points.end());
    }
}

void Spline::generateStraight()
{
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const double h = points[i + 1].first - points[i].first;
        SplineData piece;
        piece.x = points[i].first;
        // Points (0, 1) and (2, 5) give slope c = 2 and start value d = 1.
        piece.c = (points[i + 1].second - points[i].second) / h;
        piece.d = points[i].second;
        intervals.push_back(piece);
    }
}

void Spline::generateCubic()
{
    const std::size_t n = points.size() - 1;
    std::vector<double> h(n);
    for (std::size_t i = 0; i < n; ++i)
        h[i] = points[i + 1].first - points[i].first;

    ublas::matrix<double> system(n + 1, n + 1);
    system.clear();
    ublas::vector<double> rhs(n + 1);
    rhs.clear();

    // Only fixed second derivatives are supported at the ends; any other kind is treated alike.
    system(0, 0) = 1.0;
    rhs(0) = lowBoundaryValue;
    system(n, n) = 1.0;
    rhs(n) = highBoundaryValue;
    for (std::size_t i = 1; i < n; ++i) {
        system(i, i - 1) = h[i - 1];
        system(i, i) = 2.0 * (h[i - 1] + h[i]);
        system(i, i + 1) = h[i];
        rhs(i) = 6.0 * ((points[i + 1].second - points[i].second) / h[i]
                        - (points[i].second - points[i - 1].second) / h[i - 1]);
    }

    ublas::matrix<double> inverse(n + 1, n + 1);
    if (!invertMatrix(system, inverse)) {
        // Distinct x values make the system regular; should it still fail, fall back to lines
        // rather than leave the piece without intervals.
        generateStraight();
        return;
    }
    const ublas::vector<double> m = ublas::prod(inverse, rhs);
    secondDerivatives.assign(m.begin(), m.end());

    for (std::size_t i = 0; i < n; ++i) {
        SplineData piece;
        piece.x = points[i].first;
        piece.a = (m(i + 1) - m(i)) / (6.0 * h[i]);
        piece.b = m(i) / 2.0;
        piece.c = -h[i] * m(i) / 3.0 - h[i] * m(i + 1) / 6.0
                  + (points[i + 1].second - points[i].second) / h[i];
        piece.d = points[i].second;
        intervals.push_back(piece);
    }
}

double Spline::operator()(double x)
{
    if (!valid)
        generate();
    if (points.empty())
        return 0.0;
    // A single point leaves no intervals and gives a constant.
    if (x <= points.front().first || intervals.empty())
        return points.front().second;
    if (x >= points.back().first)
        return highCalc(x);

    for (std::size_t i = 0; i + 1 < points.size() && i < intervals.size(); ++i) {
        if (x >= points[i].first && x < points[i + 1].first)
            return intervals[i](x);
    }
    return intervals.back()(x);
}

double Spline::highCalc(double)
{
    if (!valid)
        generate();
    return points.empty() ? 0.0 : points.back().second;
}

bool Spline::invertMatrix(const ublas::matrix<double> &input, ublas::matrix<double> &inverse)
{
    ublas::matrix<double> factors(input);
    ublas::permutation_matrix<std::size_t> pivots(factors.size1());
    if (ublas::lu_factorize(factors, pivots) != 0)
        return false;
    inverse = ublas::identity_matrix<double>(factors.size1());
    ublas::lu_substitute(factors, pivots, inverse);
    return true;
}

} // namespace math
} // namespace magnet
