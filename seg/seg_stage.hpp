// The driver's layout stage for the seg tree, over either B+ tree.
//
// Over the B+ tree map the layout is the tree's own `seg_layout` member (seg_layouts chooses its
// type); over the classic B+ tree it is an object of the stage.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "harness/command_line.hpp"
#include "harness/sources.hpp"
#include "harness/stage.hpp"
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
  const auto& layout(const harness::classic_bptree_source<K>&) const { return own; }
};

template <class K>
struct layout_home<harness::btree_map_source<K, seg_layouts>> {
  auto& layout(harness::btree_map_source<K, seg_layouts>& source) { return source.tree.seg_layout; }
  const auto& layout(const harness::btree_map_source<K, seg_layouts>& source) const {
    return source.tree.seg_layout;
  }
};

}  // namespace seg_detail

// count_comparisons: the search counts its vector comparisons for the count report; otherwise
// the driver times the search.
template <class Source, bool count_comparisons>
struct seg_stage : seg_detail::layout_home<Source>,
                   harness::value_per_query<typename Source::key_type> {
  using source_type = Source;
  using key_type = typename Source::key_type;
  using result_type = key_type;
  static constexpr const char* kind = "layout";
  static constexpr const char* layout_name = "seg";
  static constexpr long capacity = harness::max_value_cnt;
  static constexpr bool needs_keys = true;  // the search needs at least one key to answer with

  void build(Source& source, const harness::run_params&) {
    this->layout(source).seg_transform_tree(source.root());
  }

  // The query vector goes in by copy, inside the timed interval.
  std::int64_t search(Source& source, std::span<const key_type> queries, result_type* results) {
    return this->layout(source).template seg_search<count_comparisons>(
        std::vector<key_type>(queries.begin(), queries.end()), results);
  }
  std::size_t memory_bytes(const Source& source) const {
    return this->layout(source).memory_bytes();
  }
};
