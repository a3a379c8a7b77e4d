// The seg layout: the k-ary encoding of one node, and the breadth-first build over both B+ trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "seg/seg_stage.hpp"
#include "seg/seg_tree.hpp"
#include "tests/support/kept_trees.hpp"
#include "trees/btree.hpp"
#include "trees/classic_bptree.hpp"

namespace {

using namespace seg;  // the layout under test
using classic::node;

constexpr double S = sentinel_key<double>();
constexpr float SF = sentinel_key<float>();

// Runs the k-ary fill into a buffer pre-set to a marker, and returns the written prefix.
template <class K>
std::vector<K> fill(const std::vector<K>& keys, std::int32_t& kary_slots) {
  const K marker = static_cast<K>(-999999);
  std::vector<K> out(seg_params<K>::key_slots, marker);
  kary_fill<K>(keys.data(), static_cast<int>(keys.size()), out.data(), kary_slots);
  auto end = std::find(out.begin(), out.end(), marker);
  EXPECT_TRUE(std::all_of(end, out.end(), [&](K x) { return x == marker; }))
      << "the written slots are not one contiguous prefix";
  return {out.begin(), end};
}

struct fill_case {
  std::vector<double> keys;
  std::vector<double> slots;
  std::int32_t kary_slots;
};

TEST(SegKaryFill, DoubleExamples) {
  const std::vector<fill_case> cases = {
      {{7}, {7, S}, 2},
      {{10, 20}, {S, S, 10, 20}, 8},
      {{10, 20, 30}, {30, S, 10, 20, S, S}, 8},
      {{1, 2, 3, 4, 5, 6, 7}, {3, 6, 1, 2, 4, 5, 7, S}, 8},
      {{1, 2, 3, 4, 5, 6, 7, 8}, {S, S, 3, 6, 1, 2, 4, 5, 7, 8}, 26},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {9, S, 3, 6, 1, 2, 4, 5, 7, 8, S, S, S, S}, 26},
  };
  for (const auto& c : cases) {
    std::int32_t kary_slots = -1;
    EXPECT_EQ(fill(c.keys, kary_slots), c.slots) << c.keys.size() << " keys";
    EXPECT_EQ(kary_slots, c.kary_slots) << c.keys.size() << " keys";
  }
}

TEST(SegKaryFill, FloatExample) {
  std::int32_t kary_slots = -1;
  const std::vector<float> slots = fill<float>({1, 2, 3, 4, 5}, kary_slots);
  EXPECT_EQ(slots, (std::vector<float>{5, SF, SF, SF, 1, 2, 3, 4, SF, SF, SF, SF}));
  EXPECT_EQ(kary_slots, 24);
}

// In-order keys of a k-ary tree written in pre-order at the positions of the perfect tree whose
// root subtree has `slots` slots; nodes that start at or after `written` are absent.
template <class K>
void in_order(const std::vector<K>& area, int offset, int slots, std::vector<K>& keys) {
  constexpr int k = seg_params<K>::k;
  if (slots <= 0 || offset >= static_cast<int>(area.size())) return;
  const int child = (slots - (k - 1)) / k;
  for (int c = 0; c < k; ++c) {
    in_order(area, offset + (k - 1) + c * child, child, keys);
    if (c < k - 1 && area[offset + c] != sentinel_key<K>()) keys.push_back(area[offset + c]);
  }
}

// k-ary height for n keys, as a table of ranges rather than a formula.
struct height_range {
  int first, last, h;
};

template <class K>
void check_every_size(const std::vector<height_range>& table, int used_at_max) {
  constexpr int k = seg_params<K>::k;
  for (const auto& r : table) {
    for (int n = r.first; n <= r.last; ++n) {
      std::vector<K> keys(static_cast<std::size_t>(n));
      for (int i = 0; i < n; ++i) keys[i] = static_cast<K>(3 * i - 40);
      std::int32_t kary_slots = -1;
      const std::vector<K> area = fill(keys, kary_slots);
      EXPECT_EQ(kary_slots, static_cast<int>(std::lround(std::pow(k, r.h))) - 1) << n << " keys";
      EXPECT_EQ(area.size() % (k - 1), 0u);
      // Every present k-ary node sits where the perfect tree of that height puts it, so an
      // in-order walk of the perfect positions gives back the keys.
      std::vector<K> back;
      in_order(area, 0, kary_slots, back);
      EXPECT_EQ(back, keys) << n << " keys";
      if (n == seg_params<K>::max_keys) {
        EXPECT_EQ(static_cast<int>(area.size()), used_at_max);
      }
    }
  }
}

