// The B+ tree map: node layout contract, splits, counters, lookups and the leaf chain.
#include "trees/btree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <vector>

namespace {

using int_tree = btree<int, int>;

// Checks every structural invariant the layout builders rely on and returns the keys in order.
template <class Tree>
std::vector<typename Tree::leaf_node*> check_invariants(const Tree& t) {
  using node = typename Tree::node;
  using inner = typename Tree::inner_node;
  using leaf = typename Tree::leaf_node;
  // Leaves are pushed in depth-first order, which is left to right and is the order the leaf chain
  // must match.
  std::vector<leaf*> leaves;
  std::uint64_t inner_count = 0;
  // Depth-first with the key bounds each subtree must respect: (lo, hi].
  auto visit = [&](auto&& self, const node* n, const int* lo, const int* hi) -> void {
    // A null bound means unbounded. Keys in a subtree must be strictly above the separator on its
    // left and no greater than the one on its right.
    if (n->isleafnode()) {
      // The cast drops const only because the function returns mutable leaf pointers for callers
      // to inspect.
      auto* l = const_cast<leaf*>(static_cast<const leaf*>(n));
      EXPECT_GE(l->key_count, 1);
      EXPECT_LE(l->key_count, Tree::leaf_capacity);
      for (int i = 0; i < l->key_count; ++i) {
        if (i > 0) {
          EXPECT_LT(l->keys[i - 1], l->keys[i]);
        }
        if (lo) {
          EXPECT_GT(l->keys[i], *lo);
        }
        if (hi) {
          EXPECT_LE(l->keys[i], *hi);
        }
      }
      leaves.push_back(l);
      return;
    }
    ++inner_count;
    const auto* in = static_cast<const inner*>(n);
    EXPECT_GE(in->key_count, 1);
    EXPECT_LE(in->key_count, Tree::inner_capacity);
    // An inner node with key_count keys has key_count + 1 children, each exactly one level lower.
    for (int i = 0; i <= in->key_count; ++i) {
      EXPECT_EQ(in->children[i]->node_level + 1, in->node_level);
      // The outermost children inherit their parent's bounds, and inner children are bounded by
      // their neighbouring separators.
      const int* clo = i == 0 ? lo : &in->keys[i - 1];
      const int* chi = i == in->key_count ? hi : &in->keys[i];
      self(self, in->children[i], clo, chi);
    }
  };
  // This needs a non-empty tree, because t.root is dereferenced immediately.
  visit(visit, t.root, nullptr, nullptr);
  // The tree's own counters must agree with the nodes actually reached.
  EXPECT_EQ(inner_count, t.inner_node_count);
  EXPECT_EQ(leaves.size(), t.leaf_count);
  EXPECT_EQ(t.first_leaf, leaves.front());
  EXPECT_EQ(t.last_leaf, leaves.back());
  // The leaf chain is doubly linked in tree order, with null at both ends.
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    EXPECT_EQ(leaves[i]->left_leaf, i == 0 ? nullptr : leaves[i - 1]);
    EXPECT_EQ(leaves[i]->right_leaf, i + 1 == leaves.size() ? nullptr : leaves[i + 1]);
  }
  return leaves;
}

std::vector<int> shuffled(int n, unsigned seed) {
  std::vector<int> keys(static_cast<std::size_t>(n));
  std::iota(keys.begin(), keys.end(), 0);
  std::srand(seed);
  // rand() % (i + 1) picks a slot in [0, i], so each key is swapped only with itself or an earlier
  // one. The fixed seed makes the order repeatable.
  for (int i = n - 1; i > 0; --i) std::swap(keys[i], keys[std::rand() % (i + 1)]);
  return keys;
}

// On an empty tree, find returns the default iterator rather than a leaf position, and the lookup
// allocates no root.
TEST(BtreeMap, EmptyTreeFindsTheNullEndPosition) {
  int_tree t;
  EXPECT_EQ(t.find(5), int_tree::iterator{});
  EXPECT_EQ(t.root, nullptr);
}

