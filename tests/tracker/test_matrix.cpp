/*
 * Checks the Matrix template from storage layout and copying through arithmetic, equality,
 * product, transposition and resizing to printing and the assertions on its preconditions. Many
 * tests start from indexed(), whose elements spell out their own position, so a value that lands
 * in the wrong place is visible in the failure message. The tests share no state, so their order
 * does not matter. Expected results are exactly representable numbers, which is why they are
 * compared without a tolerance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <sstream>
#include <string>

#include "Matrix.h"

using LumoMathLibrary::Matrix;

namespace {

// Matrix whose element (i, j) is 10 * i + j, so every position is recognisable.
Matrix<double> indexed(unsigned rows, unsigned cols)
{
  Matrix<double> m(rows, cols);
  // Values stay distinct only up to 10 columns; with 11, elements (0, 10) and (1, 0) would both be
  // 10.
  for (unsigned i = 0; i < rows; ++i)
    for (unsigned j = 0; j < cols; ++j) m(i, j) = 10.0 * i + j;
  return m;
}

TEST(Matrix, StorageIsRowMajorAndRowsAreContiguous)
{
  Matrix<double> m = indexed(3, 4);
  ASSERT_EQ(m.nElems(), 12u);
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 4; ++j) {
      // Row i starts at offset i * 4, so element (2, 3) has to sit at index 11 and hold 23.
      EXPECT_EQ(m.begin()[i * 4 + j], 10.0 * i + j);
      // Comparing addresses instead of values shows that both forms of access reach the same
      // storage.
      EXPECT_EQ(&m[i][j], &m(i, j));
    }
  EXPECT_EQ(m.end() - m.begin(), 12);
  // A matrix built from its size alone starts zeroed, for complex elements too; other tests here
  // rely on that.
  Matrix<std::complex<double>> z(2, 2);
  EXPECT_TRUE(z == std::complex<double>(0.0, 0.0));
}

TEST(Matrix, CopiesAreDeep)
{
  Matrix<double> original = indexed(2, 3);
  Matrix<double> copy(original);
  Matrix<double> assigned;
  assigned = original;
  // Changing the source after both copies were made is what exposes shared storage: a shallow copy
  // would now read -1 instead of 12.
  original(1, 2) = -1.0;
  EXPECT_EQ(copy(1, 2), 12.0);
  EXPECT_EQ(assigned(1, 2), 12.0);
  // Self-assignment has to leave the elements intact; releasing the storage before copying from it
  // would lose them.
  assigned = assigned;
  EXPECT_EQ(assigned(1, 2), 12.0);
}

TEST(Matrix, ElementwiseAndScalarOperators)
{
  Matrix<double> a = indexed(2, 2);  // 0 1 / 10 11
  Matrix<double> b(2, 2);
  b += 2.0;
  struct Case {
    const char* name;
    std::function<void(Matrix<double>&)> apply;
    // Row-major, in the order in which begin() walks the elements.
    double expected[4];
  };
  const Case cases[] = {
      {"+= matrix", [&](Matrix<double>& m) { m += b; }, {2, 3, 12, 13}},
      {"-= matrix", [&](Matrix<double>& m) { m -= b; }, {-2, -1, 8, 9}},
      {"*= matrix", [&](Matrix<double>& m) { m *= b; }, {0, 2, 20, 22}},
      {"/= matrix", [&](Matrix<double>& m) { m /= b; }, {0, 0.5, 5, 5.5}},
      {"+= scalar", [](Matrix<double>& m) { m += 1.0; }, {1, 2, 11, 12}},
      {"-= scalar", [](Matrix<double>& m) { m -= 1.0; }, {-1, 0, 9, 10}},
      {"*= scalar", [](Matrix<double>& m) { m *= 3.0; }, {0, 3, 30, 33}},
      {"/= scalar", [](Matrix<double>& m) { m /= 4.0; }, {0, 0.25, 2.5, 2.75}},
      {"free +", [&](Matrix<double>& m) { m = m + b; }, {2, 3, 12, 13}},
      {"free /", [](Matrix<double>& m) { m = m / 2.0; }, {0, 0.5, 5, 5.5}},
      {"unary +", [](Matrix<double>& m) { m = +m; }, {0, 1, 10, 11}},
      {"unary -", [](Matrix<double>& m) { m = -m; }, {-0.0, -1, -10, -11}},
  };
  for (const Case& c : cases) {
    // A new copy for each case keeps the in-place operators from feeding one row's result into the
    // next.
    Matrix<double> m(a);
    c.apply(m);
    for (unsigned k = 0; k < 4; ++k) EXPECT_EQ(m.begin()[k], c.expected[k]) << c.name << " " << k;
  }
  // -0.0 == 0.0 holds, so the table's entry for unary minus cannot tell the two apart. The sign
  // bit can: negating 0 gives -0.0, while computing 0 - 0 would give +0.0.
  Matrix<double> negated = -a;
  EXPECT_TRUE(std::signbit(negated(0, 0)));
  EXPECT_EQ(a(1, 1), 11.0);  // the free operators leave their operands alone
}

TEST(Matrix, ComplexElementsUseComplexArithmetic)
{
  using C = std::complex<double>;
  Matrix<C> m(1, 2);
  m(0, 0) = C(1.0, 2.0);
  m(0, 1) = C(0.0, -1.0);
  Matrix<C> n = -m;
  EXPECT_EQ(n(0, 0), C(-1.0, -2.0));
  m *= m;  // (1 + 2i)^2 = -3 + 4i, (-i)^2 = -1
  EXPECT_EQ(m(0, 0), C(-3.0, 4.0));
  EXPECT_EQ(m(0, 1), C(-1.0, 0.0));
  Matrix<C> other(m);
  // The real parts are equal and the imaginary ones differ by 1e-300, so a comparison with any
  // practical tolerance would also fail here.
  other(0, 1) = C(-1.0, 1e-300);
  EXPECT_FALSE(m == other);  // imaginary parts are compared too
}

TEST(Matrix, EqualityAndNaN)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Matrix<double> a = indexed(2, 2);
  Matrix<double> b(a);
  EXPECT_TRUE(a == b);
  b(1, 0) = 10.5;
  EXPECT_FALSE(a == b);
  Matrix<double> c(2, 2);
  EXPECT_TRUE(c == 0.0);
  c(0, 1) = nan;
  EXPECT_FALSE(c == 0.0);
  // The copy has its NaN in the same place, yet the two are unequal because NaN never equals
  // itself; comparing raw bytes would say otherwise.
  Matrix<double> d(c);
  EXPECT_FALSE(c == d);
  // Without elements nothing can differ, so equality with a scalar holds whether both dimensions
  // are zero or just one.
  EXPECT_TRUE(Matrix<double>() == 5.0);
  EXPECT_TRUE(Matrix<double>(0, 3) == 5.0);
}

TEST(Matrix, ProductSumsInnerIndex)
{
  Matrix<double> a = indexed(2, 3);  // 0 1 2 / 10 11 12
  Matrix<double> b = indexed(3, 2);  // 0 1 / 10 11 / 20 21
  Matrix<double> p = a % b;
  ASSERT_EQ(p.nRows(), 2u);
  ASSERT_EQ(p.nCols(), 2u);
  // For example, element (1, 1) is 10 * 1 + 11 * 11 + 12 * 21 = 383.
  const double expected[2][2] = {{50, 53}, {350, 383}};
  Matrix<double> into(2, 2);
  a.matrixMultiply(b, into);
  for (unsigned i = 0; i < 2; ++i)
    for (unsigned j = 0; j < 2; ++j) {
      EXPECT_EQ(p(i, j), expected[i][j]);
      EXPECT_EQ(into(i, j), expected[i][j]);
    }
}

TEST(Matrix, Transposes)
{
  Matrix<double> rect = indexed(2, 3);
  Matrix<double> viaGet = rect.getTranspose();
  Matrix<double> viaSet(3, 2);
  // Writes the transpose of rect into viaSet, which must already be 3x2. It has to run before
  // rect.transpose(), which changes rect itself.
  rect.setTranspose(viaSet);
  rect.transpose();
  ASSERT_EQ(rect.nRows(), 3u);
  ASSERT_EQ(rect.nCols(), 2u);
  Matrix<double> square = indexed(3, 3);
  square.transpose();
  for (unsigned i = 0; i < 3; ++i) {
    for (unsigned j = 0; j < 2; ++j) {
      EXPECT_EQ(rect(i, j), 10.0 * j + i);
      EXPECT_EQ(viaGet(i, j), 10.0 * j + i);
      EXPECT_EQ(viaSet(i, j), 10.0 * j + i);
    }
    for (unsigned j = 0; j < 3; ++j) EXPECT_EQ(square(i, j), 10.0 * j + i);
  }
  Matrix<double> one(1, 1);
  one(0, 0) = 7.0;
  one.transpose();
  EXPECT_EQ(one(0, 0), 7.0);
}

TEST(Matrix, ResizeKeepsUpperLeftAndFills)
{
  struct Case {
    unsigned rows, cols;
  };
  // Grow both ways, shrink both ways, grow rows while dropping columns, keep the size, and empty
  // the matrix. For {3, 1} the old 0 and 10 stay and element (2, 0) becomes -7.
  const Case cases[] = {{4, 5}, {1, 2}, {3, 1}, {2, 3}, {0, 0}};
  for (const Case& c : cases) {
    Matrix<double> m = indexed(2, 3);
    m.resize(c.rows, c.cols, -7.0);
    ASSERT_EQ(m.nRows(), c.rows);
    ASSERT_EQ(m.nCols(), c.cols);
    for (unsigned i = 0; i < c.rows; ++i)
      for (unsigned j = 0; j < c.cols; ++j)
        EXPECT_EQ(m(i, j), (i < 2 && j < 3) ? 10.0 * i + j : -7.0)
            << c.rows << "x" << c.cols << " at " << i << "," << j;
  }
  Matrix<double> empty = indexed(2, 3);
  empty.resize(0, 4, 1.0);
  EXPECT_EQ(empty.begin(), nullptr);
  EXPECT_EQ(empty.nElems(), 0u);
}

TEST(Matrix, SubMatrixCopiesInclusiveBlock)
{
  Matrix<double> m = indexed(3, 3);
  // The arguments are first row, last row, first column, last column, with both ends included: (1,
  // 2, 2, 2) below picks rows 1 to 2 of column 2, that is 12 and 22.
  Matrix<double> middleRow = m.subMatrix(1, 1, 0, 2);
  ASSERT_EQ(middleRow.nRows(), 1u);
  ASSERT_EQ(middleRow.nCols(), 3u);
  for (unsigned j = 0; j < 3; ++j) EXPECT_EQ(middleRow(0, j), 10.0 + j);
  Matrix<double> corner = m.subMatrix(1, 2, 2, 2);
  ASSERT_EQ(corner.nRows(), 2u);
  EXPECT_EQ(corner(0, 0), 12.0);
  EXPECT_EQ(corner(1, 0), 22.0);
}

TEST(Matrix, PrintLayout)
{
  // Eleven columns are the fewest that bring out the *10* marker, which stands before the element
  // with column index 10. Row labels count from 1.
  Matrix<double> m(2, 11);
  m(1, 10) = 5.0;
  std::ostringstream os;
  m.print(os, ",", 2);
  std::string zeros;
  for (int c = 0; c < 10; ++c) zeros += " 0,";
  const std::string expected = "m: 2\tn:11\n(   1) [" + zeros + "*10*  0,\t]\n(   2) [" + zeros +
                               "*10*  5,\t]\n\n";
  EXPECT_EQ(os.str(), expected);
  std::ostringstream bad;
  m.print(bad, nullptr, 2);
  EXPECT_TRUE(bad.bad());
}

TEST(MatrixDeathTest, PreconditionsStopWithTheirExpression)
{
  // The threadsafe style runs the test binary anew for each death test instead of continuing in a
  // plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Matrix<double> a(2, 3);
  Matrix<double> b(3, 2);
  Matrix<double> wrong(2, 2);
  struct Case {
    // Used as a regular expression, hence the escaped parentheses.
    const char* expression;
    std::function<void()> call;
  };
  // Each call breaks the one condition it names. In a.matrixMultiply(b, a) the inner sizes agree
  // but the result should be 2x2, not 2x3; the square matrix named wrong passes the size checks,
  // so only the aliasing check can stop it.
  const Case cases[] = {
      {"equalSized\\( rh_matrix \\)", [&] { (void)(a == b); }},
      {"equalSized\\( rh_matrix \\)", [&] { a += b; }},
      {"equalSized\\( rh_matrix \\)", [&] { a -= b; }},
      {"equalSized\\( rh_matrix \\)", [&] { a *= b; }},
      {"equalSized\\( rh_matrix \\)", [&] { a /= b; }},
      {"n_ == rh_matrix.m_", [&] { (void)(a % a); }},
      {"result.m_ == m_ && result.n_ == rh_matrix.n_", [&] { a.matrixMultiply(b, a); }},
      {"this != &result", [&] { wrong.matrixMultiply(wrong, wrong); }},
      {"transpose_result.n_ == m_ && transpose_result.m_ == n_", [&] { a.setTranspose(a); }},
      {"legalIndices\\( start_row, start_col \\)", [&] { (void)a.subMatrix(2, 2, 0, 0); }},
      {"legalIndices\\( end_row, end_col \\)", [&] { (void)a.subMatrix(0, 1, 0, 3); }},
      {"end_row >= start_row", [&] { (void)a.subMatrix(1, 0, 0, 0); }},
      {"end_col >= start_col", [&] { (void)a.subMatrix(0, 0, 2, 1); }},
  };
  for (const Case& c : cases)
    EXPECT_DEATH(c.call(), std::string("Assertion `") + c.expression + "' failed") << c.expression;
}

}  // namespace
