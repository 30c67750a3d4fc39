#ifndef METERTRACKER_KRON_H
#define METERTRACKER_KRON_H

#include "Matrix.h"

namespace meterTracker {

// Kronecker product: C[i * rows(B) + k][j * cols(B) + l] = A[i][j] * B[k][l].
// C is reshaped only when its shape differs.
void kron(const LumoMathLibrary::Matrix<double>& A, const LumoMathLibrary::Matrix<double>& B,
          LumoMathLibrary::Matrix<double>& C);

}  // namespace meterTracker

#endif