// A leaf holds 31 keys, so the 32nd insert splits it into 15 and 17 keys. The separator 14 is the
// left leaf's last key, and the root becomes a level-1 inner node.
TEST(BtreeMap, ThirtySecondKeySplitsTheRootLeaf) {
  int_tree t;
  for (int k = 0; k < 31; ++k) t.insert(k, 10 * k);
  ASSERT_TRUE(t.root->isleafnode());
  EXPECT_EQ(t.root->key_count, 31);

  t.insert(31, 310);
  ASSERT_FALSE(t.root->isleafnode());
  const auto* root = static_cast<const int_tree::inner_node*>(t.root);
  EXPECT_EQ(root->key_count, 1);
  EXPECT_EQ(root->keys[0], 14);
  EXPECT_EQ(root->node_level, 1);
  const auto* left = static_cast<const int_tree::leaf_node*>(root->children[0]);
  const auto* right = static_cast<const int_tree::leaf_node*>(root->children[1]);
  ASSERT_EQ(left->key_count, 15);
  ASSERT_EQ(right->key_count, 17);
  EXPECT_EQ(left->keys[0], 0);
  EXPECT_EQ(left->keys[14], 14);
  EXPECT_EQ(right->keys[0], 15);
  EXPECT_EQ(right->keys[16], 31);
  EXPECT_EQ(t.leaf_count, 2u);
  EXPECT_EQ(t.inner_node_count, 1u);
  check_invariants(t);
}

// Slots past key_count read as zero, so their contents are deterministic.
TEST(BtreeMap, NodesAreZeroFilledBeyondKeyCount) {
  int_tree t;
  t.insert(7, 70);
  const auto* leaf = static_cast<const int_tree::leaf_node*>(t.root);
  for (int i = 1; i < int_tree::leaf_capacity; ++i) {
    EXPECT_EQ(leaf->keys[i], 0);
    EXPECT_EQ(leaf->values[i], 0);
  }
}

// A duplicate insert returns the existing position with inserted false and leaves both the value
// and item_count unchanged.
TEST(BtreeMap, DuplicateInsertKeepsTheOldValue) {
  int_tree t;
  for (int k = 0; k < 100; ++k) t.insert(k, 10 * k);
  auto [pos, inserted] = t.insert(42, -1);
  EXPECT_FALSE(inserted);
  EXPECT_EQ(*pos.data(), 420);
  EXPECT_EQ(t.item_count, 100u);
  EXPECT_EQ(*t.find(42).data(), 420);
}

// Each split leaves 15 keys behind and ascending keys keep filling the rightmost leaf, so 100 keys
// give five leaves of 15 and a last leaf of 100 - 75 = 25.
TEST(BtreeMap, AscendingInsertionLeavesFifteenKeysPerLeafButTheLast) {
  int_tree t;
  for (int k = 0; k < 100; ++k) t.insert(k, 10 * k);
  auto leaves = check_invariants(t);
  ASSERT_EQ(leaves.size(), 6u);
  for (std::size_t i = 0; i + 1 < leaves.size(); ++i) EXPECT_EQ(leaves[i]->key_count, 15);
  EXPECT_EQ(leaves.back()->key_count, 25);
}

// Large enough for inner splits at several levels, in both insertion orders.
class BtreeMapSizes : public ::testing::TestWithParam<std::tuple<int, bool>> {};

// Keys are even (2k) with value 10 times the key, so every odd probe must miss.
TEST_P(BtreeMapSizes, InvariantsLeafChainAndLookups) {
  const auto [n, shuffle] = GetParam();
  int_tree t;
  std::vector<int> keys(static_cast<std::size_t>(n));
  std::iota(keys.begin(), keys.end(), 0);
  const std::vector<int> order = shuffle ? shuffled(n, 7u + static_cast<unsigned>(n)) : keys;
  for (int k : order) EXPECT_TRUE(t.insert(2 * k, 20 * k).second);
  EXPECT_EQ(t.item_count, static_cast<std::uint64_t>(n));
  check_invariants(t);

  // Forward through right_leaf, backward through left_leaf.
  std::vector<int> forward, backward;
  for (auto* l = t.first_leaf; l; l = l->right_leaf) {
    forward.insert(forward.end(), l->keys, l->keys + l->key_count);
  }
  for (auto* l = t.last_leaf; l; l = l->left_leaf) {
    for (int i = l->key_count - 1; i >= 0; --i) backward.push_back(l->keys[i]);
  }
  ASSERT_EQ(forward.size(), static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(forward[static_cast<std::size_t>(i)], 2 * i);
    EXPECT_EQ(backward[static_cast<std::size_t>(i)], 2 * (n - 1 - i));
  }

  // end() is the last leaf at slot key_count, one past its last key. Every miss compares equal to
  // it here, because n >= 1.
  const auto end = t.end();
  EXPECT_EQ(end.leaf, t.last_leaf);
  EXPECT_EQ(end.slot, t.last_leaf->key_count);
  // Probes run from below the smallest key to past the largest, covering both present keys and the
  // gaps between them.
  for (int k = -1; k <= 2 * n; ++k) {
    auto it = t.find(k);
    if (k >= 0 && k % 2 == 0 && k < 2 * n) {
      ASSERT_NE(it, end) << k;
      EXPECT_EQ(*it.data(), 10 * k);
    } else {
      EXPECT_EQ(it, end) << k;
    }
  }
}

