// Node kernels of the static B+ tree: one query against one node of one 64-byte line of stored
// keys, giving the node's rank (how many of its keys are <= the query). One kernel per lane
// configuration, each with the scalar reference the tests compare it against; node_traits<K>
// picks the pair for a key type.
//
// Integer keys: the tree stores each key k as k - 1 (the lowest value stays itself) and pads with
// the highest value, so "stored < q" means "k <= q" and padding never counts, not even for the
// highest q. The lowest value is only ever the very first key, whose miscount the search's clamp
// to position 0 absorbs.
//
// Floating-point keys are stored as they are and compared with the ordered "<=" of the vector
// unit, padding being NaN: a NaN key is <= nothing, so padding never counts, not even for
// q = +infinity, and -0 and +0 compare equal as the scalar reference has them. A NaN query is <=
// nothing either: it ranks 0 everywhere and so takes the smallest key's value. Measured in
// peers_bench against an order-preserving map of each float to an int (with -0 made +0) through
// the int kernel: the compare is faster while the tree is in cache (4.8 against 5.4 ns per query
// at 10^3 keys, 10.0 against 13.5 at 10^6) and level at 10^7 (14.3 against 15.4), where the
// misses dominate.
#pragma once

#include <immintrin.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace peers::sbt {

// 32-bit ints, 16 to a node: 2 x 8 lanes.
inline unsigned node_rank_i32x16(const std::int32_t* node, std::int32_t q) {
  const __m256i b = _mm256_set1_epi32(q);
  const __m256i lo = _mm256_load_si256(reinterpret_cast<const __m256i*>(node));
  const __m256i hi = _mm256_load_si256(reinterpret_cast<const __m256i*>(node + 8));
  // The saturating pack keeps every all-ones lane all-ones: each key then owns two mask bits.
  const __m256i below = _mm256_packs_epi32(_mm256_cmpgt_epi32(b, lo), _mm256_cmpgt_epi32(b, hi));
  const auto mask = static_cast<unsigned>(_mm256_movemask_epi8(below));
  return static_cast<unsigned>(std::popcount(mask)) / 2;
}

// 64-bit ints, 8 to a node: 2 x 4 lanes.
inline unsigned node_rank_i64x8(const std::int64_t* node, std::int64_t q) {
  const __m256i b = _mm256_set1_epi64x(q);
  const __m256i lo = _mm256_load_si256(reinterpret_cast<const __m256i*>(node));
  const __m256i hi = _mm256_load_si256(reinterpret_cast<const __m256i*>(node + 4));
  const auto m_lo =
      static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(b, lo))));
  const auto m_hi =
      static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(b, hi))));
  return static_cast<unsigned>(std::popcount(m_lo | (m_hi << 4)));
}

// floats, 16 to a node: 2 x 8 lanes.
inline unsigned node_rank_f32x16(const float* node, float q) {
  const __m256 b = _mm256_set1_ps(q);
  const __m256 lo = _mm256_load_ps(node);
  const __m256 hi = _mm256_load_ps(node + 8);
  const auto m_lo = static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(lo, b, _CMP_LE_OQ)));
  const auto m_hi = static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(hi, b, _CMP_LE_OQ)));
  return static_cast<unsigned>(std::popcount(m_lo | (m_hi << 8)));
}

// doubles, 8 to a node: 2 x 4 lanes.
inline unsigned node_rank_f64x8(const double* node, double q) {
  const __m256d b = _mm256_set1_pd(q);
  const __m256d lo = _mm256_load_pd(node);
  const __m256d hi = _mm256_load_pd(node + 4);
  const auto m_lo = static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(lo, b, _CMP_LE_OQ)));
  const auto m_hi = static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(hi, b, _CMP_LE_OQ)));
  return static_cast<unsigned>(std::popcount(m_lo | (m_hi << 4)));
}

// Scalar references of the kernels above: the same count, one key at a time.
template <class K>
unsigned node_rank_scalar(const K* node, K q) {
  constexpr int keys = 64 / sizeof(K);
  unsigned rank = 0;
  for (int i = 0; i < keys; ++i) {
    if constexpr (std::is_integral_v<K>) {
      rank += node[i] < q ? 1 : 0;
    } else {
      rank += node[i] <= q ? 1 : 0;
    }
  }
  return rank;
}

// What the tree needs of a key type: keys per node, how a key is stored, the padding, and the
// node kernel.
template <class K>
struct node_traits;

template <class K>
requires std::is_integral_v<K>
struct integer_node_traits {
  static constexpr int node_keys = 64 / sizeof(K);
  static constexpr K pad_key = std::numeric_limits<K>::max();
  static constexpr K stored_key(K key) {
    return key == std::numeric_limits<K>::lowest() ? key : static_cast<K>(key - 1);
  }
};

template <class K>
requires std::is_floating_point_v<K>
struct float_node_traits {
  static constexpr int node_keys = 64 / sizeof(K);
  static constexpr K pad_key = std::numeric_limits<K>::quiet_NaN();
  static constexpr K stored_key(K key) { return key; }
};

template <>
struct node_traits<std::int32_t> : integer_node_traits<std::int32_t> {
  static unsigned rank(const std::int32_t* node, std::int32_t q) {
    return node_rank_i32x16(node, q);
  }
};
template <>
struct node_traits<std::int64_t> : integer_node_traits<std::int64_t> {
  static unsigned rank(const std::int64_t* node, std::int64_t q) {
    return node_rank_i64x8(node, q);
  }
};
template <>
struct node_traits<float> : float_node_traits<float> {
  static unsigned rank(const float* node, float q) { return node_rank_f32x16(node, q); }
};
template <>
struct node_traits<double> : float_node_traits<double> {
  static unsigned rank(const double* node, double q) { return node_rank_f64x8(node, q); }
};

}  // namespace peers::sbt
