// The vector step of the seg search: one k-ary node of k - 1 keys is exactly one 128-bit vector,
// and a query's child in it is decided by one load, one compare and one population count.
// One kernel per lane configuration (2 x double, 4 x float), each with a scalar twin that the
// tests compare it against.
#pragma once

#include <immintrin.h>

namespace seg_simd {

// The query copied into every lane.
inline __m128d broadcast(double q) { return _mm_set1_pd(q); }
inline __m128 broadcast(float q) { return _mm_set1_ps(q); }

// Number of the k - 1 slots at `slots` that lie above q: an ordered, quiet less-than of q against
// each slot, so a NaN on either side counts as "not above". No alignment is assumed. The byte
// mask of the compare has 8 (double) or 4 (float) bits per lane, hence the division.
inline int slots_above(const double* slots, __m128d q) {
  const __m128d above = _mm_cmp_pd(q, _mm_loadu_pd(slots), _CMP_LT_OQ);
  return _mm_popcnt_u32(static_cast<unsigned>(_mm_movemask_epi8(_mm_castpd_si128(above)))) / 8;
}

inline int slots_above(const float* slots, __m128 q) {
  const __m128 above = _mm_cmp_ps(q, _mm_loadu_ps(slots), _CMP_LT_OQ);
  return _mm_popcnt_u32(static_cast<unsigned>(_mm_movemask_epi8(_mm_castps_si128(above)))) / 4;
}

// Scalar reference of slots_above.
template <class K>
int slots_above_scalar(const K* slots, int lanes, K q) {
  int above = 0;
  for (int i = 0; i < lanes; ++i) above += (q < slots[i]) ? 1 : 0;
  return above;
}

}  // namespace seg_simd
