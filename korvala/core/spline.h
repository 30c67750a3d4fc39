#ifndef KORVALA_SPLINE_H
#define KORVALA_SPLINE_H

#include <boost/numeric/ublas/matrix.hpp>
#include <utility>
#include <vector>

namespace magnet {
namespace math {

// Kind of a curve piece: straight segments between the points, or a cubic spline through them.
enum Spline_type {
    STRAIGHT_SPLINE = 0,
    CUBIC_SPLINE = 1
};

// Interpolating spline through a set of (x, y) points. Coefficients are computed lazily by
// generate(), at the first evaluation after the points changed.
class Spline
{
public:
    // On the interval starting at point x the spline is ((a * t + b) * t + c) * t + d, t = pos - x.
    struct SplineData
    {
        double x = 0.0, a = 0.0, b = 0.0, c = 0.0, d = 0.0;
        double operator()(double pos) const
        {
            const double t = pos - x;
            return ((a * t + b) * t + c) * t + d;
        }
    };

    // Boundary condition kind 1: the second derivative at the end point is fixed to the value.
    static constexpr int FIXED_SECOND_DERIVATIVE = 1;

    Spline() = default;

    void addPoint(double x, double y);
    void setType(Spline_type newType);
    Spline_type getType() const { return type; }
    std::size_t size() const { return points.size(); }
    // The points, sorted and with distinct x once generate() has run.
    const std::vector<std::pair<double, double>> &getPoints() const { return points; }
    bool isValid() const { return valid; }
    const std::vector<SplineData> &getIntervals() const { return intervals; }
    const std::vector<double> &getSecondDerivatives() const { return secondDerivatives; }

    void generate();
    // Values outside the point range are those of the nearest end point.
    double operator()(double x);
    // Evaluation at and beyond the last point.
    double highCalc(double x);

    // Inverts a square matrix through LU factorisation with partial pivoting; false (and
    // `inverse` untouched) when the matrix is singular.
    static bool invertMatrix(const boost::numeric::ublas::matrix<double> &input,
                             boost::numeric::ublas::matrix<double> &inverse);

private:
    void separateEqualX();
    void generateStraight();
    void generateCubic();

    std::vector<std::pair<double, double>> points;
    std::vector<SplineData> intervals;
    std::vector<double> secondDerivatives;
    bool valid = false;
    // Only the fixed second derivative is built; the kinds are kept for the others.
    [[maybe_unused]] int lowBoundaryKind = FIXED_SECOND_DERIVATIVE;
    [[maybe_unused]] int highBoundaryKind = FIXED_SECOND_DERIVATIVE;
    double lowBoundaryValue = 0.0;
    double highBoundaryValue = 0.0;
    Spline_type type = CUBIC_SPLINE;
};

} // namespace math
} // namespace magnet

#endif
