// Dense row-major matrix of double or std::complex<double>: one contiguous
// element block plus a table of row pointers, so rows are plain arrays and
// whole-matrix operations are single linear passes.
#ifndef LUMO_MATRIX_H
#define LUMO_MATRIX_H

#include <complex>
#include <cstddef>
#include <ostream>
#include <utility>

#include "MatrixBase.h"

namespace LumoMathLibrary {

// The shape in the base class and the three pointers must always agree, so storage is replaced
// only through allocateMatrix, release and the moves. A matrix without elements has null pointers,
// and the linear passes then do nothing. Element access is unchecked, while operations on two
// matrices check their shapes with LUMO_ASSERT, which aborts in optimised builds too.
template <typename T>
class Matrix : public MatrixBase {
public:
  Matrix() : rowTable_(nullptr), begin_(nullptr), end_(nullptr) {}

  // Every element starts at zero.
  Matrix(const unsigned& rows, const unsigned& cols)
      : rowTable_(nullptr), begin_(nullptr), end_(nullptr)
  {
    // The pointers must be null before this call, because allocateMatrix releases whatever they
    // hold.
    allocateMatrix(rows, cols);
  }

  Matrix(const Matrix& other) : MatrixBase(), rowTable_(nullptr), begin_(nullptr), end_(nullptr)
  {
    copyFrom(other);
  }

  // Takes over the block without copying elements. The source becomes a 0 x 0 matrix that owns
  // nothing, so its destructor cannot free the block a second time.
  Matrix(Matrix&& other) noexcept
      : MatrixBase(other), rowTable_(other.rowTable_), begin_(other.begin_), end_(other.end_)
  {
    other.forgetStorage();
  }

  Matrix& operator=(const Matrix& other)
  {
    // Without this test a self-assignment would lose the elements: copyFrom swaps in a zeroed
    // block before it reads the source.
    if (this != &other) copyFrom(other);
    return *this;
  }

  Matrix& operator=(Matrix&& other) noexcept
  {
    if (this != &other) {
      // Must come before the shape is taken over, since release also sets the shape to 0 x 0.
      release();
      MatrixBase::operator=(other);
      rowTable_ = other.rowTable_;
      begin_ = other.begin_;
      end_ = other.end_;
      other.forgetStorage();
    }
    return *this;
  }

  virtual ~Matrix() { release(); }

  // Element (row, col); operator[] hands out a row as a contiguous array, so
  // m[i][j] reads the same element.
  T& operator()(const unsigned& row, const unsigned& col) { return rowTable_[row][col]; }
  const T& operator()(const unsigned& row, const unsigned& col) const
  {
    return rowTable_[row][col];
  }
  T* operator[](const unsigned& row) { return rowTable_[row]; }
  const T* operator[](const unsigned& row) const { return rowTable_[row]; }

  // The element block, begin() + i * nCols() + j being element (i, j).
  T* begin() { return begin_; }
  T* end() { return end_; }
  const T* begin() const { return begin_; }
  const T* end() const { return end_; }

  // Exact comparison, without tolerance. Different shapes abort instead of comparing unequal, and
  // a matrix holding a not-a-number does not even equal itself.
  virtual bool operator==(const Matrix& rh_matrix) const
  {
    LUMO_ASSERT( equalSized( rh_matrix ) );
    const T* other = rh_matrix.begin_;
    for (const T* p = begin_; p != end_; ++p, ++other)
      if (!(*p == *other)) return false;
    return true;
  }

  // True for a matrix without elements, as no element differs.
  virtual bool operator==(const T& value) const
  {
    for (const T* p = begin_; p != end_; ++p)
      if (!(*p == value)) return false;
    return true;
  }

  // Equal shapes imply the same element order, so one pass over both blocks pairs up matching
  // elements. Adding a matrix to itself works and doubles it.
  virtual Matrix& operator+=(const Matrix& rh_matrix)
  {
    LUMO_ASSERT( equalSized( rh_matrix ) );
    const T* other = rh_matrix.begin_;
    for (T* p = begin_; p != end_; ++p, ++other) *p += *other;
    return *this;
  }

  virtual Matrix& operator-=(const Matrix& rh_matrix)
  {
    LUMO_ASSERT( equalSized( rh_matrix ) );
    const T* other = rh_matrix.begin_;
    for (T* p = begin_; p != end_; ++p, ++other) *p -= *other;
    return *this;
  }

  // Elementwise (Hadamard) product.
  virtual Matrix& operator*=(const Matrix& rh_matrix)
  {
    LUMO_ASSERT( equalSized( rh_matrix ) );
    const T* other = rh_matrix.begin_;
    for (T* p = begin_; p != end_; ++p, ++other) *p *= *other;
    return *this;
  }