TEST(SegKaryFill, EveryDoubleSizeHasTheTableHeightAndKeepsItsKeys) {
  check_every_size<double>(
      {{1, 1, 1}, {2, 7, 2}, {8, 25, 3}, {26, 79, 4}, {80, 241, 5}, {242, 254, 6}}, 262);
}

TEST(SegKaryFill, EveryFloatSizeHasTheTableHeightAndKeepsItsKeys) {
  check_every_size<float>({{1, 3, 1}, {4, 23, 2}, {24, 31, 3}}, 40);
}

TEST(SegKaryFill, KeysAreTruncatedToWholeNumbers) {
  std::int32_t kary_slots = -1;
  EXPECT_EQ(fill<double>({-2.7, -0.5, 2.7, 3.0}, kary_slots),
            (std::vector<double>{2, S, -2, 0, 3, S}));
  EXPECT_EQ(fill<float>({-2.7f, 2.7f, 1e6f}, kary_slots), (std::vector<float>{-2, 2, 1e6f, SF}));
  // Out of the int range the conversion saturates instead of being undefined.
  EXPECT_EQ(fill<double>({-1e12}, kary_slots), (std::vector<double>{-2147483648.0, S}));
}

TEST(SegKaryFill, RefusesMoreKeysThanANodeCanHold) {
  std::vector<float> keys(32, 1.0f);
  std::vector<float> out(68);
  std::int32_t kary_slots = 0;
  EXPECT_THROW(kary_fill<float>(keys.data(), 32, out.data(), kary_slots), std::length_error);
}

// ---- the build ----

using classic_seg = seg_tree<node<double>, node<double>, node<double>, double, double>;
using map_tree = btree<float, float, seg_layouts>;

node<double>* classic_tree(const std::vector<int>& order) {
  node<double>* root = nullptr;
  for (int key : order) root = insert(root, static_cast<double>(key), 10.0 * key);
  testing_support::kept(root);
  return root;
}

std::vector<int> insertion_order(int n, bool shuffled) {
  std::vector<int> keys(static_cast<std::size_t>(n));
  std::iota(keys.begin(), keys.end(), 0);
  if (shuffled) std::shuffle(keys.begin(), keys.end(), std::mt19937(n));
  return keys;
}

TEST(SegBuild, SingleLeafOfTheDefaultWorkload) {
  classic_seg seg;
  seg.seg_transform_tree(classic_tree(insertion_order(100, false)));
  ASSERT_NE(seg.nodes.data(), nullptr);
  EXPECT_EQ(seg.height, 1);
  const auto& leaf = seg.nodes[0];
  EXPECT_EQ(leaf.child_index[0], -1);
  for (int j = 0; j < 100; ++j) {
    EXPECT_EQ(leaf.child_index[1 + j], j);
    EXPECT_EQ(seg.values[j], 10.0 * j);
  }
  EXPECT_EQ(leaf.kary_slots, 242);
  const std::vector<int> subtree(leaf.subtree_slots, leaf.subtree_slots + 10);
  EXPECT_EQ(subtree, (std::vector<int>{242, 80, 26, 8, 2, 0, 0, 0, 0, 0}));
}

TEST(SegBuild, SubtreeSlotsOfTheEmptyTopExamples) {
  // Two double keys and five float keys both get an all-sentinel top.
  classic_seg d;
  d.seg_transform_tree(classic_tree({10, 20}));
  EXPECT_EQ(std::vector<int>(d.nodes[0].subtree_slots, d.nodes[0].subtree_slots + 3),
            (std::vector<int>{8, 2, 0}));
  map_tree f;
  for (int i = 1; i <= 5; ++i) f.insert(static_cast<float>(i), 10.0f * i);
  f.seg_layout.seg_transform_tree(f.root);
  EXPECT_EQ(std::vector<int>(f.seg_layout.nodes[0].subtree_slots,
                             f.seg_layout.nodes[0].subtree_slots + 3),
            (std::vector<int>{24, 4, 0}));
}

