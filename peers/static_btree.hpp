// Our static SIMD B+ tree over int keys.
//
// Pointer-free: node j of a level has its children at 17j .. 17j + 16 of the level below, and
// the levels lie top-down in one array, root first. The leaf level is the sorted key array cut
// into 16-key nodes; each inner node holds, for its children 1 .. 16, the smallest key below
// that child (a copy), so a node's rank (how many keys <= q) is the child to descend to and, in
// a leaf, the position after the answer. Every node is one 64-byte line compared by one AVX2
// kernel (static_btree_kernels.hpp); values lie in key order, so the answer is one load.
//
// A search runs its queries in groups that descend side by side, one level at a time, and
// prefetches each query's next node (and, above the leaves, its value line) as soon as it is
// known, so the misses of the whole group overlap instead of following one another.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "memory/layout_array.hpp"
#include "peers/static_btree_kernels.hpp"

namespace peers {

template <class K, class V>
class static_btree {
  static_assert(std::is_same_v<K, std::int32_t>, "the node kernel compares 32-bit int keys");

 public:
  // Queries that descend side by side.
  static constexpr int group = 16;

  // keys sorted ascending and distinct, at least one; values[i] belongs to keys[i].
  void build(std::span<const K> keys, std::span<const V> values) {
    using sbt::fanout;
    using sbt::node_keys;
    const std::size_t n = keys.size();
    // Node counts from the leaves up to the single root.
    std::array<std::size_t, max_levels> count{};
    count[0] = (n + node_keys - 1) / node_keys;
    int levels = 1;
    while (count[levels - 1] > 1) {
      count[levels] = (count[levels - 1] + fanout - 1) / fanout;
      ++levels;
    }
    inner_levels_ = levels - 1;
    // Top-down offsets: level h (0 = root) is height inner_levels_ - h.
    std::size_t total = 0;
    for (int h = 0; h < levels; ++h) {
      start_[h] = total;
      total += count[inner_levels_ - h];
    }
    nodes_ = memory::layout_array<std::int32_t>::uninitialized(total * node_keys);

    std::int32_t* leaf = node(inner_levels_);
    const std::size_t leaf_slots = count[0] * node_keys;
    for (std::size_t i = 0; i < n; ++i) leaf[i] = sbt::stored_key(keys[i]);
    std::fill(leaf + n, leaf + leaf_slots, sbt::pad_key);

    // Child c at height t - 1 holds the keys from position c * span on, span = 16 * 17^(t - 1).
    std::size_t span = node_keys;
    for (int t = 1; t <= inner_levels_; ++t, span *= fanout) {
      std::int32_t* level = node(inner_levels_ - t);
      for (std::size_t j = 0; j < count[t]; ++j) {
        for (int s = 0; s < node_keys; ++s) {
          const std::size_t first = (j * fanout + static_cast<std::size_t>(s) + 1) * span;
          level[j * node_keys + static_cast<std::size_t>(s)] =
              first < n ? sbt::stored_key(keys[first]) : sbt::pad_key;
        }
      }
    }

    values_ = memory::layout_array<V>::uninitialized(n);
    std::copy(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n), values_.begin());
  }

  // out[i]: the value of the largest key <= queries[i], or the smallest key's value below them all.
  void search(std::span<const K> queries, V* out) const {
    const std::size_t n = queries.size();
    std::size_t i = 0;
    for (; i + group <= n; i += group) descend(queries.data() + i, out + i);
    if (i < n) {
      // The last, short group runs as a full one padded with its own last query.
      K q[group];
      V o[group];
      const std::size_t rest = n - i;
      for (std::size_t g = 0; g < group; ++g) q[g] = queries[i + std::min(g, rest - 1)];
      descend(q, o);
      std::copy(o, o + rest, out + i);
    }
  }

  std::size_t memory_bytes() const { return nodes_.bytes() + values_.bytes(); }

 private:
  static constexpr int max_levels = 16;  // 17^15 leaves: beyond any key count

  std::int32_t* node(int level) { return nodes_.data() + start_[level] * sbt::node_keys; }
  const std::int32_t* node(int level) const {
    return nodes_.data() + start_[level] * sbt::node_keys;
  }

  void descend(const K* q, V* out) const {
    std::uint32_t idx[group];
    for (int g = 0; g < group; ++g) idx[g] = 0;
    for (int h = 0; h < inner_levels_; ++h) {
      const std::int32_t* level = node(h);
      const std::int32_t* next = node(h + 1);
      const bool last = h + 1 == inner_levels_;
      for (int g = 0; g < group; ++g) {
        const unsigned r = sbt::node_rank(level + std::size_t{idx[g]} * sbt::node_keys,
                                          sbt::broadcast(q[g]));
        idx[g] = idx[g] * sbt::fanout + r;
        __builtin_prefetch(next + std::size_t{idx[g]} * sbt::node_keys);
        if (last) __builtin_prefetch(values_.data() + std::size_t{idx[g]} * sbt::node_keys);
      }
    }
    const std::int32_t* leaf = node(inner_levels_);
    for (int g = 0; g < group; ++g) {
      const unsigned r =
          sbt::node_rank(leaf + std::size_t{idx[g]} * sbt::node_keys, sbt::broadcast(q[g]));
      // Rank 0 only happens in the first leaf (below every key, or the lowest int): position 0.
      const std::int64_t pos = std::int64_t{idx[g]} * sbt::node_keys + r - 1;
      out[g] = values_[static_cast<std::size_t>(std::max<std::int64_t>(pos, 0))];
    }
  }

  int inner_levels_ = 0;
  std::array<std::size_t, max_levels> start_{};  // first node of each level, root first
  memory::layout_array<std::int32_t> nodes_;
  memory::layout_array<V> values_;
};

}  // namespace peers