  // Elementwise, not a multiplication by an inverse; zero divisors are left to the arithmetic of
  // T.
  virtual Matrix& operator/=(const Matrix& rh_matrix)
  {
    LUMO_ASSERT( equalSized( rh_matrix ) );
    const T* other = rh_matrix.begin_;
    for (T* p = begin_; p != end_; ++p, ++other) *p /= *other;
    return *this;
  }

  virtual Matrix& operator+=(const T& value)
  {
    for (T* p = begin_; p != end_; ++p) *p += value;
    return *this;
  }

  virtual Matrix& operator-=(const T& value)
  {
    for (T* p = begin_; p != end_; ++p) *p -= value;
    return *this;
  }

  virtual Matrix& operator*=(const T& value)
  {
    for (T* p = begin_; p != end_; ++p) *p *= value;
    return *this;
  }

  virtual Matrix& operator/=(const T& value)
  {
    for (T* p = begin_; p != end_; ++p) *p /= value;
    return *this;
  }

  virtual Matrix operator+() const { return *this; }

  virtual Matrix operator-() const
  {
    Matrix negated(*this);
    for (T* p = negated.begin_; p != negated.end_; ++p) *p = -*p;
    return negated;
  }

  // Matrix product.
  virtual Matrix operator%(const Matrix& rh_matrix) const
  {
    // The inner dimensions must match: 2 x 3 times 3 x 4 gives 2 x 4.
    LUMO_ASSERT( n_ == rh_matrix.m_ );
    Matrix product(m_, rh_matrix.n_);
    multiplyInto(rh_matrix, product);
    return product;
  }

  // The product for callers that reuse a result matrix: nothing is allocated, so result must
  // already have the right shape. It cannot be this matrix, whose elements are still needed after
  // the first results are written.
  virtual void matrixMultiply(const Matrix& rh_matrix, Matrix& result) const
  {
    LUMO_ASSERT( result.m_ == m_ && result.n_ == rh_matrix.n_ );
    LUMO_ASSERT( this != &result );
    LUMO_ASSERT( n_ == rh_matrix.m_ );
    multiplyInto(rh_matrix, result);
  }

  virtual void transpose()
  {
    // A square matrix is transposed in place. Starting j at i + 1 visits each pair once; a full
    // pass would swap every pair back.
    if (isSquare()) {
      for (unsigned i = 0; i < m_; ++i)
        for (unsigned j = i + 1; j < n_; ++j) std::swap(rowTable_[i][j], rowTable_[j][i]);
      return;
    }
    // Other shapes need a new row table, so the transpose is built aside and its storage moved in.
    Matrix transposed(n_, m_);
    setTranspose(transposed);
    *this = std::move(transposed);
  }

  // Fills a matrix that already has the swapped shape; it never reallocates.
  virtual void setTranspose(Matrix& transpose_result) const
  {
    LUMO_ASSERT( transpose_result.n_ == m_ && transpose_result.m_ == n_ );
    for (unsigned i = 0; i < transpose_result.m_; ++i)
      for (unsigned j = 0; j < transpose_result.n_; ++j)
        transpose_result.rowTable_[i][j] = rowTable_[j][i];
  }

  virtual Matrix getTranspose() const
  {
    Matrix transposed(n_, m_);
    setTranspose(transposed);
    return transposed;
  }

  // Keeps the elements both shapes share; every other element becomes `fill`.
  virtual void resize(const unsigned& rows, const unsigned& cols, const T& fill)
  {
    // The old storage lives until the final move, so both the kept elements and a fill that refers
    // to one of them stay readable throughout.
    Matrix resized(rows, cols);
    for (unsigned i = 0; i < rows; ++i)
      for (unsigned j = 0; j < cols; ++j)
        resized.rowTable_[i][j] = (i < m_ && j < n_) ? rowTable_[i][j] : fill;
    *this = std::move(resized);
  }

  // Copy of the inclusive block [start_row, end_row] x [start_col, end_col].
  virtual Matrix subMatrix(const unsigned& start_row, const unsigned& end_row,
                           const unsigned& start_col, const unsigned& end_col) const
  {
    LUMO_ASSERT( legalIndices( start_row, start_col ) );
    LUMO_ASSERT( legalIndices( end_row, end_col ) );
    LUMO_ASSERT( end_row >= start_row );
    LUMO_ASSERT( end_col >= start_col );
    // Both ends are included, hence the + 1: rows 2 to 4 make three rows, and the smallest block
    // is 1 x 1.
    Matrix block(end_row - start_row + 1, end_col - start_col + 1);
    for (unsigned i = 0; i < block.m_; ++i)
      for (unsigned j = 0; j < block.n_; ++j)
        block.rowTable_[i][j] = rowTable_[start_row + i][start_col + j];
    return block;
  }

