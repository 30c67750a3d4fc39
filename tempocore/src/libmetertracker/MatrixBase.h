// Untyped base of the tracker's dense matrices, and the precondition check they share.
#ifndef LUMO_MATRIXBASE_H
#define LUMO_MATRIXBASE_H

#include <cstdio>
#include <cstdlib>

namespace LumoMathLibrary {

// Prints a failed precondition in the format of the standard assert() and stops.
// The tracker's preconditions guard memory (shapes, buffer sizes), so they stay
// active in optimised builds where NDEBUG switches assert() off.
[[noreturn]] inline void assertionFailed(const char* expression, const char* file,
                                         unsigned line, const char* function)
{
  std::fprintf(stderr, "%s:%u: %s: Assertion `%s' failed.\n", file, line, function,
               expression);
  std::fflush(stderr);
  std::abort();
}

}  // namespace LumoMathLibrary

// The expression text is reported exactly as written at the call site.
#define LUMO_ASSERT(expression)                                                       \
  ((expression) ? static_cast<void>(0)                                                \
                : ::LumoMathLibrary::assertionFailed(#expression, __FILE__, __LINE__, \
                                                     __func__))

namespace LumoMathLibrary {

class MatrixBase {
public:
  MatrixBase() : m_(0), n_(0) {}
  MatrixBase(unsigned rows, unsigned cols) : m_(rows), n_(cols) {}
  MatrixBase(const MatrixBase& other) = default;
  MatrixBase& operator=(const MatrixBase& other) = default;
  virtual ~MatrixBase() {}

  unsigned nRows() const { return m_; }
  unsigned nCols() const { return n_; }
  unsigned nElems() const { return m_ * n_; }
  bool legalIndices(unsigned row, unsigned col) const { return row < m_ && col < n_; }
  bool isSquare() const { return m_ == n_; }
  bool equalSized(const MatrixBase& other) const { return m_ == other.m_ && n_ == other.n_; }

protected:
  unsigned m_;  // rows
  unsigned n_;  // columns
};

}  // namespace LumoMathLibrary

#endif
