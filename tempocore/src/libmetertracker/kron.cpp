/*
 * Fills C with one scaled copy of B per element of A, the copies laid out as A's elements are.
 */
#include "kron.h"

namespace meterTracker {

void kron(const LumoMathLibrary::Matrix<double>& A, const LumoMathLibrary::Matrix<double>& B,
          LumoMathLibrary::Matrix<double>& C)
{
    const unsigned rows = A.nRows() * B.nRows();
    const unsigned cols = A.nCols() * B.nCols();
    if (C.nRows() != rows || C.nCols() != cols)
        C.resize(rows, cols, 0.0);
    // With B 2 by 3, A(1, 2) fills rows 2 to 3 and columns 6 to 8.
    for (unsigned i = 0; i < A.nRows(); ++i)
        for (unsigned j = 0; j < A.nCols(); ++j)
            for (unsigned k = 0; k < B.nRows(); ++k)
                for (unsigned l = 0; l < B.nCols(); ++l)
                    C(i * B.nRows() + k, j * B.nCols() + l) = A(i, j) * B(k, l);
}

}  // namespace meterTracker
