// Source trees for layout tests, filled exactly as the programs fill them.
#pragma once

#include <memory>
#include <vector>

#include "harness/sources.hpp"

namespace testing_support {

// A classic B+ tree over keys 0 .. n - 1 (value 10 x key) inserted in build order `order`. The
// tree lives until the test program ends: its source is kept in a list that releases it then.
inline node<double>* classic_tree(int n, int order) {
  static std::vector<std::unique_ptr<harness::classic_bptree_source<double>>> kept;
  kept.push_back(std::make_unique<harness::classic_bptree_source<double>>());
  kept.back()->fill({n, 0, order});
  return kept.back()->root();
}

}  // namespace testing_support
