// The driver's layout stage for the seg tree, over either B+ tree.
//
// Over the B+ tree map the layout is the tree's own `seg_layout` member (seg_layouts chooses its
// type); over the classic B+ tree it is an object of the stage.
#pragma once

#include <cstdint>
#include <vector>

#include "harness/command_line.hpp"
#include "harness/driver.hpp"
#include "harness/report.hpp"
#include "harness/sources.hpp"
#include "seg/seg_tree.hpp"

// Layout member types of a B+ tree map that carries a seg tree.
struct seg_layouts {
  template <class N, class I, class L, class K, class V>
  using vbp = no_layout;
  template <class N, class I, class L, class K, class V>
  using seg = seg_tree<N, I, L, K, V>;
};

namespace seg_detail {

// Where the stage finds its layout.
template <class Source>
struct layout_home;

template <class K>
struct layout_home<harness::classic_bptree_source<K>> {
  seg_tree<node<K>, node<K>, node<K>, K, K> own;
  auto& layout(harness::classic_bptree_source<K>&) { return own; }
};

template <class K>
struct layout_home<harness::btree_map_source<K, seg_layouts>> {
  auto& layout(harness::btree_map_source<K, seg_layouts>& source) { return source.tree.seg_layout; }
};

}  // namespace seg_detail

// count_comparisons: the search counts its vector comparisons and prints the count (the count
// report); otherwise the driver times the search.
template <class Source, bool count_comparisons>
struct seg_stage : seg_detail::layout_home<Source> {
  using key_type = typename Source::key_type;
  using result_type = key_type;
  static constexpr long capacity = harness::max_value_cnt;
  static constexpr bool needs_keys = true;  // the search needs at least one key to answer with

  void build(Source& source, const harness::run_params&) {
    this->layout(source).seg_transform_tree(source.root());
  }

  void search(Source& source, std::vector<key_type>& queries, result_type* results) {
    const std::int64_t comparisons =
        this->layout(source).template seg_search<count_comparisons>(queries, results);
    if constexpr (count_comparisons) harness::print_count(comparisons);
  }
};
