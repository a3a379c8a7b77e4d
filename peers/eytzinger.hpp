// Keys in breadth-first (Eytzinger) order: node k at 1-based position k, its children at 2k and
// 2k + 1. The descent has no data-dependent branch. Each step prefetches the line that holds
// all of the node's descendants four levels down (16 keys of 4 bytes from position 16k on, a
// whole line since the array is line aligned), and a few queries descend side by side so that
// their misses overlap: one query alone waits for every miss below the cached top levels.
#pragma once

#include <bit>
#include <cstddef>
#include <span>

#include "memory/layout_array.hpp"

namespace peers {

template <class K, class V>
class eytzinger {
 public:
  static constexpr const char* layout_name = "Eytzinger";
  // Queries that descend side by side.
  static constexpr int group = 8;

  // keys sorted ascending and distinct, at least one; values[i] belongs to keys[i].
  void build(std::span<const K> keys, std::span<const V> values) {
    n_ = keys.size();
    keys_ = memory::layout_array<K>::uninitialized(n_ + 1);
    values_ = memory::layout_array<V>::uninitialized(n_ + 1);
    // Position 0 answers a query below every key; its key is read (and ignored) by the last,
    // partial level.
    keys_[0] = keys[0];
    values_[0] = values[0];
    std::size_t next = 0;
    fill(1, keys, values, next);
    levels_ = std::bit_width(n_);
    full_levels_ = std::bit_width(n_ + 1) - 1;
  }

  // out[i]: the value of the largest key <= queries[i], or the smallest key's value below them all.
  void search(std::span<const K> queries, V* out) const {
    const std::size_t n = queries.size();
    const K* q = queries.data();
    std::size_t i = 0;
    for (; i + group <= n; i += group) {
      std::size_t k[group];
      for (int g = 0; g < group; ++g) k[g] = 1;
      for (int l = 0; l < full_levels_; ++l) {
        for (int g = 0; g < group; ++g) k[g] = step(k[g], q[i + g], l);
      }
      for (int g = 0; g < group; ++g) out[i + g] = answer(k[g], q[i + g]);
    }
    for (; i < n; ++i) {
      std::size_t k = 1;
      for (int l = 0; l < full_levels_; ++l) k = step(k, q[i], l);
      out[i] = answer(k, q[i]);
    }
  }

  std::size_t memory_bytes() const { return keys_.bytes() + values_.bytes(); }

 private:
  // Keys per cache line, and so the levels between a node and the line it prefetches.
  static constexpr std::size_t line_keys = 64 / sizeof(K);
  static constexpr int prefetch_levels = std::bit_width(line_keys) - 1;

  // One level down from node k, prefetching the line of its descendants prefetch_levels below
  // while that line still lies on a full level (a line of the partial last level may lie past
  // the array end, where a prefetch costs a page walk for nothing).
  std::size_t step(std::size_t k, K q, int level) const {
    if (level + prefetch_levels < full_levels_) __builtin_prefetch(keys_.data() + k * line_keys);
    return 2 * k + (keys_[k] <= q ? 1 : 0);
  }

  // The value for the path that ends at k on the last full level.
  V answer(std::size_t k, K q) const {
    if (full_levels_ < levels_) {
      // Only some nodes have children on the partial last level; the others keep their
      // position. Arithmetic rather than a branch, which would mispredict.
      const std::size_t exists = k <= n_ ? 1 : 0;
      const std::size_t right = keys_[k & (0 - exists)] <= q ? 1 : 0;
      k = (k << exists) | (right & exists);
    }
    // The path's bits after the leading 1 are the turns, 1 = right (key <= q). The answer is the
    // last node where the path turned right: drop the trailing left turns and that turn. No
    // right turn leaves 0, the below-everything slot.
    k >>= std::countr_zero(k) + 1;
    return values_[k];
  }

  // In-order walk of the implicit tree hands out the sorted keys.
  void fill(std::size_t k, std::span<const K> keys, std::span<const V> values, std::size_t& next) {
    if (k > n_) return;
    fill(2 * k, keys, values, next);
    keys_[k] = keys[next];
    values_[k] = values[next];
    ++next;
    fill(2 * k + 1, keys, values, next);
  }

  std::size_t n_ = 0;
  int levels_ = 0;       // levels of the tree, the last one possibly partial
  int full_levels_ = 0;  // complete levels
  memory::layout_array<K> keys_;
  memory::layout_array<V> values_;
};

}  // namespace peers
