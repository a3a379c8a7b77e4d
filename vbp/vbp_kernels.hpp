// Rank kernels of the VBP search: one vector instruction sequence ranks `lanes` queries against
// one SIMD node at a time.
//
// A SIMD node of depth D stores its keys breadth first: binary level l holds 2^l keys starting at
// entry 2^l - 1. A query's rank starts at 0 and, per binary level, becomes 2 * rank + 1 when the
// query is >= the level's key at index rank, else 2 * rank. Keys and queries are compared through
// their bit patterns as signed integers of the key width, which is numeric order for the
// non-negative keys of the suite.
//
// Each kernel loads one vector per binary level at entry 2^l - 1, so the caller must provide
// lanes - 1 readable keys past the node's last key (the page record's slack).
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace vbp {

// Same-width signed integer of a key type, for the bit-pattern comparison.
template <class K>
using key_bits = std::conditional_t<sizeof(K) == 8, std::int64_t, std::int32_t>;

template <class K>
key_bits<K> as_bits(K key) {
  key_bits<K> bits;
  std::memcpy(&bits, &key, sizeof bits);
  return bits;
}

// The scalar reference: the same ranks as every vector kernel.
template <class K>
void rank_scalar(const K* node_keys, int depth, const K* queries, int count, int* ranks) {
  for (int i = 0; i < count; ++i) {
    const key_bits<K> q = as_bits(queries[i]);
    int rank = 0;
    for (int l = 0; l < depth; ++l) {
      const key_bits<K> key = as_bits(node_keys[(1 << l) - 1 + rank]);
      rank = 2 * rank + (key > q ? 0 : 1);
    }
    ranks[i] = rank;
  }
}

namespace kernel_detail {

// 4 lanes of 32 bits in one 128-bit vector: the permute picks among the 4 keys of the vector.
struct lanes_4x32_128 {
  static constexpr int lanes = 4;
  using vec = __m128i;
  static vec load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
  static vec zero() { return _mm_setzero_si128(); }
  static vec step(vec keys, vec queries, vec rank) {
    const vec key = _mm_castps_si128(_mm_permutevar_ps(_mm_castsi128_ps(keys), rank));
    const vec greater = _mm_cmpgt_epi32(key, queries);  // -1 where key > query
    const vec odd = _mm_or_si128(_mm_slli_epi32(rank, 1), _mm_set1_epi32(1));
    return _mm_add_epi32(odd, greater);
  }
  static void store_ranks(int* dst, vec rank) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), rank);
  }
};

// 8 lanes of 32 bits in one 256-bit vector: one permute across all 8 keys.
struct lanes_8x32_256 {
  static constexpr int lanes = 8;
  using vec = __m256i;
  static vec load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
  static vec zero() { return _mm256_setzero_si256(); }
  static vec step(vec keys, vec queries, vec rank) {
    const vec key = _mm256_permutevar8x32_epi32(keys, rank);
    const vec greater = _mm256_cmpgt_epi32(key, queries);
    const vec odd = _mm256_or_si256(_mm256_slli_epi32(rank, 1), _mm256_set1_epi32(1));
    return _mm256_add_epi32(odd, greater);
  }
  static void store_ranks(int* dst, vec rank) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), rank);
  }
};

// 4 lanes of 64 bits in one 256-bit vector. There is no 64-bit variable permute across lanes in
// AVX2, so each rank r becomes the pair of 32-bit indices (2r, 2r + 1) for a 32-bit permute.
struct lanes_4x64_256 {
  static constexpr int lanes = 4;
  using vec = __m256i;
  static vec load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
  static vec zero() { return _mm256_setzero_si256(); }
  static vec step(vec keys, vec queries, vec rank) {
    const vec low = _mm256_slli_epi64(rank, 1);  // 2r in the low half
    const vec high = _mm256_slli_epi64(_mm256_or_si256(low, _mm256_set1_epi64x(1)), 32);
    const vec key = _mm256_permutevar8x32_epi32(keys, _mm256_or_si256(low, high));
    const vec greater = _mm256_cmpgt_epi64(key, queries);
    const vec odd = _mm256_or_si256(low, _mm256_set1_epi64x(1));
    return _mm256_add_epi64(odd, greater);
  }
  // The ranks are small, so their low halves are the 32-bit ranks.
  static void store_ranks(int* dst, vec rank) {
    const vec packed = _mm256_permutevar8x32_epi32(rank, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(packed));
  }
};