  // Debugging dump; every tenth column is marked with its index.
  virtual void print(std::ostream& os, const char* separator, unsigned width) const
  {
    // A null separator marks the stream as bad and prints nothing, instead of handing a null
    // string to the stream.
    if (separator == nullptr) {
      os.setstate(std::ios_base::badbit);
      return;
    }
    os << "m: " << m_ << "\tn:" << n_ << std::endl;
    for (unsigned r = 0; r < m_; ++r) {
      os << std::dec << "(";
      // A stream width holds for one output only, so it is set again before each padded value.
      os.width(4);
      os << r + 1 << ") [";
      for (unsigned c = 0; c < n_; ++c) {
        // The marker shows the index from 0, unlike the row labels, which start at 1: *10* stands
        // before the eleventh element.
        if (c != 0 && c % 10 == 0) os << "*" << c << "* ";
        os.width(width);
        os << rowTable_[r][c] << separator;
      }
      os << "\t]" << std::endl;
    }
    os << std::endl;
  }

  // Replaces the storage by a zeroed block of the given shape; an empty shape
  // owns no storage.
  void allocateMatrix(const unsigned& rows, const unsigned& cols)
  {
    // Widened before multiplying, so that with a 64-bit size_t a shape such as 70000 x 70000 does
    // not wrap in unsigned arithmetic.
    const std::size_t count = static_cast<std::size_t>(rows) * cols;
    T* block = nullptr;
    T** table = nullptr;
    if (count != 0) {
      // The empty parentheses zero the elements; without them a block of double would be
      // uninitialised.
      block = new T[count]();
      try {
        table = new T*[rows];
      } catch (...) {
        // Frees the block that nothing else owns yet. The matrix itself has not been touched and
        // keeps its old contents.
        delete[] block;
        throw;
      }
      for (unsigned i = 0; i < rows; ++i) table[i] = block + static_cast<std::size_t>(i) * cols;
    }
    // Only now, with both allocations made, is the old storage given up. The shape is set
    // afterwards because release clears it.
    release();
    m_ = rows;
    n_ = cols;
    rowTable_ = table;
    begin_ = block;
    end_ = block ? block + count : nullptr;
  }

private:
  // Expects shapes checked by the caller. Each result element is a row times a column: (1, 2)
  // times (3, 4) gives 3 + 8 = 11. With no inner elements the sums stay 0.
  void multiplyInto(const Matrix& rh_matrix, Matrix& result) const
  {
    for (unsigned i = 0; i < m_; ++i)
      for (unsigned j = 0; j < rh_matrix.n_; ++j) {
        T sum = T(0);
        for (unsigned k = 0; k < n_; ++k) sum += rowTable_[i][k] * rh_matrix.rowTable_[k][j];
        result.rowTable_[i][j] = sum;
      }
  }

  // Reallocates even when the shapes already match, so row pointers obtained earlier become
  // invalid.
  void copyFrom(const Matrix& other)
  {
    allocateMatrix(other.m_, other.n_);
    T* p = begin_;
    for (const T* q = other.begin_; q != other.end_; ++q, ++p) *p = *q;
  }

  // Harmless on an empty matrix, since deleting null does nothing, and repeatable because the
  // pointers are cleared.
  void release()
  {
    delete[] rowTable_;
    delete[] begin_;
    forgetStorage();
  }

  // Frees nothing: it is for storage already deleted or handed to another matrix.
  void forgetStorage()
  {
    rowTable_ = nullptr;
    begin_ = nullptr;
    end_ = nullptr;
    m_ = 0;
    n_ = 0;
  }

  T** rowTable_;  // entry i points at the first element of row i
  T* begin_;      // element block
  T* end_;        // begin_ + m_ * n_
};

// The shape check is the one in +=.
template <typename T>
Matrix<T> operator+(const Matrix<T>& lh_matrix, const Matrix<T>& rh_matrix)
{
  Matrix<T> sum(lh_matrix);
  sum += rh_matrix;
  return sum;
}

// T is deduced from both arguments, so they must agree exactly: a matrix of double divides by 2.0,
// not by 2.
template <typename T>
Matrix<T> operator/(const Matrix<T>& lh_matrix, const T& value)
{
  Matrix<T> quotient(lh_matrix);
  quotient /= value;
  return quotient;
}

}  // namespace LumoMathLibrary

#endif
