// The baseline as a stage: no layout, the B+ tree map's own find, one call per query, in order.
// Each entry records where find's iterator points (the found value, or null at the end), so the
// baseline is checked like every layout; find itself looks for the exact key.
#pragma once

#include <cstdint>
#include <span>

#include "harness/command_line.hpp"
#include "harness/sources.hpp"
#include "harness/stage.hpp"

namespace harness {

template <class K>
struct btree_find_stage {
  using source_type = btree_map_source<K>;
  using key_type = K;
  using value_type = K;
  using result_type = const K*;
  static constexpr long capacity = max_value_cnt;
  static constexpr bool needs_keys = false;  // find on an empty tree returns the end position
  static constexpr bool exact_match = true;
  static constexpr bool in_query_order = true;
  static constexpr int threads = 1;
  static constexpr int batch = 1;
  static constexpr const char* kind = "baseline";
  static constexpr const char* layout_name = "none (find)";

  void build(source_type&, const run_params&) {}

  std::int64_t search(source_type& source, std::span<const K> queries, result_type* results) {
    const auto end = source.tree.end();
    for (std::size_t i = 0; i < queries.size(); ++i) {
      const auto it = source.tree.find(queries[i]);
      results[i] = it == end ? nullptr : it.data();
    }
    return 0;
  }

  static std::int64_t answered(std::int64_t n) { return n; }
  static answer<K, K> answer_at(std::span<const K> queries, const result_type* results,
                                std::int64_t i) {
    const K* found = results[i];
    return {queries[static_cast<std::size_t>(i)], found != nullptr ? *found : K{},
            found != nullptr};
  }
  // The tree's nodes: the baseline searches them directly.
  std::size_t memory_bytes(const source_type& source) const {
    using tree = typename source_type::tree_type;
    return source.tree.leaf_count * sizeof(typename tree::leaf_node) +
           source.tree.inner_node_count * sizeof(typename tree::inner_node);
  }
};

}  // namespace harness
