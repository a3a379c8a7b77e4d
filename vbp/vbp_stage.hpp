// The VBP layout as a stage of the driver, over the B+ tree map or a binary search tree.
#pragma once

#include <cstdint>
#include <span>

#include "harness/command_line.hpp"
#include "harness/report.hpp"
#include "harness/sources.hpp"
#include "harness/stage.hpp"
#include "vbp/vbp_binary_build.hpp"
#include "vbp/vbp_config.hpp"
#include "vbp/vbp_tree.hpp"

namespace vbp {

// The B+ tree map's embedded layout members: a VBP layout with constants C, no seg layout.
template <class C>
struct btree_layouts {
  template <class N, class I, class L, class K, class V>
  using vbp = vbp_tree<N, I, L, K, V, C>;
  template <class N, class I, class L, class K, class V>
  using seg = no_layout;
};

// Mean keys per page, summed exactly. Wherever a float sum of the counts was exact (every total
// below 2^24, so every tree up to 10^6 keys and far beyond) this is the same float as that sum
// divided in float: rounding the quotient through double first is harmless for a division.
inline float mean_key_count(std::int64_t total_keys, std::int64_t pages) {
  return static_cast<float>(static_cast<double>(total_keys) / static_cast<double>(pages));
}

// What both stages share: pairs grouped by leaf page, whole batches answered.
template <class K, class Tree>
struct stage_base : harness::pair_per_query<K, result_pair<K, K>, Tree> {
  static constexpr int threads = Tree::config::team_threads;
  static constexpr int batch = Tree::config::answer_batch;
  static constexpr const char* kind = "layout";
  static constexpr const char* layout_name = "VBP";
  static constexpr long capacity = harness::max_value_cnt;
  static constexpr bool needs_keys = true;  // the build reads a root
};

// Over the B+ tree map: the layout is the tree's own vbp_layout member.
template <class C>
struct btree_stage
    : stage_base<int, vbp_tree<typename btree_nodes<int, int>::node,
                               typename btree_nodes<int, int>::inner_node,
                               typename btree_nodes<int, int>::leaf_node, int, int, C>> {
  using source_type = harness::btree_map_source<int, btree_layouts<C>>;
  using result_type = result_pair<int, int>;

  void build(source_type& source, const harness::run_params&) {
    source.tree.vbp_layout.vbp_transform_tree(source.tree.root);
  }
  std::int64_t search(source_type& source, std::span<const int> queries, result_type* results) {
    return source.tree.vbp_layout.vbp_search(queries, results);
  }
  std::size_t memory_bytes(const source_type& source) const {
    return source.tree.vbp_layout.memory_bytes();
  }
  // Branching factor, height and mean keys per page, the mean summed exactly.
  harness::layout_statistics statistics(const source_type& source) const {
    const auto& t = source.tree.vbp_layout;
    return {1 << C::page_bits, t.height, mean_key_count(t.total_key_count(), t.page_count)};
  }
};

// Over a binary search tree with split rule Rule: the layout is the stage's own.
template <class C, class Rule>
struct binary_stage
    : stage_base<typename C::key_type,
                 vbp_tree<binary_node<typename C::key_type>, binary_node<typename C::key_type>,
                          binary_node<typename C::key_type>, typename C::key_type,
                          typename C::key_type, C>> {
  using key_type = typename C::key_type;
  using source_type = harness::binary_tree_source<key_type, Rule>;
  using tree_type = vbp_tree<binary_node<key_type>, binary_node<key_type>, binary_node<key_type>,
                             key_type, key_type, C>;
  using result_type = result_pair<key_type, key_type>;

  tree_type layout{};

  // The layout's size follows from value_cnt alone: the driver refuses one that cannot fit
  // before the source tree is built.
  static std::uint64_t layout_bytes_for(int value_cnt) {
    return binary_build_bytes<tree_type, key_type>(value_cnt);
  }

  void build(source_type& source, const harness::run_params& p) {
    build_from_binary_tree(layout, source.root(), p.value_cnt);
  }
  std::int64_t search(source_type&, std::span<const key_type> queries, result_type* results) {
    return layout.vbp_search(queries, results);
  }
  std::size_t memory_bytes(const source_type&) const { return layout.memory_bytes(); }
};

}  // namespace vbp
