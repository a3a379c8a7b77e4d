// Source trees for layout tests, filled exactly as the programs fill them.
#pragma once

#include "harness/workload.hpp"
#include "tests/support/kept_trees.hpp"
#include "trees/classic_bptree.hpp"

namespace testing_support {

// A classic B+ tree over keys 0 .. n - 1 (value 10 x key) inserted in build order `order`, kept
// until the test program ends.
inline classic::node<double>* classic_tree(int n, int order) {
  classic::node<double>* root = nullptr;
  harness::insert_keys<double>(n, order,
                               [&](double k, double v) { root = classic::insert(root, k, v); });
  return kept(root);
}

}  // namespace testing_support
