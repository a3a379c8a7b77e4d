// The VBP layout built from a binary search tree. The tree's shape does not matter: its keys,
// taken in order, are padded with sentinels to a perfect binary tree of height H, which is cut
// into pages of page-bits binary levels. Every inner page has 2^page_bits children and every
// page covers a contiguous range of the padded key array, so a balanced and a random-split tree
// over the same records give the same layout.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>

#include "memory/fits.hpp"
#include "memory/layout_array.hpp"
#include "trees/binary_tree.hpp"
#include "trees/sentinel.hpp"
#include "vbp/vbp_tree.hpp"

namespace vbp {

// Height of the padded perfect tree over n keys: ceil(log2(n + 1)), computed exactly.
inline int padded_height(std::int64_t n) { return bit_length(static_cast<std::uint64_t>(n)); }

// Page levels for a padded tree of height h: ceil(h / page_bits).
inline int page_levels(int h, int page_bits) { return (h + page_bits - 1) / page_bits; }

// Bytes that build_from_binary_tree allocates for n >= 1 keys: the padded key array, the values
// and the page records. Every inner page has all 2^page_bits children, so the page count, and
// with it the memory, jumps at each n = 2^(k page_bits), n = 2^16 for 8 bits, 2^20 for 10, ...:
// known from n alone, before the source tree is built.
template <class Tree, class K>
std::uint64_t binary_build_bytes(std::int64_t n) {
  const int h = padded_height(n);
  std::uint64_t pages = 0;
  for (int u = 0; u < page_levels(h, Tree::page_bits); ++u) {
    pages += std::uint64_t{1} << (Tree::page_bits * u);
  }
  return ((std::uint64_t{1} << h) - 1) * sizeof(K) +
         static_cast<std::uint64_t>(n + 1) * sizeof(typename Tree::value_type) +
         pages * sizeof(typename Tree::page);
}

// Builds tree (zeroed) from the binary tree at root over n >= 1 keys. Returns the padded key
// array the pages were cut from; the search does not read it. Throws memory::too_large,
// before allocating, when the layout is larger than the machine's memory.
template <class Tree, class K>
memory::layout_array<K> build_from_binary_tree(Tree& tree, binary_node<K>* root, int n) {
  memory::require_fits(binary_build_bytes<Tree, K>(n), "the layout");
  constexpr int pb = Tree::page_bits;
  const int h = padded_height(n);
  const std::int64_t padded = (std::int64_t{1} << h) - 1;
  auto keys = memory::layout_array<K>::uninitialized(static_cast<std::size_t>(padded));
  std::fill(keys.begin(), keys.end(), sentinel_key<K>());

  tree.values = memory::layout_array<typename Tree::value_type>::uninitialized(
      static_cast<std::size_t>(n) + 1);
  tree.value_count = 0;
  tree.in_order_traversal(root, keys.data(), 0);

  tree.height = page_levels(h, pb);
  std::int64_t pages = 0, inner = 0;
  for (int u = 0; u < tree.height; ++u) {
    pages += std::int64_t{1} << (pb * u);
    if (u < tree.height - 1) inner = pages;
  }
  tree.page_count = static_cast<std::int32_t>(pages);
  tree.inner_count = static_cast<std::int32_t>(inner);
  tree.pages = memory::layout_array<typename Tree::page>::zeroed(static_cast<std::size_t>(pages));

  std::int64_t g = 0;  // page number in the layout
  for (int u = 0; u < tree.height; ++u) {
    const std::int64_t level_pages = std::int64_t{1} << (pb * u);
    const std::int64_t covered = padded >> (pb * u);  // 2^(h - pb u) - 1 keys per page
    const std::int64_t next_level = g + level_pages;
    const bool leaf = u == tree.height - 1;
    for (std::int64_t i = 0; i < level_pages; ++i, ++g) {
      const std::int64_t first = i * (covered + 1);
      auto& p = tree.pages[g];
      p.key_count =
          tree.transform_page_block(1 << pb, p.simd_keys, static_cast<int>(g), 0, keys.data(),
                                    static_cast<int>(first), static_cast<int>(first + covered - 1));
      p.is_leaf = leaf;
      // Leaf: one more than the in-order position of the page's first key.
      p.child_base = static_cast<std::int32_t>(leaf ? first + 1 : next_level + (i << pb));
    }
  }
  return keys;
}

}  // namespace vbp
