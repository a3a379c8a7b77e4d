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

// Smallest k with 2^k - 1 >= key_count: enough halvings to tell key_count + 1 positions apart.
constexpr int gather_steps(std::int64_t key_count) {
  return key_count <= 0 ? 0 : std::bit_width(static_cast<std::uint64_t>(key_count));
}

// Scalar reference: the number of keys[0 .. key_count - 1] that are <= query.
template <class K>
std::int64_t gather_rank_reference(const K* keys, std::int64_t key_count, K query) {
  return std::upper_bound(keys, keys + key_count, query) - keys;
}

// Two double queries, 128-bit vectors, 64-bit lane indices.
inline void gather_rank_2xf64(const double* keys, std::int64_t key_count, const double* queries,
                              std::int64_t* positions) {
  const __m128d q = _mm_loadu_pd(queries);
  __m128i hi = _mm_set1_epi64x(key_count);
  __m128i lo = _mm_setzero_si128();
  __m128i mid = _mm_set1_epi64x(key_count >> 1);
  for (int s = gather_steps(key_count); s > 0; --s) {
    const __m128d k = _mm_i64gather_pd(keys, mid, 8);
    const __m128i above = _mm_castpd_si128(_mm_cmp_pd(k, q, _CMP_GT_OQ));
    hi = _mm_blendv_epi8(hi, mid, above);
    lo = _mm_blendv_epi8(mid, lo, above);
    mid = _mm_srli_epi64(_mm_add_epi64(lo, hi), 1);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(positions), hi);
}

// Eight int queries, 256-bit vectors, 32-bit lane indices.
inline void gather_rank_8xi32(const int* keys, std::int64_t key_count, const int* queries,
                              std::int32_t* positions) {
  const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(queries));
  const auto d = static_cast<std::int32_t>(key_count);
  __m256i hi = _mm256_set1_epi32(d);
  __m256i lo = _mm256_setzero_si256();
  __m256i mid = _mm256_set1_epi32(d >> 1);
  for (int s = gather_steps(key_count); s > 0; --s) {
    const __m256i k = _mm256_i32gather_epi32(keys, mid, 4);
    const __m256i above = _mm256_cmpgt_epi32(k, q);
    hi = _mm256_blendv_epi8(hi, mid, above);
    lo = _mm256_blendv_epi8(mid, lo, above);
    mid = _mm256_srli_epi32(_mm256_add_epi32(lo, hi), 1);
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(positions), hi);
}

// The lane configuration of each key type: lanes per group, the width of a position, and the
// kernel that ranks one full group.
template <class K>
struct gather_lanes;

template <>
struct gather_lanes<double> {
  static constexpr int count = 2;
  using position = std::int64_t;
  static void rank(const double* keys, std::int64_t key_count, const double* queries,
                   position* positions) {
    gather_rank_2xf64(keys, key_count, queries, positions);
  }
};

template <>
struct gather_lanes<int> {
  static constexpr int count = 8;
  using position = std::int32_t;
  static void rank(const int* keys, std::int64_t key_count, const int* queries,
                   position* positions) {
    gather_rank_8xi32(keys, key_count, queries, positions);
  }
};
