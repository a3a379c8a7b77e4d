// Driver stage of the FAST program: build from the binary tree's root, search a copy of the
// query batch, print the comparison count.
#pragma once

#include <vector>

#include "fast/fast_tree.hpp"
#include "harness/command_line.hpp"

namespace fast {

template <class Source>
struct fast_stage {
  using result_type = double;
  static constexpr long capacity = fast_tree_double::capacity;  // the walk would overrun past it
  static constexpr bool needs_keys = true;  // an empty tree has no payload to answer with

  fast_tree_double tree;

  void build(Source& source, const harness::run_params&) {
    tree.fast_transform_tree(source.root());
  }

  void search(Source&, std::vector<double>& queries, double* results) {
    tree.fast_search(queries, results);  // by value: the search works on its own copy
  }
};

}  // namespace fast
