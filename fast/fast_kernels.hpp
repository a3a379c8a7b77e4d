// Comparison kernels of the FAST search: one query against four consecutive key slots.
//
// Bit i of a mask is set when the query is less than slot i. The comparison is the ordered,
// quiet less-than, so a NaN on either side leaves the bit clear. The slots need no alignment:
// blocks start every 24 bytes.
#pragma once

#include <immintrin.h>

namespace fast_kernels {

// Four double lanes in one 256-bit compare.
inline __m256d broadcast_4x64(double q) { return _mm256_set1_pd(q); }

inline int less_mask_4x64(const double* slots, __m256d q) {
  return _mm256_movemask_pd(_mm256_cmp_pd(q, _mm256_loadu_pd(slots), _CMP_LT_OQ));
}

// Scalar reference of less_mask_4x64 that the tests compare the vector kernel against.
inline int less_mask_4x64_scalar(const double* slots, double q) {
  int mask = 0;
  for (int i = 0; i < 4; ++i) mask |= (q < slots[i] ? 1 : 0) << i;
  return mask;
}

}  // namespace fast_kernels