TEST(SegBuild, EmptySourceLeavesTheLayoutEmpty) {
  classic_seg seg;
  seg.seg_transform_tree(nullptr);
  EXPECT_EQ(seg.nodes.data(), nullptr);
  EXPECT_EQ(seg.height, 0);
  EXPECT_EQ(seg.values.data(), nullptr);
  std::vector<double> out(3, -1.0);
  EXPECT_EQ(seg.seg_search<true>({1.0, 2.0, 3.0}, out.data()), 0);
  EXPECT_EQ(out, (std::vector<double>(3, -1.0)));
}

// Walks the source tree breadth-first and checks that nodes[i] encodes the i-th source node: its
// children by index, its leaf payloads by index into values, values in ascending key order.
template <class Src, class Seg, class Keys, class Children, class Payload, class IsLeaf>
void check_structure(const Src* root, const Seg& seg, Keys keys_of, Children children_of,
                     Payload payload_of, IsLeaf is_leaf, int expected_height, int key_total) {
  std::vector<const Src*> order{root};
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (!is_leaf(order[i])) {
      for (const Src* c : children_of(order[i])) order.push_back(c);
    }
  }
  EXPECT_EQ(seg.height, expected_height);
  std::int32_t previous_last = -1;
  double previous_key = -1e300;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const auto& s = seg.nodes[i];
    const auto keys = keys_of(order[i]);
    if (is_leaf(order[i])) {
      EXPECT_EQ(s.child_index[0], previous_last) << "seg node " << i;
      for (std::size_t j = 0; j < keys.size(); ++j) {
        const std::int32_t v = s.child_index[1 + j];
        EXPECT_EQ(v, previous_last + 1 + static_cast<std::int32_t>(j));
        EXPECT_EQ(seg.values[v], payload_of(order[i], j));
        EXPECT_GT(keys[j], previous_key);
        previous_key = keys[j];
      }
      previous_last += static_cast<std::int32_t>(keys.size());
    } else {
      const auto children = children_of(order[i]);
      for (std::size_t j = 0; j < children.size(); ++j) {
        const auto at = std::find(order.begin(), order.end(), children[j]) - order.begin();
        EXPECT_EQ(s.child_index[j], at) << "seg node " << i << " child " << j;
      }
    }
  }
  EXPECT_EQ(previous_last + 1, key_total);
}

class SegBuildBothOrders : public ::testing::TestWithParam<bool> {};

TEST_P(SegBuildBothOrders, ClassicTreeOfThreeLevels) {
  const int n = 80000;  // more leaves than one inner node holds, in either order: three levels
  node<double>* root = classic_tree(insertion_order(n, GetParam()));
  classic_seg seg;
  seg.seg_transform_tree(root);
  using N = node<double>;
  check_structure(
      root, seg, [](const N* x) { return std::vector<double>(x->keys, x->keys + x->key_count); },
      [](const N* x) {
        std::vector<const N*> c;
        for (int j = 0; j <= x->key_count; ++j) c.push_back(static_cast<const N*>(x->entries[j]));
        return c;
      },
      [](const N* x, std::size_t j) { return *static_cast<const double*>(x->entries[j]); },
      [](const N* x) { return x->leaf_flag; }, 3, n);
  for (int i = 0; i < n; ++i) ASSERT_EQ(seg.values[i], 10.0 * i);
}

TEST_P(SegBuildBothOrders, MapTreeHeldInItsOwnMember) {
  const int n = 5000;
  map_tree t;
  for (int key : insertion_order(n, GetParam())) t.insert(static_cast<float>(key), 10.0f * key);
  t.seg_layout.seg_transform_tree(t.root);
  using N = map_tree::node;
  using I = map_tree::inner_node;
  using L = map_tree::leaf_node;
  check_structure(
      static_cast<const N*>(t.root), t.seg_layout,
      [](const N* x) {
        const float* k =
            x->isleafnode() ? static_cast<const L*>(x)->keys : static_cast<const I*>(x)->keys;
        return std::vector<float>(k, k + x->key_count);
      },
      [](const N* x) {
        const auto* in = static_cast<const I*>(x);
        return std::vector<const N*>(in->children, in->children + in->key_count + 1);
      },
      [](const N* x, std::size_t j) { return static_cast<const L*>(x)->values[j]; },
      [](const N* x) { return x->isleafnode(); }, t.root->node_level + 1, n);
  EXPECT_GE(t.seg_layout.height, 3);
  for (int i = 0; i < n; ++i) ASSERT_EQ(t.seg_layout.values[i], 10.0f * i);
}

INSTANTIATE_TEST_SUITE_P(Orders, SegBuildBothOrders, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "shuffled" : "ascending"; });

}  // namespace
