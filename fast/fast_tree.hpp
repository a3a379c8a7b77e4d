// FAST tree: the keys of a binary search tree laid out as a perfect binary search tree of fixed
// depth 14, cut into pages so that a query touches only two of them.
//
// The top page holds the top 9 levels (511 slots); each of the 512 bottom pages holds the 5
// levels below one of its leaves (31 slots, stored with the same 511-slot stride). Inside a page
// the keys form blocks of depth 2 in breadth-first order (middle, left middle, right middle), one
// 256-bit comparison per block, followed by a row of single keys because both page depths are
// odd. Positions past the n keys are filled with the sentinel, which sorts after every key, so
// the geometry never depends on n.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>
#include <vector>

#include "fast/fast_kernels.hpp"
#include "memory/layout_array.hpp"
#include "trees/binary_tree.hpp"
#include "trees/sentinel.hpp"

namespace fast {

// Where one query ended up: the child number taken on the top page, the bottom page visited, the
// child number taken there, and the rank (keys and sentinels not greater than the query).
struct fast_descent {
  int top_child;
  int page;
  int bottom_child;
  int pos;
};

template <class N, class I, class L, class K, class V>
struct fast_tree {
  static constexpr int tree_depth = 14;
  static constexpr int top_page_depth = 9;
  static constexpr int bottom_page_depth = tree_depth - top_page_depth;
  static constexpr int page_slots = (1 << top_page_depth) - 1;  // 4088 bytes: under a 4 KiB page
  static constexpr int bottom_pages = 1 << top_page_depth;
  static constexpr int page_count = 1 + bottom_pages;
  static constexpr long layout_slots = static_cast<long>(page_count) * page_slots;
  static constexpr int capacity = (1 << tree_depth) - 1;
  static constexpr int payload_entries = capacity + 1;  // with the extra copy in front

  static_assert(top_page_depth % 2 == 1 && bottom_page_depth % 2 == 1,
                "each page ends in a row of single keys");

  memory::layout_array<K> layout;
  int page_levels = 0;
  int value_count = 0;
  memory::layout_array<V> payload;  // the smallest key's payload, then one per key
  V* values = nullptr;  // payload + 1 after the walk: values[-1] is the smallest key's payload
  int mask_to_child[256] = {};

  // Bytes of the layout's own arrays.
  std::size_t memory_bytes() const { return layout.bytes() + payload.bytes(); }

  // Fills the layout from the root of a finished binary search tree of 1 to `capacity` keys, all
  // below the sentinel. Larger trees must be refused before this call.
  void fast_transform_tree(N* root) {
    page_levels = 2;
    value_count = 0;
    std::fill(std::begin(mask_to_child), std::end(mask_to_child), 0);
    // Index: bit i set when the query is below lane i, unused lanes forced to 1. Value: how many
    // of the block's keys are not greater than the query.
    mask_to_child[0xFF] = 0;
    mask_to_child[0xFE] = 1;  // 1-key block
    mask_to_child[0xFD] = 1;  // 3-key block, lanes (middle, left, right)
    mask_to_child[0xFC] = 2;
    mask_to_child[0xF8] = 3;

    std::vector<K> sorted_keys(capacity, sentinel_key<K>());
    // Unwritten slots only ever fill masked lanes.
    layout = memory::layout_array<K>::uninitialized(static_cast<std::size_t>(layout_slots));
    payload = memory::layout_array<V>::uninitialized(payload_entries);
    values = payload.data();
    const int n = in_order_traversal(root, sorted_keys.data(), 0);
    ++values;
    // Queries at or above the sentinel, and NaN (below no key), rank past the n keys: the entries
    // they reach repeat the largest key's payload instead of being left unwritten.
    std::fill(values + n, values + capacity, values[n - 1]);

    place_page(sorted_keys.data(), 0, tree_depth, top_page_depth, layout.data());
    for (int p = 0; p < bottom_pages; ++p) {
      place_page(sorted_keys.data(), static_cast<long>(p) << bottom_page_depth, bottom_page_depth,
                 bottom_page_depth, layout.data() + static_cast<long>(page_slots) * (1 + p));
    }
  }

  int in_order_traversal(N* node, K* out, int index) {
    return ::in_order_traversal(node, out, index, values, value_count);
  }

  // The descent of one query; adds the comparisons it makes to `comparisons`.
  fast_descent locate(K q, std::int64_t& comparisons) const {
    static_assert(std::is_same_v<K, double>, "the comparison kernel has four double lanes");
    const __m256d qv = fast_kernels::broadcast_4x64(q);
    const int top_child = descend_page<top_page_depth>(layout.data(), qv, comparisons);
    const int page = 1 + top_child;
    const int bottom_child = descend_page<bottom_page_depth>(
        layout.data() + static_cast<long>(page_slots) * page, qv, comparisons);
    return {top_child, page, bottom_child, (top_child << bottom_page_depth) + bottom_child};
  }

  // Payload of the largest key not greater than q; the smallest key's payload below every key.
  V lookup(K q, std::int64_t& comparisons) const { return values[locate(q, comparisons).pos - 1]; }

  // Answers queries[0 .. count - 1] into out and returns the number of comparisons made.
  std::int64_t search_batch(const K* queries, std::size_t count, V* out) const {
    std::int64_t comparisons = 0;
    for (std::size_t i = 0; i < count; ++i) out[i] = lookup(queries[i], comparisons);
    return comparisons;
  }

  // The program's search: answers every query in order and returns the comparison count.
  std::int64_t fast_search(std::vector<K> queries, V* out) const {
    return search_batch(queries.data(), queries.size(), out);
  }

 private:
  // Writes the top `depth` levels of the perfect subtree of 2^height - 1 sorted slots starting
  // at `first` into `page`: block level j holds 4^j blocks from slot 4^j - 1 on.
  static void place_page(const K* sorted, long first, int height, int depth, K* page) {
    for (int j = 0; 2 * j < depth; ++j) {
      const long m = (1L << (height - 2 * j)) - 1;  // slots under one block of this level
      const long blocks = 1L << (2 * j);
      K* row = page + blocks - 1;
      for (long b = 0; b < blocks; ++b) {
        const K* s = sorted + first + b * (m + 1);
        if (depth - 2 * j >= 2) {
          row[3 * b] = s[(m - 1) / 2];
          row[3 * b + 1] = s[(m + 1) / 4 - 1];
          row[3 * b + 2] = s[3 * (m + 1) / 4 - 1];
        } else {
          row[b] = s[(m - 1) / 2];
        }
      }
    }
  }

  // One page: Depth / 2 three-key blocks, then the single key under the block reached. Returns
  // the child number within the page, 0 .. 2^Depth - 1. Loop counts are constants and the child
  // comes from the table, so nothing branches on the data.
  template <int Depth>
  int descend_page(const K* page, __m256d q, std::int64_t& comparisons) const {
    int b = 0;  // block number within the current block level
    int o = 0;  // blocks in the levels above
    for (int j = 0; j < Depth / 2; ++j) {
      b = 4 * b + mask_to_child[fast_kernels::less_mask_4x64(page + 3 * (o + b), q) | 0xF8];
      o += 1 << (2 * j);
      ++comparisons;
    }
    ++comparisons;
    return 2 * b + mask_to_child[fast_kernels::less_mask_4x64(page + 3 * o + b, q) | 0xFE];
  }
};

using fast_tree_double =
    fast_tree<binary_node<double>, binary_node<double>, binary_node<double>, double, double>;

}  // namespace fast
