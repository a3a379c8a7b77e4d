// The binary search tree over sorted records and its in-order walk.
#include "trees/binary_tree.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "harness/workload.hpp"
#include "tests/support/kept_trees.hpp"

namespace {

using node_t = binary_node<int>;

// Holds one traversal's output: n keys, n + 1 values, and the key position the traversal returned.
struct walk_result {
  std::vector<int> keys;
  std::vector<int> values;
  int returned = 0;
};

// Both buffers are prefilled with -1 so any slot the traversal skips shows up in a comparison. The
// values buffer has one extra slot because the traversal writes n + 1 values for n keys, which the
// check on value_count enforces.
walk_result walk(node_t* root, int n) {
  walk_result r;
  r.keys.assign(static_cast<std::size_t>(n), -1);
  r.values.assign(static_cast<std::size_t>(n) + 1, -1);
  int value_count = 0;
  // Keys are written from position 0, so for a full walk the returned position equals n.
  r.returned = in_order_traversal(root, r.keys.data(), 0, r.values.data(), value_count);
  EXPECT_EQ(value_count, n + 1);
  return r;
}

// Child links are stored untyped, and a leaf's left or right link can point at a record's value
// instead of a node, so this cast is only valid where the test already knows a node is there.
node_t* child(void* p) { return static_cast<node_t*>(p); }

// Builds over the whole range [0, size). The tree's leaves hold addresses inside records (the
// tests compare against &records[i].value), so records must stay alive and unmoved while the tree
// is used.
template <class Rule>
node_t* build(std::vector<record<int, int>>& records) {
  return testing_support::kept(
      build_binary_tree<Rule>(records.data(), 0, static_cast<int>(records.size())));
}

// With the median rule, range [0,7) splits at 3, [0,3) at 1 and [4,7) at 5, leaving the four even
// keys as leaves.
TEST(BinaryTree, SevenRecordMedianTreeAndItsWalk) {
  auto records = harness::make_records<int>(7);
  node_t* root = build<median_split>(records);
  EXPECT_EQ(root->key, 3);
  EXPECT_EQ(root->child_count, 2);
  node_t* l = child(root->left);
  node_t* r = child(root->right);
  EXPECT_EQ(l->key, 1);
  EXPECT_EQ(r->key, 5);
  EXPECT_EQ(child(l->left)->key, 0);
  EXPECT_EQ(child(l->right)->key, 2);
  EXPECT_EQ(child(r->left)->key, 4);
  EXPECT_EQ(child(r->right)->key, 6);
  // Leftmost leaves of right subtrees point at the owner's value.
  EXPECT_EQ(child(l->right)->left, &records[1].value);
  EXPECT_EQ(child(r->left)->left, &records[3].value);
  EXPECT_EQ(child(r->right)->left, &records[5].value);
  // The tree's leftmost leaf has no owning split on its left, so it points at record 0's own
  // value.
  EXPECT_EQ(child(l->left)->left, &records[0].value);
  // Every leaf is flagged and reports zero children, which is what collect_preorder_splits relies
  // on to stop.
  for (node_t* leaf : {child(l->left), child(l->right), child(r->left), child(r->right)}) {
    EXPECT_TRUE(leaf->leaf_flag);
    EXPECT_EQ(leaf->child_count, 0);
  }
  auto w = walk(root, 7);
  EXPECT_EQ(w.returned, 7);
  EXPECT_EQ(w.keys, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
  // After the leading 0, slot i + 1 holds 10 * i, the value of key i, which is why the first two
  // entries are both 0.
  EXPECT_EQ(w.values, (std::vector<int>{0, 0, 10, 20, 30, 40, 50, 60}));
}

// Ranges of one to three records give the same shape under both rules. A three-record range calls
// random_at_most(0), which can only give offset 0, so the split is m = lo + 1, the median.
template <class Rule>
void expect_small_shapes() {
  {  // one record: a single leaf
    // A lone leaf has no neighbour, so both of its links point at record 0's value.
    auto records = harness::make_records<int>(1);
    node_t* root = build<Rule>(records);
    EXPECT_TRUE(root->leaf_flag);
    EXPECT_EQ(root->left, &records[0].value);
    EXPECT_EQ(root->right, &records[0].value);
    EXPECT_EQ(walk(root, 1).values, (std::vector<int>{0, 0}));
  }
  {  // two records: one-child node keyed by the second record
    // With two records there is no draw: record 1 keys the node, record 0 becomes its only child,
    // and the right link points straight at record 1's value.
    auto records = harness::make_records<int>(2);
    node_t* root = build<Rule>(records);
    EXPECT_EQ(root->key, 1);
    EXPECT_EQ(root->child_count, 1);
    EXPECT_FALSE(root->leaf_flag);
    EXPECT_EQ(child(root->left)->key, 0);
    EXPECT_EQ(root->right, &records[1].value);
    EXPECT_EQ(walk(root, 2).values, (std::vector<int>{0, 0, 10}));
  }
  {  // three records: both rules split at the middle
    auto records = harness::make_records<int>(3);
    node_t* root = build<Rule>(records);
    EXPECT_EQ(root->key, 1);
    EXPECT_EQ(child(root->right)->left, &records[1].value);
    EXPECT_EQ(walk(root, 3).values, (std::vector<int>{0, 0, 10, 20}));
  }
}

TEST(BinaryTree, SmallShapesMedianRule) { expect_small_shapes<median_split>(); }
TEST(BinaryTree, SmallShapesRandomRule) { expect_small_shapes<random_split>(); }

// The median of [0,4) is 2. The left range [0,2) becomes a one-child node keyed 1. The right range
// [3,4) becomes a single leaf whose left link points at record 2, the root's own record.
TEST(BinaryTree, FourRecordsMedianRule) {
  auto records = harness::make_records<int>(4);
  node_t* root = build<median_split>(records);
  EXPECT_EQ(root->key, 2);
  node_t* l = child(root->left);
  EXPECT_EQ(l->key, 1);
  EXPECT_EQ(l->child_count, 1);
  EXPECT_EQ(child(l->left)->key, 0);
  node_t* r = child(root->right);
  EXPECT_EQ(r->key, 3);
  EXPECT_TRUE(r->leaf_flag);
  EXPECT_EQ(r->left, &records[2].value);
  EXPECT_EQ(walk(root, 4).values, (std::vector<int>{0, 0, 10, 20, 30}));
}

// Counts random() draws by replaying them: the random rule draws once per range of three or
// more records, in pre-order, with random_at_most(n - 3).
int replay_draws(int lo, int hi, std::vector<int>& splits) {
  // This mirrors the random rule. A range [lo,hi) of n >= 3 records splits at m = lo + 1 +
  // random_at_most(n - 3), so m lies in [lo+1, hi-2] and each side keeps at least one record. For
  // n = 4, m is 1 or 2. The left range is recursed before the right, which gives pre-order.
  const int n = hi - lo;
  if (n < 3) return 0;
  const int m = lo + static_cast<int>(random_at_most(static_cast<unsigned long>(n - 3))) + 1;
  splits.push_back(m);
  int draws = 1;
  draws += replay_draws(lo, m, splits);
  draws += replay_draws(m + 1, hi, splits);
  return draws;
}

// Only two-child nodes come from a draw. A one-child node or a leaf comes from a range of fewer
// than three records, so nothing below it was drawn.
void collect_preorder_splits(node_t* n, std::vector<int>& keys) {
  if (n->child_count != 2) return;
  keys.push_back(n->key);
  collect_preorder_splits(child(n->left), keys);
  collect_preorder_splits(child(n->right), keys);
}

// Reseeding with the same value before the build and before the replay makes the next random()
// after each one equal only if both consumed the same number of draws.
TEST(BinaryTree, RandomRuleDrawsInPreOrder) {
  for (int n : {3, 4, 10, 257}) {
    auto records = harness::make_records<int>(n);
    srandom(17);
    node_t* root = build<random_split>(records);
    const long after_build = random();

    srandom(17);
    std::vector<int> expected_splits;
    replay_draws(0, n, expected_splits);
    const long after_replay = random();
    EXPECT_EQ(after_build, after_replay) << "number of draws differs for n = " << n;

    std::vector<int> splits;
    collect_preorder_splits(root, splits);
    EXPECT_EQ(splits, expected_splits);
  }
}

// The first random() after a fresh seed of 4 still appears after the build, so building two
// records drew nothing.
TEST(BinaryTree, TwoRecordsDrawNothing) {
  auto records = harness::make_records<int>(2);
  srandom(4);
  const long first = random();
  srandom(4);
  build<random_split>(records);
  EXPECT_EQ(random(), first);
}

class BinaryTreeWalk : public ::testing::TestWithParam<int> {};

TEST_P(BinaryTreeWalk, BothRulesGiveSortedKeysAndNPlusOneValues) {
  const int n = GetParam();
  auto records = harness::make_records<int>(n);
  // Seeding with n makes each size's random tree reproducible.
  srandom(static_cast<unsigned>(n));
  // Both trees are built from the same records before either is walked, so each must leave the
  // records intact.
  for (node_t* root : {build<median_split>(records), build<random_split>(records)}) {
    auto w = walk(root, n);
    EXPECT_EQ(w.returned, n);
    // This stops the case early, since a wrong first value would shift every later comparison.
    ASSERT_EQ(w.values[0], 0);
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(w.keys[static_cast<std::size_t>(i)], i);
      EXPECT_EQ(w.values[static_cast<std::size_t>(i) + 1], 10 * i);
    }
  }
}

// The sizes sit on either side of powers of two, plus one large size for deep recursion.
INSTANTIATE_TEST_SUITE_P(Sizes, BinaryTreeWalk,
                         ::testing::Values(1, 2, 3, 4, 5, 6, 7, 8, 15, 16, 17, 100, 1023, 1024,
                                           1025, 40000));

// Starting at position 3, the five keys fill slots 3 to 7, the return value is 8, and the earlier
// slots keep -1. The values buffer needs only n + 1 = 6 slots.
TEST(BinaryTreeWalk, StartsAtTheGivenPosition) {
  auto records = harness::make_records<int>(5);
  node_t* root = build<median_split>(records);
  std::vector<int> keys(8, -1), values(6, -1);
  int value_count = 0;
  EXPECT_EQ(in_order_traversal(root, keys.data(), 3, values.data(), value_count), 8);
  EXPECT_EQ(keys, (std::vector<int>{-1, -1, -1, 0, 1, 2, 3, 4}));
}

}  // namespace
