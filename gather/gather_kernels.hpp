// Branch-free node search of the gather layout: for a group of queries, the number of a node's
// sorted keys that are less than or equal to each query, found by a binary search that fetches
// one key per lane with a gather instruction and updates the bounds with blends.
//
// The step count depends only on the key count, so no lane leaves early and every probe lies in
// 0 .. key_count - 1. One kernel per lane configuration, plus a scalar reference.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstdint>

namespace gather {

// Smallest k with 2^k - 1 >= key_count: enough halvings to tell key_count + 1 positions apart.
constexpr int gather_steps(std::int64_t key_count) {
  return key_count <= 0 ? 0 : std::bit_width(static_cast<std::uint64_t>(key_count));
}

// Scalar reference: the number of keys[0 .. key_count - 1] that are <= query.
template <class K>
std::int64_t gather_rank_reference(const K* keys, std::int64_t key_count, K query) {
  return std::upper_bound(keys, keys + key_count, query) - keys;
}

// Two double queries per group, 128-bit vectors, 64-bit lane indices. The G groups are
// independent; searching them side by side lets their gather latencies overlap.
template <int G = 1>
inline void gather_rank_2xf64(const double* keys, std::int64_t key_count, const double* queries,
                              std::int64_t* positions) {
  __m128d q[G];
  __m128i hi[G], lo[G], mid[G];
  for (int g = 0; g < G; ++g) {
    q[g] = _mm_loadu_pd(queries + 2 * g);
    hi[g] = _mm_set1_epi64x(key_count);
    lo[g] = _mm_setzero_si128();
    mid[g] = _mm_set1_epi64x(key_count >> 1);
  }
  for (int s = gather_steps(key_count); s > 0; --s) {
    for (int g = 0; g < G; ++g) {
      const __m128d k = _mm_i64gather_pd(keys, mid[g], 8);
      const __m128i above = _mm_castpd_si128(_mm_cmp_pd(k, q[g], _CMP_GT_OQ));
      hi[g] = _mm_blendv_epi8(hi[g], mid[g], above);
      lo[g] = _mm_blendv_epi8(mid[g], lo[g], above);
      mid[g] = _mm_srli_epi64(_mm_add_epi64(lo[g], hi[g]), 1);
    }
  }
  for (int g = 0; g < G; ++g) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(positions + 2 * g), hi[g]);
  }
}

// Eight int queries per group, 256-bit vectors, 32-bit lane indices; G groups side by side.
template <int G = 1>
inline void gather_rank_8xi32(const int* keys, std::int64_t key_count, const int* queries,
                              std::int32_t* positions) {
  const auto d = static_cast<std::int32_t>(key_count);
  __m256i q[G], hi[G], lo[G], mid[G];
  for (int g = 0; g < G; ++g) {
    q[g] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(queries + 8 * g));
    hi[g] = _mm256_set1_epi32(d);
    lo[g] = _mm256_setzero_si256();
    mid[g] = _mm256_set1_epi32(d >> 1);
  }
  for (int s = gather_steps(key_count); s > 0; --s) {
    for (int g = 0; g < G; ++g) {
      const __m256i k = _mm256_i32gather_epi32(keys, mid[g], 4);
      const __m256i above = _mm256_cmpgt_epi32(k, q[g]);
      hi[g] = _mm256_blendv_epi8(hi[g], mid[g], above);
      lo[g] = _mm256_blendv_epi8(mid[g], lo[g], above);
      mid[g] = _mm256_srli_epi32(_mm256_add_epi32(lo[g], hi[g]), 1);
    }
  }
  for (int g = 0; g < G; ++g) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(positions + 8 * g), hi[g]);
  }
}

// The lane configuration of each key type: lanes per group, the width of a position, and the
// kernel that ranks G full groups.
template <class K>
struct gather_lanes;

template <>
struct gather_lanes<double> {
  static constexpr int count = 2;
  using position = std::int64_t;
  template <int G = 1>
  static void rank(const double* keys, std::int64_t key_count, const double* queries,
                   position* positions) {
    gather_rank_2xf64<G>(keys, key_count, queries, positions);
  }
};

template <>
struct gather_lanes<int> {
  static constexpr int count = 8;
  using position = std::int32_t;
  template <int G = 1>
  static void rank(const int* keys, std::int64_t key_count, const int* queries,
                   position* positions) {
    gather_rank_8xi32<G>(keys, key_count, queries, positions);
  }
};

}  // namespace gather