template <class Lanes, int Depth, class K>
void rank_node(const K* node_keys, const K* queries, int count, int* ranks) {
  static_assert(sizeof(K) * Lanes::lanes == sizeof(typename Lanes::vec));
  static_assert((1 << (Depth - 1)) <= Lanes::lanes, "a binary level must fit one vector");
  typename Lanes::vec keys[Depth];
  for (int l = 0; l < Depth; ++l) keys[l] = Lanes::load(node_keys + (1 << l) - 1);

  int g = 0;
  for (; g + Lanes::lanes <= count; g += Lanes::lanes) {
    const auto q = Lanes::load(queries + g);
    auto rank = Lanes::zero();
    for (int l = 0; l < Depth; ++l) rank = Lanes::step(keys[l], q, rank);
    Lanes::store_ranks(ranks + g, rank);
  }
  if (g < count) {  // partial group: padded copy in, only the meaningful ranks out
    const int rest = count - g;
    K padded[Lanes::lanes] = {};
    int out[Lanes::lanes];
    for (int i = 0; i < rest; ++i) padded[i] = queries[g + i];
    const auto q = Lanes::load(padded);
    auto rank = Lanes::zero();
    for (int l = 0; l < Depth; ++l) rank = Lanes::step(keys[l], q, rank);
    Lanes::store_ranks(out, rank);
    for (int i = 0; i < rest; ++i) ranks[g + i] = out[i];
  }
}

template <class Lanes, class K>
void rank_dispatch(const K* node_keys, int depth, const K* queries, int count, int* ranks) {
  switch (depth) {
    case 1:
      return rank_node<Lanes, 1>(node_keys, queries, count, ranks);
    case 2:
      return rank_node<Lanes, 2>(node_keys, queries, count, ranks);
    case 3:
      return rank_node<Lanes, 3>(node_keys, queries, count, ranks);
    default:
      if constexpr (Lanes::lanes >= 8) return rank_node<Lanes, 4>(node_keys, queries, count, ranks);
  }
}

}  // namespace kernel_detail

// The four lane configurations. depth is the node's binary levels: at most 3 with 4 lanes,
// at most 4 with 8 lanes.
inline void rank_4x_int_128(const int* node_keys, int depth, const int* queries, int count,
                            int* ranks) {
  kernel_detail::rank_dispatch<kernel_detail::lanes_4x32_128>(node_keys, depth, queries, count,
                                                              ranks);
}

inline void rank_8x_int_256(const int* node_keys, int depth, const int* queries, int count,
                            int* ranks) {
  kernel_detail::rank_dispatch<kernel_detail::lanes_8x32_256>(node_keys, depth, queries, count,
                                                              ranks);
}

inline void rank_4x_double_256(const double* node_keys, int depth, const double* queries, int count,
                               int* ranks) {
  kernel_detail::rank_dispatch<kernel_detail::lanes_4x64_256>(node_keys, depth, queries, count,
                                                              ranks);
}

// Floats go through the 32-bit integer compare of their bit patterns.
inline void rank_4x_float_128(const float* node_keys, int depth, const float* queries, int count,
                              int* ranks) {
  kernel_detail::rank_dispatch<kernel_detail::lanes_4x32_128>(node_keys, depth, queries, count,
                                                              ranks);
}

// A lane configuration as a type, so that a layout's constants can name its kernel.
template <class K, int Lanes, void (*Rank)(const K*, int, const K*, int, int*)>
struct kernel {
  using key_type = K;
  static constexpr int lanes = Lanes;
  static void rank(const K* node_keys, int depth, const K* queries, int count, int* ranks) {
    Rank(node_keys, depth, queries, count, ranks);
  }
};

using kernel_4x_int_128 = kernel<int, 4, rank_4x_int_128>;
using kernel_8x_int_256 = kernel<int, 8, rank_8x_int_256>;
using kernel_4x_double_256 = kernel<double, 4, rank_4x_double_256>;
using kernel_4x_float_128 = kernel<float, 4, rank_4x_float_128>;

}  // namespace vbp
