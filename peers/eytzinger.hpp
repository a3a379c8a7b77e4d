// Keys in breadth-first (Eytzinger) order: node k at 1-based position k, its children at 2k and
// 2k + 1. The descent has no data-dependent branch; a query's loads do not decide what the next
// query loads, so the processor overlaps the misses of consecutive queries.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "memory/layout_array.hpp"

namespace peers {

template <class K, class V>
class eytzinger {
 public:
  // keys sorted ascending and distinct, at least one; values[i] belongs to keys[i].
  void build(std::span<const K> keys, std::span<const V> values) {
    n_ = keys.size();
    keys_ = memory::layout_array<K>::uninitialized(n_ + 1);
    values_ = memory::layout_array<V>::uninitialized(n_ + 1);
    // Position 0 is the answer of a query below every key; its key is read (and ignored) by the
    // last, partial level.
    keys_[0] = keys[0];
    values_[0] = values[0];
    std::size_t next = 0;
    fill(1, keys, values, next);
    levels_ = std::bit_width(n_);
    full_levels_ = std::bit_width(n_ + 1) - 1;
  }

  // out[i]: the value of the largest key <= queries[i], or the smallest key's value below them all.
  void search(std::span<const K> queries, V* out) const {
    const K* keys = keys_.data();
    const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(keys);
    const bool partial = full_levels_ < levels_;
    for (std::size_t i = 0; i < queries.size(); ++i) {
      const K q = queries[i];
      std::size_t k = 1;
      for (int l = 0; l < full_levels_; ++l) {
        // The line of k's descendants prefetch_levels below. Past the array end it is only a
        // hint, so the address is formed as an integer.
        __builtin_prefetch(reinterpret_cast<const void*>(base + k * line_keys * sizeof(K)));
        k = 2 * k + (keys[k] <= q ? 1 : 0);
      }
      if (partial) {
        // Only some nodes have children on the last level; the others keep their position.
        const bool exists = k <= n_;
        const std::size_t child = 2 * k + (keys[exists ? k : 0] <= q ? 1 : 0);
        k = exists ? child : k;
      }
      // The path's bits after the leading 1 are the turns, 1 = right (key <= q). The answer is
      // the last node where the path turned right: drop the trailing left turns and that turn.
      // No right turn leaves 0, the below-everything slot.
      k >>= std::countr_zero(k) + 1;
      out[i] = values_[k];
    }
  }

  std::size_t memory_bytes() const { return keys_.bytes() + values_.bytes(); }

 private:
  // Keys per cache line: prefetching node line_keys * k fetches all of k's descendants
  // log2(line_keys) levels down in one line (the array is line aligned and 1-based).
  static constexpr std::size_t line_keys = 64 / sizeof(K);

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
