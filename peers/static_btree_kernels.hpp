// Node kernels of the static B+ tree: one query against one node of 16 stored keys.
//
// The tree stores each int key k as k - 1 (the lowest int stays itself) and pads with INT_MAX,
// so "stored < q" means "k <= q" and padding never counts, not even for q = INT_MAX. The lowest
// int is only ever the very first key, whose miscount the search's clamp to position 0 absorbs.
#pragma once

#include <immintrin.h>

#include <bit>
#include <cstdint>
#include <limits>

namespace peers::sbt {

inline constexpr int node_keys = 16;  // one 64-byte line of 4-byte keys
inline constexpr int fanout = node_keys + 1;
inline constexpr std::int32_t pad_key = std::numeric_limits<std::int32_t>::max();

constexpr std::int32_t stored_key(std::int32_t key) {
  return key == std::numeric_limits<std::int32_t>::min() ? key : key - 1;
}

inline __m256i broadcast(std::int32_t q) { return _mm256_set1_epi32(q); }

// How many of the node's stored keys are below q. node is 64-byte aligned.
inline unsigned node_rank(const std::int32_t* node, __m256i q) {
  const __m256i lo = _mm256_load_si256(reinterpret_cast<const __m256i*>(node));
  const __m256i hi = _mm256_load_si256(reinterpret_cast<const __m256i*>(node + 8));
  // The saturating pack keeps every all-ones lane all-ones: each key then owns two mask bits.
  const __m256i below = _mm256_packs_epi32(_mm256_cmpgt_epi32(q, lo), _mm256_cmpgt_epi32(q, hi));
  const auto mask = static_cast<unsigned>(_mm256_movemask_epi8(below));
  return static_cast<unsigned>(std::popcount(mask)) / 2;
}

// Scalar reference of node_rank that the tests compare the vector kernel against.
inline unsigned node_rank_scalar(const std::int32_t* node, std::int32_t q) {
  unsigned rank = 0;
  for (int i = 0; i < node_keys; ++i) rank += node[i] < q ? 1 : 0;
  return rank;
}

}  // namespace peers::sbt
