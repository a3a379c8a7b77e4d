// Source trees for layout tests, filled exactly as the programs fill them.
#pragma once

#include "harness/sources.hpp"

namespace testing_support {

// A classic B+ tree over keys 0 .. n - 1 (value 10 x key) inserted in build order `order`.
// Nodes are never released, as in the programs.
inline node<double>* classic_tree(int n, int order) {
  harness::classic_bptree_source<double> source;
  source.fill({n, 0, order});
  return source.root();
}

}  // namespace testing_support
