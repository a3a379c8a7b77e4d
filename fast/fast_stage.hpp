// The FAST tree as a stage of the driver: build from the binary tree's root, search a copy of
// the query batch, count the comparisons.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "fast/fast_tree.hpp"
#include "harness/command_line.hpp"
#include "harness/stage.hpp"

namespace fast {

template <class Source>
struct fast_stage : harness::value_per_query<double> {
  using source_type = Source;
  static constexpr const char* kind = "layout";
  static constexpr const char* layout_name = "FAST";
  static constexpr long capacity = fast_tree_double::capacity;  // the walk would overrun past it
  static constexpr const char* capacity_reason =
      "the FAST tree's perfect binary tree of depth 14 holds 2^14 - 1 keys";
  static constexpr bool needs_keys = true;  // an empty tree has no payload to answer with

  fast_tree_double tree;

  void build(Source& source, const harness::run_params&) {
    tree.fast_transform_tree(source.root());
  }

  // By value: the search works on its own copy, made inside the timed interval.
  std::int64_t search(Source&, std::span<const double> queries, double* results) {
    return tree.fast_search(std::vector<double>(queries.begin(), queries.end()), results);
  }
  std::size_t memory_bytes(const Source&) const { return tree.memory_bytes(); }
};

}  // namespace fast
