// Our static SIMD B+ tree over int keys.
//
// Pointer-free: node j of a level has its children at 17j .. 17j + 16 of the level below, and
// the inner levels lie top-down in one array, root first. The leaf level is the sorted key array
// cut into blocks of 16; each inner node holds, for its children 1 .. 16, the smallest key below
// that child (a copy), so a node's rank (how many of its keys are <= q) is the child to descend
// to and, in a leaf, the position after the answer. Every node is one 64-byte line compared by
// one AVX2 kernel (static_btree_kernels.hpp). A leaf block carries its 16 values right after its
// keys, so the last step costs one more line from the same page, not a second random access.
//
// A search runs its queries in groups that descend side by side, one level at a time, and
// prefetches each query's next node as soon as it is known. A level pass over the group takes
// longer than a memory access, so the next pass finds its nodes in cache and the misses of the
// whole group overlap instead of following one another.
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
  static constexpr const char* layout_name = "static B+ tree";
  // Queries that descend side by side: enough that one level pass outlasts a memory access.
  static constexpr int group = 256;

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
    // Level h counted from the root (the leaves are level inner_levels_) has height
    // inner_levels_ - h.
    std::size_t total = 0;
    for (int h = 0; h < inner_levels_; ++h) {
      start_[h] = total;
      total += count[inner_levels_ - h];
    }
    for (int h = 1; h <= inner_levels_; ++h) {
      const std::size_t bytes =
          h == inner_levels_ ? sizeof(leaf_block) : sbt::node_keys * sizeof(K);
      prefetch_[h] = count[inner_levels_ - h] * bytes >= prefetch_from_bytes;
    }

    // Child c at height t - 1 holds the keys from position c * span on, span = 16 * 17^(t - 1).
    inner_ = memory::layout_array<std::int32_t>::uninitialized(total * node_keys);
    std::size_t span = node_keys;
    for (int t = 1; t <= inner_levels_; ++t, span *= fanout) {
      std::int32_t* level = inner_.data() + start_[inner_levels_ - t] * node_keys;
      for (std::size_t j = 0; j < count[t]; ++j) {
        for (int s = 0; s < node_keys; ++s) {
          const std::size_t first = (j * fanout + static_cast<std::size_t>(s) + 1) * span;
          level[j * node_keys + static_cast<std::size_t>(s)] =
              first < n ? sbt::stored_key(keys[first]) : sbt::pad_key;
        }
      }
    }

    leaves_ = memory::layout_array<leaf_block>::uninitialized(count[0]);
    for (std::size_t b = 0; b < count[0]; ++b) {
      leaf_block& block = leaves_[b];
      for (int s = 0; s < node_keys; ++s) {
        const std::size_t i = b * node_keys + static_cast<std::size_t>(s);
        block.keys[s] = i < n ? sbt::stored_key(keys[i]) : sbt::pad_key;
        block.values[s] = i < n ? values[i] : V{};
      }
    }
  }

  // out[i]: the value of the largest key <= queries[i], or the smallest key's value below them all.
  void search(std::span<const K> queries, V* out) const {
    const std::size_t n = queries.size();
    std::size_t i = 0;
    for (; i + group <= n; i += group) descend(queries.data() + i, out + i, group);
    if (i < n) descend(queries.data() + i, out + i, n - i);
  }

  std::size_t memory_bytes() const { return inner_.bytes() + leaves_.bytes(); }

 private:
  static constexpr int max_levels = 16;  // 17^15 leaves: beyond any key count
  // Levels smaller than this stay in cache, and their prefetches would only cost instructions.
  static constexpr std::size_t prefetch_from_bytes = std::size_t{256} << 10;

  struct alignas(64) leaf_block {
    std::int32_t keys[sbt::node_keys];
    V values[sbt::node_keys];
  };

  // Answers count <= group queries. The group loops are unrolled twice: the loop overhead is a
  // fair share of a node step.
  [[gnu::always_inline]] inline void descend(const K* q, V* out, std::size_t count) const {
    constexpr std::size_t line = 64;
    const char* inner = reinterpret_cast<const char*>(inner_.data());
    // Byte offset of each query's node within its level: child r of the node at offset o is at
    // 17 o + 64 r on the next level (17 o + r sizeof(leaf_block) among the leaves, o / 64 being
    // the node number).
    std::size_t at[group];
    for (std::size_t g = 0; g < count; ++g) at[g] = 0;
    for (int h = 0; h + 1 < inner_levels_; ++h) {
      const char* level = inner + start_[h] * line;
      const char* next = inner + start_[h + 1] * line;
      if (prefetch_[h + 1]) {
#pragma GCC unroll 2
        for (std::size_t g = 0; g < count; ++g) {
          at[g] = at[g] * sbt::fanout + line * rank(level + at[g], q[g]);
          prefetch_line(next + at[g]);
        }
      } else {
#pragma GCC unroll 2
        for (std::size_t g = 0; g < count; ++g) {
          at[g] = at[g] * sbt::fanout + line * rank(level + at[g], q[g]);
        }
      }
    }
    // Into the leaves, whose blocks are sizeof(leaf_block) bytes apart instead of one line.
    const char* leaves = reinterpret_cast<const char*>(leaves_.data());
    if (inner_levels_ > 0) {
      const char* level = inner + start_[inner_levels_ - 1] * line;
      const bool fetch = prefetch_[inner_levels_];
      constexpr std::size_t block = sizeof(leaf_block);
#pragma GCC unroll 2
      for (std::size_t g = 0; g < count; ++g) {
        at[g] = at[g] * (sbt::fanout * block / line) + block * rank(level + at[g], q[g]);
        if (fetch) prefetch_block(leaves + at[g]);
      }
    }
#pragma GCC unroll 2
    for (std::size_t g = 0; g < count; ++g) {
      const leaf_block& block = *reinterpret_cast<const leaf_block*>(leaves + at[g]);
      const unsigned r = sbt::node_rank(block.keys, sbt::broadcast(q[g]));
      // Rank 0 happens only in the first block (below every key, or the lowest int): value 0.
      out[g] = block.values[r - (r != 0 ? 1 : 0)];
    }
  }

  static unsigned rank(const char* node, K q) {
    return sbt::node_rank(reinterpret_cast<const std::int32_t*>(node), sbt::broadcast(q));
  }

  // A prefetch into the second-level cache (prefetcht2, which on the AMD cores we measure on
  // stops there). A prefetch into the first level holds one of its few miss buffers until the
  // line arrives, which caps the misses in flight far below what a group issues; the second
  // level tracks many more. Measured: about twice as fast from 10^6 keys up. The line waits
  // there for the next pass, a second-level hit away.
  static void prefetch_line(const char* p) { __builtin_prefetch(p, 0, 1); }

  static void prefetch_block(const char* p) {
    for (std::size_t b = 0; b < sizeof(leaf_block); b += 64) prefetch_line(p + b);
  }

  int inner_levels_ = 0;
  std::array<std::size_t, max_levels> start_{};  // first node of each inner level, root first
  std::array<bool, max_levels> prefetch_{};      // whether level h is large enough to prefetch
  memory::layout_array<std::int32_t> inner_;
  memory::layout_array<leaf_block> leaves_;
};

}  // namespace peers
