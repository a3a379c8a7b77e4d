// The classic order-255 B+ tree: splits, descent, duplicates, shape after both insertion orders,
// and the allocation messages.
#include "trees/classic_bptree.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "harness/workload.hpp"
#include "tests/support/source_trees.hpp"

namespace {

using namespace classic;  // the tree under test

using testing_support::classic_tree;

using tree_node = node<double>;

// In inner nodes, entries hold child pointers. In leaves, entries hold record pointers, and entry
// classic_order - 1 is the next-leaf link.
tree_node* child(tree_node* n, int i) { return static_cast<tree_node*>(n->entries[i]); }
// A leaf entry points at a record whose value is read as a double.
double record_value(tree_node* leaf, int i) { return *static_cast<double*>(leaf->entries[i]); }

// The leftmost leaf is reached by always following entry 0.
tree_node* leftmost_leaf(tree_node* n) {
  while (!n->leaf_flag) n = child(n, 0);
  return n;
}

// The leaves from left to right, following the next-leaf links.
std::vector<tree_node*> leaf_chain(tree_node* root) {
  std::vector<tree_node*> leaves;
  // Following the next-leaf link until it is null visits the leaves in key order.
  for (tree_node* l = leftmost_leaf(root); l != nullptr; l = child(l, classic_order - 1)) {
    leaves.push_back(l);
  }
  return leaves;
}

// Checks the tree's invariants below n: keys ascending and inside (lo, hi], separators bound
// their children, parent links, all leaves at one depth. Returns the depth of the leaves.
int check_subtree(tree_node* n, tree_node* parent, double lo, double hi, int depth) {
  // Here the bounds are lo <= key < hi, so a key equal to a separator belongs to the right child.
  // The parent link of each node is checked against the node it was reached from.
  EXPECT_EQ(n->parent, parent);
  EXPECT_GE(n->key_count, 1);
  EXPECT_LE(n->key_count, classic_max_keys);
  for (int i = 0; i < n->key_count; ++i) {
    EXPECT_GE(n->keys[i], lo);
    EXPECT_LT(n->keys[i], hi);
    if (i > 0) {
      EXPECT_LT(n->keys[i - 1], n->keys[i]);
    }
  }
  if (n->leaf_flag) return depth;
  // -1 marks that no leaf depth has been seen yet. The first child sets it and every sibling must
  // match.
  int leaf_depth = -1;
  for (int i = 0; i <= n->key_count; ++i) {
    const double clo = i == 0 ? lo : n->keys[i - 1];
    const double chi = i == n->key_count ? hi : n->keys[i];
    const int d = check_subtree(child(n, i), n, clo, chi, depth + 1);
    if (leaf_depth < 0) leaf_depth = d;
    EXPECT_EQ(d, leaf_depth);
  }
  return leaf_depth;
}

// Counts allocation attempts without failing any.
int allocations = 0;
// The hook always returns false, so no allocation fails and each attempt is only counted.
bool count_allocation(const char*) {
  ++allocations;
  return false;
}

// The guard installs the hook and clears it at scope end, so later tests allocate normally.
struct hook_guard {
  explicit hook_guard(classic_detail::fail_hook h) { classic_detail::allocation_fails = h; }
  ~hook_guard() { classic_detail::allocation_fails = nullptr; }
};

// Inserting into a null root creates a leaf root with no parent and a null next-leaf link.
TEST(ClassicBptree, FirstInsertMakesALoneRootLeaf) {
  tree_node* root = testing_support::kept(insert<double, double>(nullptr, 5.0, 50.0));
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(root->leaf_flag);
  EXPECT_EQ(root->parent, nullptr);
  EXPECT_EQ(root->entries[classic_order - 1], nullptr);
  EXPECT_EQ(root->key_count, 1);
  EXPECT_EQ(root->keys[0], 5.0);
  EXPECT_EQ(record_value(root, 0), 50.0);
}

// Ascending keys 0 to 253 fill the root leaf. Key 254 splits it into 127 and 128 keys, the
// separator 127 is the right leaf's first key, the old leaf stays on the left and links to the new
// one, and every slot past each count is nulled.
TEST(ClassicBptree, Key254SplitsTheFullRootLeaf) {
  tree_node* root = classic_tree(254, 0);
  ASSERT_TRUE(root->leaf_flag);
  ASSERT_EQ(root->key_count, 254);
  tree_node* old_leaf = root;
  root = insert(root, 254.0, 2540.0);

  ASSERT_FALSE(root->leaf_flag);
  EXPECT_EQ(root->parent, nullptr);
  ASSERT_EQ(root->key_count, 1);
  EXPECT_EQ(root->keys[0], 127.0);
  tree_node* left = child(root, 0);
  tree_node* right = child(root, 1);
  EXPECT_EQ(left, old_leaf);
  ASSERT_EQ(left->key_count, 127);
  ASSERT_EQ(right->key_count, 128);
  for (int i = 0; i < 127; ++i) EXPECT_EQ(left->keys[i], i);
  for (int i = 0; i < 128; ++i) EXPECT_EQ(right->keys[i], 127 + i);
  for (int i = 0; i < 128; ++i) EXPECT_EQ(record_value(right, i), 10.0 * (127 + i));
  EXPECT_EQ(left->parent, root);
  EXPECT_EQ(right->parent, root);
  EXPECT_EQ(left->entries[classic_order - 1], right);
  EXPECT_EQ(right->entries[classic_order - 1], nullptr);
  for (int i = 127; i < classic_max_keys; ++i) EXPECT_EQ(left->entries[i], nullptr) << i;
  for (int i = 128; i < classic_max_keys; ++i) EXPECT_EQ(right->entries[i], nullptr) << i;
}

// A key equal to the separator 127 goes right, while 126.5 goes left. A duplicate insert returns
// the same root with counts unchanged, and record 127 keeps its value 1270.
TEST(ClassicBptree, KeyEqualToASeparatorDescendsRight) {
  tree_node* root = classic_tree(255, 0);
  ASSERT_EQ(root->keys[0], 127.0);
  EXPECT_EQ(classic_detail::find_leaf(root, 127.0), child(root, 1));
  EXPECT_EQ(classic_detail::find_leaf(root, 126.5), child(root, 0));
  // A duplicate of the separator is found on the right and not inserted again on the left.
  EXPECT_EQ(insert(root, 127.0, -1.0), root);
  EXPECT_EQ(child(root, 0)->key_count, 127);
  EXPECT_EQ(child(root, 1)->key_count, 128);
  EXPECT_EQ(record_value(child(root, 1), 0), 1270.0);
}

// On a shuffled 1000-key tree, duplicates at both ends and in the middle make no allocation
// attempt, and every stored value stays 10 * i.
TEST(ClassicBptree, DuplicateInsertAllocatesNothingAndKeepsTheValue) {
  tree_node* root = classic_tree(1000, 1);
  hook_guard guard(count_allocation);
  for (double k : {0.0, 127.0, 500.0, 999.0}) {
    allocations = 0;
    EXPECT_EQ(insert(root, k, -7.0), root);
    EXPECT_EQ(allocations, 0) << k;
  }
  std::vector<double> values;
  for (tree_node* l : leaf_chain(root)) {
    for (int i = 0; i < l->key_count; ++i) values.push_back(record_value(l, i));
  }
  ASSERT_EQ(values.size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(values[i], 10.0 * i);
}

// order 0 means ascending insertion and 1 means shuffled, matching the suite's name generator.
struct shape_case {
  int n;
  int order;
};

class ClassicBptreeShape : public ::testing::TestWithParam<shape_case> {};

// Both insertion orders give a valid tree whose leaf chain lists every key with its value.
TEST_P(ClassicBptreeShape, InvariantsHoldAndTheLeafChainListsEveryKey) {
  const auto [n, order] = GetParam();
  tree_node* root = classic_tree(n, order);
  // The huge bounds stand for unbounded at the root.
  check_subtree(root, nullptr, -1e300, 1e300, 0);
  int k = 0;
  for (tree_node* l : leaf_chain(root)) {
    for (int i = 0; i < l->key_count; ++i, ++k) {
      ASSERT_EQ(l->keys[i], k);
      ASSERT_EQ(record_value(l, i), 10.0 * k);
    }
  }
  EXPECT_EQ(k, n);
}

// 254 and 255 straddle the first leaf split. 70000 ascending keys give about 551 leaves, more than
// one inner node's 255 children, so inner nodes split too.
INSTANTIATE_TEST_SUITE_P(Sizes, ClassicBptreeShape,
                         ::testing::Values(shape_case{1, 0}, shape_case{254, 1}, shape_case{255, 1},
                                           shape_case{5000, 0}, shape_case{5000, 1},
                                           shape_case{70000, 0}, shape_case{70000, 1}),
                         [](const auto& info) {
                           return std::to_string(info.param.n) +
                                  (info.param.order == 0 ? "_ascending" : "_shuffled");
                         });

// Each split leaves 127 keys in the old leaf, so every leaf but the last holds 127 and the last
// holds the remainder.
TEST(ClassicBptree, AscendingInsertionLeavesEveryLeafButTheLastAt127Keys) {
  tree_node* root = classic_tree(20000, 0);
  auto leaves = leaf_chain(root);
  ASSERT_GT(leaves.size(), 2u);
  for (std::size_t i = 0; i + 1 < leaves.size(); ++i) EXPECT_EQ(leaves[i]->key_count, 127) << i;
  EXPECT_EQ(20000 - 127 * static_cast<int>(leaves.size() - 1), leaves.back()->key_count);
}

// Ascending keys until the root inner node splits for the first time.
TEST(ClassicBptree, FullInnerNodeSplits127And127AndReparentsAllChildren) {
  // The loop runs until the root's first child is no longer a leaf, which first happens when a
  // full inner root splits. The cap of 40000 keys stops a tree that never grows.
  tree_node* root = nullptr;
  int k = 0;
  while (root == nullptr || root->leaf_flag || child(root, 0)->leaf_flag) {
    ASSERT_LT(k, 40000) << "the root never split";
    root = testing_support::kept(insert(root, static_cast<double>(k), 10.0 * k));
    ++k;
  }
  ASSERT_EQ(root->key_count, 1);
  tree_node* left = child(root, 0);
  tree_node* right = child(root, 1);
  EXPECT_EQ(left->key_count, 127);
  EXPECT_EQ(right->key_count, 127);
  // The middle key moved up and stayed in neither half.
  EXPECT_LT(left->keys[126], root->keys[0]);
  EXPECT_LT(root->keys[0], right->keys[0]);
  EXPECT_EQ(left->parent, root);
  EXPECT_EQ(right->parent, root);
  for (int i = 0; i <= 127; ++i) {
    EXPECT_EQ(child(left, i)->parent, left) << i;
    EXPECT_EQ(child(right, i)->parent, right) << i;
  }
  // The key pushed up equals the first key of the leftmost leaf under the right half.
  EXPECT_EQ(root->keys[0], child(right, 0)->keys[0]);
  check_subtree(root, nullptr, -1e300, 1e300, 0);
}

// Allocation failures, one message each, printed with perror before exit status 1.
const char* failing_message = nullptr;
// The hook fails only the allocation whose message matches failing_message, so each case reaches
// exactly one failure point.
bool fail_named(const char* what) { return std::strcmp(what, failing_message) == 0; }

struct failure_case {
  const char* message;
  int keys_before;  // keys inserted before the hook is set
};

class ClassicBptreeAllocationFailure : public ::testing::TestWithParam<failure_case> {};

// EXPECT_EXIT runs the block in a child process. The pattern is anchored, so stderr must be
// exactly the message, a colon, the ENOMEM text and a newline. If the named allocation is never
// reached within 40000 inserts, exit(0) fails the case.
TEST_P(ClassicBptreeAllocationFailure, PrintsTheMessageAndExitsWithStatus1) {
  const auto [message, keys_before] = GetParam();
  const std::string expected = std::string(message) + ": " + std::strerror(ENOMEM) + "\n";
  EXPECT_EXIT(
      {
        tree_node* root = classic_tree(keys_before, 0);
        failing_message = message;
        classic_detail::allocation_fails = fail_named;
        for (int k = keys_before; k < keys_before + 40000; ++k) root = insert(root, 1.0 * k, 0.0);
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "^" + expected + "$");
}

// "Node creation." is tested both on the first insert and, with 254 keys already in place, at the
// leaf split. The temporary arrays are reached during a split within the ascending inserts.
INSTANTIATE_TEST_SUITE_P(
    Messages, ClassicBptreeAllocationFailure,
    ::testing::Values(failure_case{"Node creation.", 0}, failure_case{"Record creation.", 0},
                      failure_case{"Node creation.", 254},  // the leaf split
                      failure_case{"Temporary pointers array for splitting nodes.", 0},
                      failure_case{"Temporary keys array for splitting nodes.", 0}));

}  // namespace