// 31, 32 and 33 straddle the first leaf split, and 20000 forces several inner levels.
INSTANTIATE_TEST_SUITE_P(Sizes, BtreeMapSizes,
                         ::testing::Combine(::testing::Values(1, 31, 32, 33, 500, 661, 20000),
                                            ::testing::Bool()));

// For each root separator, the code walks to the rightmost leaf of the left subtree. Its last key
// must equal the separator, and find must land in that leaf, so equality descends left.
TEST(BtreeMap, SeparatorLookupDescendsLeftAndFindsTheKey) {
  int_tree t;
  for (int k = 0; k < 1000; ++k) t.insert(k, 10 * k);
  const auto* root = static_cast<const int_tree::inner_node*>(t.root);
  for (int i = 0; i < root->key_count; ++i) {
    const int sep = root->keys[i];
    // The separator is the largest key of the subtree on its left.
    const int_tree::node* n = root->children[i];
    while (!n->isleafnode()) {
      const auto* in = static_cast<const int_tree::inner_node*>(n);
      n = in->children[in->key_count];
    }
    const auto* leaf = static_cast<const int_tree::leaf_node*>(n);
    EXPECT_EQ(leaf->keys[leaf->key_count - 1], sep);
    auto it = t.find(sep);
    EXPECT_EQ(it.leaf, leaf);
    EXPECT_EQ(*it.data(), 10 * sep);
  }
}

TEST(BtreeMap, InnerSplitWhereTheNewEntryFallsAtTheSplitPoint) {
  // Filling leaves from the left of a full root exercises every split position of inner nodes;
  // the invariants catch a separator that moves to the wrong side.
  for (int gap = 1; gap <= 40; ++gap) {
    // The base keys k * 1000 leave room for up to 40 extra keys k * 1000 + 7j with a largest
    // offset of 280. The extras stay distinct and between neighbouring base keys.
    int_tree t;
    for (int k = 0; k < 700; ++k) t.insert(k * 1000, k);
    for (int k = 0; k < 700; ++k) {
      for (int j = 1; j <= gap; ++j) t.insert(k * 1000 + j * 7, 1);
    }
    check_invariants(t);
  }
}

// Keys are compared exactly, so 2.5 matches neither stored key.
TEST(BtreeMap, FloatKeysCompareExactly) {
  btree<float, float> t;
  t.insert(2.0f, 20.0f);
  t.insert(3.0f, 30.0f);
  EXPECT_EQ(t.find(2.5f), t.end());
  EXPECT_EQ(*t.find(3.0f).data(), 30.0f);
}

// clear_recursive frees everything under the root but not the root itself. The test deletes the
// root and nulls t.root so the destructor finds an empty tree.
TEST(BtreeMap, ClearRecursiveReleasesEveryNodeBelowTheRoot) {
  int_tree t;
  for (int k = 0; k < 5000; ++k) t.insert(k, k);
  ASSERT_GT(t.inner_node_count, 1u);
  t.clear_recursive(t.root);
  EXPECT_EQ(t.leaf_count, 0u);
  EXPECT_EQ(t.inner_node_count, 1u);  // the root itself is released by the destructor
  delete static_cast<int_tree::inner_node*>(t.root);
  t.root = nullptr;
}

}  // namespace
