// The gather layout: the node-for-node copy of the classic B+ tree and the single-node build
// from a binary search tree.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

#include "gather/gather_stage.hpp"
#include "harness/workload.hpp"
#include "tests/support/source_trees.hpp"

namespace {

using namespace gather;  // the layout under test
using classic::node;

using testing_support::classic_tree;

using tree_node = node<double>;
using bptree_layout =
    gather_tree<tree_node, tree_node, tree_node, double, double, gather_bptree_double_shape>;

// Breadth-first order built in place: the loop indexes the growing vector, since push_back can
// reallocate and would invalidate iterators. An internal node's children are entries[0 ..
// key_count]; leaves add nothing.
std::vector<tree_node*> breadth_first(tree_node* root) {
  std::vector<tree_node*> order{root};
  for (std::size_t i = 0; i < order.size(); ++i) {
    tree_node* s = order[i];
    if (!s->leaf_flag) {
      for (int c = 0; c <= s->key_count; ++c)
        order.push_back(static_cast<tree_node*>(s->entries[c]));
    }
  }
  return order;
}

// Counts levels down the leftmost path; a tree that is one leaf has depth 1.
int depth_of_leaves(tree_node* n) {
  int d = 1;
  for (; !n->leaf_flag; n = static_cast<tree_node*>(n->entries[0])) ++d;
  return d;
}

struct bptree_case {
  int n;
  int order;
};

class GatherFromClassicBptree : public ::testing::TestWithParam<bptree_case> {};

// Node u is the u-th source node breadth first, with its keys; children get consecutive numbers;
// leaf targets chain through targets[0]; values hold every value in key order, zero after.
TEST_P(GatherFromClassicBptree, CopiesTheTreeNodeForNode) {
  const auto [n, order] = GetParam();
  tree_node* root = classic_tree(n, order);
  bptree_layout t{};
  t.gather_transform_tree(root);

  const auto source = breadth_first(root);
  EXPECT_EQ(t.get_node_cnt(root), static_cast<int>(source.size()));
  ASSERT_EQ(t.node_cnt, static_cast<int>(source.size()));
  EXPECT_EQ(t.height, depth_of_leaves(root));
  // This path leaves value_count at 0.
  EXPECT_EQ(t.value_count, 0);

  // next_child is the number the next internal node's first child must get, 1 since the root is
  // node 0. fill counts the values copied so far; last_target is the previous leaf's final target,
  // -1 before the first leaf.
  int next_child = 1;
  int fill = 0;
  int last_target = -1;
  int level_end = 1, level = 0;  // node numbers below level_end are on `level`
  for (int u = 0; u < t.node_cnt; ++u) {
    // Reaching level_end starts the next level, which ends where child numbering stands: a root
    // with 3 keys numbers children 1 .. 4, so level 1 ends before 5.
    if (u == level_end) {
      ++level;
      level_end = next_child;
    }
    const tree_node* s = source[u];
    const auto& g = t.nodes[u];
    ASSERT_EQ(g.key_count, s->key_count) << u;
    for (int j = 0; j < g.key_count; ++j) ASSERT_EQ(g.keys[j], s->keys[j]) << u;
    for (int j = g.key_count; j < gather_bptree_double_shape::capacity; ++j)
      ASSERT_EQ(g.keys[j], 0);
    ASSERT_EQ(g.leaf_flag, s->leaf_flag ? 1 : 0) << u;
    if (s->leaf_flag) {
      ASSERT_EQ(level, t.height - 1) << "leaf " << u << " off the last level";
      // Each leaf's targets[0] repeats the previous leaf's last value index, chaining the leaves;
      // the first leaf has -1.
      ASSERT_EQ(g.targets[0], last_target) << u;
      for (int j = 0; j < g.key_count; ++j) {
        // targets[1 + j] is the index in values of the leaf's j-th value; indices continue across
        // leaves in order.
        ASSERT_EQ(g.targets[1 + j], fill + j);
        ASSERT_EQ(t.values[fill + j], *static_cast<const double*>(s->entries[j]));
      }
      fill += g.key_count;
      last_target = g.targets[g.key_count];
    } else {
      for (int i = 0; i <= g.key_count; ++i) ASSERT_EQ(g.targets[i], next_child + i) << u;
      next_child += g.key_count + 1;
    }
    // Target slots past key_count must stay zero.
    for (int i = g.key_count + 1; i <= gather_bptree_double_shape::capacity; ++i) {
      ASSERT_EQ(g.targets[i], 0);
    }
  }
  ASSERT_EQ(fill, n);
  for (int k = 0; k < n; ++k) ASSERT_EQ(t.values[k], 10.0 * k);
  // Past the n real values, values stays zero up to 254 entries per node.
  for (long k = n; k < 254L * t.node_cnt; ++k) ASSERT_EQ(t.values[k], 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, GatherFromClassicBptree,
    ::testing::Values(bptree_case{1, 0}, bptree_case{7, 1}, bptree_case{254, 0},  // one full leaf
                      bptree_case{255, 0}, bptree_case{300, 1}, bptree_case{5000, 0},
                      bptree_case{5000, 1}, bptree_case{40000, 0}, bptree_case{40000, 1}),
    [](const auto& info) {
      // Order 0 names the case ascending, any other order shuffled.
      return std::to_string(info.param.n) + (info.param.order == 0 ? "_ascending" : "_shuffled");
    });

TEST(GatherFromClassicBptree, OneLeafTree) {
  tree_node* root = classic_tree(3, 0);
  bptree_layout t{};
  t.gather_transform_tree(root);
  EXPECT_EQ(t.height, 1);
  ASSERT_EQ(t.node_cnt, 1);
  const auto& g = t.nodes[0];
  EXPECT_EQ(g.leaf_flag, 1);
  EXPECT_EQ(g.key_count, 3);
  // One leaf: no previous leaf, so -1, then value indices 0, 1, 2.
  EXPECT_EQ(g.targets[0], -1);
  EXPECT_EQ(g.targets[1], 0);
  EXPECT_EQ(g.targets[3], 2);
  EXPECT_EQ(t.values[2], 20.0);
}

TEST(GatherFromClassicBptree, TwoLevelTreeNumbersTheLeavesAfterTheRoot) {
  tree_node* root = classic_tree(600, 0);  // root over leaves 0..126 | 127..253 | ...
  bptree_layout t{};
  t.gather_transform_tree(root);
  EXPECT_EQ(t.height, 2);
  const auto& r = t.nodes[0];
  ASSERT_EQ(r.leaf_flag, 0);
  // The root plus its key_count + 1 leaves.
  ASSERT_EQ(t.node_cnt, r.key_count + 2);
  for (int i = 0; i <= r.key_count; ++i) {
    EXPECT_EQ(r.targets[i], 1 + i);
    EXPECT_EQ(t.nodes[1 + i].leaf_flag, 1);
  }
  EXPECT_EQ(t.nodes[1].keys[0], 0.0);
  EXPECT_EQ(t.nodes[1].targets[0], -1);
  EXPECT_EQ(t.nodes[2].keys[0], 127.0);
  // The first leaf's values are 0 .. 126, so the second leaf chains from 126 and starts its own at
  // 127.
  EXPECT_EQ(t.nodes[2].targets[0], 126);
  EXPECT_EQ(t.nodes[2].targets[1], 127);
}

// The single-node build. A small capacity keeps the full-node case cheap.
using small_shape = gather_single_node_shape<50, 2>;
template <class Shape>
using binary_layout =
    gather_tree<binary_node<int>, binary_node<int>, binary_node<int>, int, int, Shape>;

template <class Rule, class Shape = small_shape>
binary_layout<Shape> build_single(std::vector<record<int, int>>& records) {
  const int n = static_cast<int>(records.size());
  binary_layout<Shape> t{};
  // Builds a binary tree over the records with the given rule and runs the single-node build over
  // it with the key count.
  gather_build_single_node(t, testing_support::kept(build_binary_tree<Rule>(records.data(), 0, n)),
                           n);
  return t;
}

TEST(GatherSingleNode, OneKey) {
  auto records = harness::make_records<int>(1);
  auto t = build_single<median_split>(records);
  EXPECT_EQ(t.height, 1);
  EXPECT_EQ(t.node_cnt, 1);
  EXPECT_EQ(t.nodes[0].leaf_flag, 1);
  EXPECT_EQ(t.nodes[0].key_count, 1);
  EXPECT_EQ(t.nodes[0].keys[0], 0);
  EXPECT_EQ(t.values[0], 0);
  // values[0] repeats the smallest key's value and values[p] holds the p-th key's, so one key
  // fills two entries.
  EXPECT_EQ(t.values[1], 0);
  EXPECT_EQ(t.value_count, 2);
}

TEST(GatherSingleNode, TwoKeys) {
  std::vector<record<int, int>> records{{3, 30}, {8, 80}};
  auto t = build_single<random_split>(records);
  EXPECT_EQ(t.nodes[0].key_count, 2);
  EXPECT_EQ(t.nodes[0].keys[0], 3);
  EXPECT_EQ(t.nodes[0].keys[1], 8);
  EXPECT_EQ(t.values[0], 30);
  // Key 3's value 30 appears twice, at index 0 and index 1, before key 8's 80.
  EXPECT_EQ(t.values[1], 30);
  EXPECT_EQ(t.values[2], 80);
  EXPECT_EQ(t.value_count, 3);
}

// Both split rules give the same layout: all keys sorted, identity targets over the whole
// capacity, values[0] the smallest key's value and values[p] the p-th key's.
TEST(GatherSingleNode, BalancedAndRandomTreesGiveTheSameLayout) {
  // 50 fills the node's whole capacity.
  for (int n : {3, 4, 17, 49, 50}) {
    auto records = harness::make_records<int>(n);
    auto a = build_single<median_split>(records);
    auto b = build_single<random_split>(records);
    for (const auto* t : {&a, &b}) {
      const auto& g = t->nodes[0];
      ASSERT_EQ(g.key_count, n);
      ASSERT_EQ(t->value_count, n + 1);
      for (int i = 0; i < n; ++i) ASSERT_EQ(g.keys[i], i) << n;
      for (int i = 0; i <= small_shape::capacity; ++i) ASSERT_EQ(g.targets[i], i);
      ASSERT_EQ(t->values[0], 0);
      for (int p = 1; p <= n; ++p) ASSERT_EQ(t->values[p], 10 * (p - 1));
    }
    // Both split rules must give byte-identical keys and values.
    EXPECT_EQ(std::memcmp(a.nodes[0].keys, b.nodes[0].keys, sizeof(int) * n), 0);
    EXPECT_EQ(std::memcmp(a.values.data(), b.values.data(), sizeof(int) * (n + 1)), 0);
  }
}

TEST(GatherSingleNode, RefusesMoreKeysThanTheNodeHolds) {
  auto records = harness::make_records<int>(51);
  // 51 keys exceed the capacity of 50, so the build throws std::length_error.
  EXPECT_THROW(build_single<median_split>(records), std::length_error);
}

}  // namespace
