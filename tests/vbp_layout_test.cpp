// The VBP layout: pages built from B+ tree nodes and from binary trees, slot for slot.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "harness/sources.hpp"
#include "harness/workload.hpp"
#include "tests/support/kept_trees.hpp"
#include "tests/vbp_test_support.hpp"
#include "vbp/vbp_stage.hpp"

namespace {

using namespace vbp_testing;
using fan8 = vbp::btree_int_omp;
using fan16 = btree_int_stats_parallel;  // the stats program's shape, without its printing

// The first level_count entries of one of a page's per-level arrays.
template <class Page>
std::vector<int> levels(const Page& p, const std::int32_t (&field)[5]) {
  return std::vector<int>(field, field + p.level_count);
}

// Each key written where the slot formula puts it; sentinels in slots past the node's keys.
template <class Page, class Slot>
void expect_arrangement(const Page& p, int d, Slot&& slot_key) {
  const std::vector<int> order = expected_slot_order(p.bits, d);
  ASSERT_EQ(static_cast<int>(order.size()), (1 << p.bits) - 1);
  for (std::size_t e = 0; e < order.size(); ++e) {
    ASSERT_EQ(p.simd_keys[e], slot_key(order[e])) << "entry " << e << " slot " << order[e];
  }
}

// A leaf that is the root, with 31 keys: slot p holds key p.
handmade_bplus full_leaf() {
  std::vector<int> keys(31);
  std::iota(keys.begin(), keys.end(), 0);
  return make_bplus(keys, 31, 21);
}

TEST(VbpBplusLayout, FullFiveBitPageWithFanOutEight) {
  auto src = full_leaf();
  bplus_layout<fan8> t{};
  t.vbp_transform_tree(src.root);
  const auto& p = t.pages[0];
  EXPECT_EQ(p.bits, 5);
  EXPECT_EQ(p.slot_count, 32);
  EXPECT_EQ(levels(p, p.level_depth), (std::vector<int>{3, 2}));
  EXPECT_EQ(levels(p, p.level_node_keys), (std::vector<int>{7, 3}));
  EXPECT_EQ(levels(p, p.level_start), (std::vector<int>{0, 7}));
  EXPECT_EQ(std::vector<int>(p.simd_keys, p.simd_keys + 7),
            (std::vector<int>{15, 7, 23, 3, 11, 19, 27}));
  for (int n = 0; n < 8; ++n) {
    EXPECT_EQ(std::vector<int>(p.simd_keys + 7 + 3 * n, p.simd_keys + 10 + 3 * n),
              (std::vector<int>{4 * n + 1, 4 * n, 4 * n + 2}));
  }
  EXPECT_EQ(p.simd_keys[31], 0);  // slack stays zero
}

TEST(VbpBplusLayout, FullFiveBitPageWithFanOutSixteen) {
  auto src = full_leaf();
  bplus_layout<fan16> t{};
  t.vbp_transform_tree(src.root);
  const auto& p = t.pages[0];
  EXPECT_EQ(levels(p, p.level_depth), (std::vector<int>{4, 1}));
  EXPECT_EQ(levels(p, p.level_node_keys), (std::vector<int>{15, 1}));
  EXPECT_EQ(levels(p, p.level_start), (std::vector<int>{0, 15}));
  EXPECT_EQ(std::vector<int>(p.simd_keys, p.simd_keys + 7),
            (std::vector<int>{15, 7, 23, 3, 11, 19, 27}));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(p.simd_keys[7 + i], 4 * i + 1);
  for (int n = 0; n < 16; ++n) EXPECT_EQ(p.simd_keys[15 + n], 2 * n);
}

// A root of 20 keys over 21 leaves of 3 keys: keys 0, 1, 2 | 3, 4, 5 | ...
TEST(VbpBplusLayout, InnerNodeOfTwentyKeys) {
  std::vector<int> keys(63);
  std::iota(keys.begin(), keys.end(), 0);
  auto src = make_bplus(keys, 3, 21);
  bplus_layout<fan8> t{};
  t.vbp_transform_tree(src.root);
  ASSERT_EQ(t.height, 2);
  ASSERT_EQ(t.page_count, 22);
  ASSERT_EQ(t.inner_count, 1);
  ASSERT_EQ(t.value_count, 63);
  const auto& root = t.pages[0];
  EXPECT_FALSE(root.is_leaf);
  EXPECT_EQ(root.key_count, 20);
  EXPECT_EQ(root.bits, 5);
  EXPECT_EQ(root.child_base, 1);
  EXPECT_EQ(root.source_keys, static_cast<bp_inner*>(src.root)->keys);
  EXPECT_EQ(levels(root, root.level_depth), (std::vector<int>{3, 2}));
  EXPECT_EQ(levels(root, root.level_node_keys), (std::vector<int>{7, 3}));
  expect_arrangement(root, 3,
                     [](int slot) { return slot < 20 ? 3 * slot + 2 : sentinel_key<int>(); });
  for (int j = 0; j < 21; ++j) {
    const auto& leaf = t.pages[1 + j];
    EXPECT_TRUE(leaf.is_leaf);
    EXPECT_EQ(leaf.child_base, 3 * j);
    EXPECT_EQ(leaf.key_count, 3);
    EXPECT_EQ(leaf.bits, 2);
  }
  EXPECT_EQ(std::vector<int>(t.values.data(), t.values.data() + 63), src.values);
}

TEST(VbpBplusLayout, NodeOfFiveKeysIsOneSevenKeyNode) {
  auto src = make_bplus({10, 20, 30, 40, 50}, 31, 21);
  bplus_layout<fan16> t{};
  t.vbp_transform_tree(src.root);
  ASSERT_EQ(t.page_count, 1);
  const auto& p = t.pages[0];
  EXPECT_EQ(p.bits, 3);
  EXPECT_EQ(p.level_count, 1);
  EXPECT_EQ(p.level_depth[0], 3);
  EXPECT_EQ(p.level_node_keys[0], 7);
  const int s = sentinel_key<int>();
  EXPECT_EQ(std::vector<int>(p.simd_keys, p.simd_keys + 7),
            (std::vector<int>{40, 20, s, 10, 30, 50, s}));
}

// Keys 0 .. 30 ascending: the root is a leaf.
TEST(VbpBplusLayout, RootLeafFromTheTreeMap) {
  btree<int, int> tree;
  for (int i = 0; i < 31; ++i) tree.insert(i, 10 * i);
  bplus_layout<fan8> t{};
  t.vbp_transform_tree(tree.root);
  EXPECT_EQ(t.height, 1);
  EXPECT_EQ(t.page_count, 1);
  EXPECT_EQ(t.inner_count, 0);
  EXPECT_EQ(t.value_count, 31);
  EXPECT_TRUE(t.pages[0].is_leaf);
  EXPECT_EQ(t.pages[0].child_base, 0);
  for (int i = 0; i < 31; ++i) EXPECT_EQ(t.values[i], 10 * i);
}

TEST(VbpBplusLayout, PagesOfTheDefaultTreeMap) {
  btree<int, int> tree;
  for (int i = 0; i < 100; ++i) tree.insert(i, 10 * i);
  bplus_layout<fan8> t{};
  t.vbp_transform_tree(tree.root);
  EXPECT_EQ(t.height, 2);
  EXPECT_EQ(t.page_count, 7);
  EXPECT_EQ(t.inner_count, 1);
  EXPECT_EQ(t.value_count, 100);
  EXPECT_EQ(t.pages[0].key_count, 5);
  EXPECT_EQ(t.pages[0].child_base, 1);
  const int sizes[6] = {15, 15, 15, 15, 15, 25};
  for (int j = 0, base = 0; j < 6; base += sizes[j++]) {
    EXPECT_EQ(t.pages[1 + j].key_count, sizes[j]);
    EXPECT_EQ(t.pages[1 + j].child_base, base);
  }
  for (int i = 0; i < 100; ++i) EXPECT_EQ(t.values[i], 10 * i);
}

// Breadth-first numbering over three levels: each inner page's children are the consecutive
// pages from its child_base, in the order of its children.
TEST(VbpBplusLayout, ChildBaseNumbersChildrenBreadthFirst) {
  std::vector<int> keys(200);
  std::iota(keys.begin(), keys.end(), 0);
  auto src = make_bplus(keys, 4, 5);  // 50 leaves, 10 + 2 + 1 inner nodes
  bplus_layout<fan8> t{};
  t.vbp_transform_tree(src.root);
  ASSERT_EQ(t.height, 4);
  ASSERT_EQ(t.inner_count, 13);
  ASSERT_EQ(t.page_count, 63);
  std::vector<const int*> key_arrays;  // the nodes in breadth-first order, through their keys
  std::vector<bp_node*> queue{src.root};
  for (std::size_t i = 0; i < queue.size(); ++i) {
    if (queue[i]->isleafnode()) {
      key_arrays.push_back(static_cast<bp_leaf*>(queue[i])->keys);
      continue;
    }
    auto* n = static_cast<bp_inner*>(queue[i]);
    key_arrays.push_back(n->keys);
    for (int c = 0; c <= n->key_count; ++c) queue.push_back(n->children[c]);
  }
  for (int i = 0; i < t.page_count; ++i) EXPECT_EQ(t.pages[i].source_keys, key_arrays[i]) << i;
  for (int i = 0; i < t.inner_count; ++i) {
    auto* n = static_cast<bp_inner*>(queue[static_cast<std::size_t>(i)]);
    for (int c = 0; c <= n->key_count; ++c) {
      EXPECT_EQ(t.pages[t.pages[i].child_base + c].source_keys,
                key_arrays[static_cast<std::size_t>(
                    std::find(queue.begin(), queue.end(), n->children[c]) - queue.begin())]);
    }
  }
  EXPECT_EQ(t.pages[t.inner_count].child_base, 0);
  EXPECT_EQ(t.pages[t.page_count - 1].child_base, 196);
}

// ---- Build from a binary tree --------------------------------------------------------------

template <class C>
struct binary_build {
  binary_layout<C> t{};
  memory::layout_array<typename C::key_type> padded;
  std::vector<record<typename C::key_type, typename C::key_type>> records;

  template <class Rule = median_split>
  explicit binary_build(int n, Rule = {})
      : records(harness::make_records<typename C::key_type>(n)) {
    auto* root = testing_support::kept(build_binary_tree<Rule>(records.data(), 0, n));
    padded = vbp::build_from_binary_tree(t, root, n);
  }
};

TEST(VbpBinaryLayout, PaddedHeightIsExact) {
  EXPECT_EQ(vbp::padded_height(1), 1);
  for (int k = 1; k <= 31; ++k) {
    const std::int64_t p = std::int64_t{1} << k;
    EXPECT_EQ(vbp::padded_height(p - 1), k);
    EXPECT_EQ(vbp::padded_height(p), k + 1);
    EXPECT_EQ(vbp::padded_height(p + 1), k + 1);
  }
  EXPECT_EQ(vbp::page_levels(15, 10), 2);
  EXPECT_EQ(vbp::page_levels(20, 10), 2);
  EXPECT_EQ(vbp::page_levels(21, 10), 3);
  EXPECT_EQ(vbp::page_levels(1, 8), 1);
}

TEST(VbpBinaryLayout, TwentyThousandKeysWithTenPageBits) {
  binary_build<vbp::balbin_int_omp> b(20000);
  const auto& t = b.t;
  EXPECT_EQ(vbp::padded_height(20000), 15);
  EXPECT_EQ(t.height, 2);
  EXPECT_EQ(t.page_count, 1025);
  EXPECT_EQ(t.inner_count, 1);
  EXPECT_EQ(t.value_count, 20001);
  const auto& root = t.pages[0];
  EXPECT_EQ(root.bits, 10);
  EXPECT_EQ(root.slot_count, 1024);
  EXPECT_EQ(root.key_count, 1023);
  EXPECT_EQ(root.child_base, 1);
  EXPECT_EQ(root.source_keys, nullptr);
  EXPECT_FALSE(root.is_leaf);
  EXPECT_EQ(levels(root, root.level_depth), (std::vector<int>{4, 4, 2}));
  EXPECT_EQ(levels(root, root.level_node_keys), (std::vector<int>{15, 15, 3}));
  EXPECT_EQ(levels(root, root.level_start), (std::vector<int>{0, 15, 255}));
  EXPECT_EQ(root.simd_keys[0], 16383);
  for (int j = 0; j < 1024; ++j) {
    const auto& leaf = t.pages[1 + j];
    ASSERT_TRUE(leaf.is_leaf);
    ASSERT_EQ(leaf.bits, 5);
    ASSERT_EQ(leaf.key_count, 31);
    ASSERT_EQ(levels(leaf, leaf.level_depth), (std::vector<int>{4, 1}));
    ASSERT_EQ(leaf.child_base, 32 * j + 1);
  }
}

// Every page of every program's shape is the slot arrangement of its range of the padded array:
// page slot p is index first + (p + 1) 2^(m - b) - 1 of a range of 2^m - 1 keys.
template <class C>
void check_pages_against_slot_formula(int n) {
  binary_build<C> b(n);
  const auto& t = b.t;
  const int h = vbp::padded_height(n);
  const std::int64_t padded = (std::int64_t{1} << h) - 1;
  ASSERT_EQ(t.value_count, n + 1);
  int g = 0;
  for (int u = 0; u < t.height; ++u) {
    const int m = h - C::page_bits * u;
    const std::int64_t covered = padded >> (C::page_bits * u);
    ASSERT_EQ(covered, (std::int64_t{1} << m) - 1);
    for (std::int64_t i = 0; i < (std::int64_t{1} << (C::page_bits * u)); ++i, ++g) {
      const auto& p = t.pages[g];
      const int bits = std::min(m, C::page_bits);
      ASSERT_EQ(p.bits, bits);
      ASSERT_EQ(p.key_count, (1 << bits) - 1);
      ASSERT_EQ(p.is_leaf, u == t.height - 1);
      const std::int64_t first = i * (covered + 1);
      expect_arrangement(p, C::node_depth, [&](int slot) {
        return b.padded[first + (std::int64_t{slot} + 1) * (std::int64_t{1} << (m - bits)) - 1];
      });
    }
  }
  ASSERT_EQ(g, t.page_count);
}

TEST(VbpBinaryLayout, EveryPageFollowsTheSlotFormula) {
  for (int n : {1, 2, 3, 7, 8, 255, 256, 511, 512, 1023, 1024, 1025, 5000, 70000}) {
    SCOPED_TRACE(n);
    check_pages_against_slot_formula<vbp::balbin_double_omp>(n);
    check_pages_against_slot_formula<vbp::randbin_float_omp>(n);
    check_pages_against_slot_formula<vbp::balbin_int_omp>(n);
    check_pages_against_slot_formula<vbp::randbin_int_seq>(n);
  }
}

TEST(VbpBinaryLayout, OneKey) {
  binary_build<vbp::randbin_int_seq> b(1);
  EXPECT_EQ(b.t.height, 1);
  EXPECT_EQ(b.t.page_count, 1);
  EXPECT_EQ(b.t.inner_count, 0);
  EXPECT_EQ(b.t.pages[0].bits, 1);
  EXPECT_EQ(b.t.pages[0].child_base, 1);
  EXPECT_EQ(b.t.pages[0].simd_keys[0], 0);
  EXPECT_EQ(b.t.value_count, 2);
  EXPECT_EQ(b.t.values[0], 0);
  EXPECT_EQ(b.t.values[1], 0);
}

TEST(VbpBinaryLayout, FullPaddedArrayHoldsNoSentinel) {
  for (int n : {7, 255, 4095}) {
    binary_build<vbp::balbin_double_seq> b(n);
    for (int g = 0; g < b.t.page_count; ++g) {
      const auto& p = b.t.pages[g];
      for (int e = 0; e < p.key_count; ++e) ASSERT_LT(p.simd_keys[e], n) << n;
    }
  }
}

// n = 1024 with 10 page bits: a root of 1023 keys, then 1024 one-key leaves of which the right
// half lies beyond the last key.
TEST(VbpBinaryLayout, PowerOfTwoKeysLeaveSentinelLeaves) {
  binary_build<vbp::balbin_int_omp> b(1024);
  const auto& t = b.t;
  ASSERT_EQ(t.height, 2);
  ASSERT_EQ(t.page_count, 1025);
  EXPECT_EQ(t.pages[0].key_count, 1023);
  for (int j = 0; j < 1024; ++j) {
    const auto& leaf = t.pages[1 + j];
    ASSERT_EQ(leaf.key_count, 1);
    ASSERT_EQ(leaf.child_base, 2 * j + 1);
    ASSERT_EQ(leaf.simd_keys[0], j < 512 ? 2 * j : sentinel_key<int>()) << j;
  }
}

// The walk fills the layout's values: the smallest key's value, then every key's value.
TEST(VbpBinaryLayout, ValuesRepeatTheSmallestKeysValueFirst) {
  for (int n : {1, 2, 3, 4, 7, 100, 1025}) {
    binary_build<vbp::balbin_double_omp> balanced(n, median_split{});
    binary_build<vbp::balbin_double_omp> random(n, random_split{});
    std::vector<double> expected{0.0};
    for (int i = 0; i < n; ++i) expected.push_back(10.0 * i);
    EXPECT_EQ(std::vector<double>(balanced.t.values.data(), balanced.t.values.data() + n + 1),
              expected)
        << n;
    EXPECT_EQ(std::vector<double>(random.t.values.data(), random.t.values.data() + n + 1), expected)
        << n;
    EXPECT_EQ(random.t.value_count, n + 1);
  }
}

TEST(VbpBinaryLayout, BalancedAndRandomTreesGiveTheSameLayout) {
  for (int n : {1, 2, 3, 100, 3000}) {
    binary_build<vbp::randbin_float_omp> balanced(n, median_split{});
    binary_build<vbp::randbin_float_omp> random(n, random_split{});
    ASSERT_EQ(balanced.t.page_count, random.t.page_count);
    ASSERT_EQ(std::memcmp(balanced.t.pages.data(), random.t.pages.data(), random.t.pages.bytes()),
              0)
        << n;
    ASSERT_EQ(
        std::memcmp(balanced.t.values.data(), random.t.values.data(), sizeof(float) * (n + 1u)), 0);
  }
}

// The size known before the build is what the build allocates, on both sides of each step (a
// new page level at n = 2^(k page_bits)), and a layout beyond the machine is refused before
// anything is allocated.
template <class C>
void check_build_bytes(int n) {
  using K = typename C::key_type;
  auto records = harness::make_records<K>(n);
  auto* root = build_binary_tree<median_split>(records.data(), 0, n);
  const std::size_t before = memory::live_bytes();
  binary_layout<C> t{};
  const auto padded = vbp::build_from_binary_tree(t, root, n);
  EXPECT_EQ(memory::live_bytes() - before, (vbp::binary_build_bytes<binary_layout<C>, K>(n))) << n;
  destroy_binary_tree(root);
}

TEST(VbpBinaryLayout, BytesKnownBeforeTheBuild) {
  for (int n : {1, 2, 255, 256, 511, 512, 1023, 1024, 65535, 65536}) {
    check_build_bytes<vbp::balbin_double_omp>(n);
    check_build_bytes<vbp::randbin_float_omp>(n);
    check_build_bytes<vbp::balbin_int_omp>(n);
  }
  // The step of the ten-bit pages: two page levels up to 2^20 - 1 keys, three from 2^20.
  using big = binary_layout<vbp::balbin_int_omp>;
  EXPECT_LT((vbp::binary_build_bytes<big, int>((1 << 20) - 1)), 20ull << 20);
  EXPECT_GT((vbp::binary_build_bytes<big, int>(1 << 20)), 4ull << 30);
}

TEST(VbpBinaryLayout, LayoutLargerThanTheMachineIsRefusedBeforeAllocating) {
  // 2 x 10^8 keys in pages of 9 bits: four page levels, over 500 GiB.
  binary_layout<vbp::randbin_int_seq> t{};
  try {
    vbp::build_from_binary_tree<binary_layout<vbp::randbin_int_seq>, int>(t, nullptr, 200000000);
    FAIL() << "not refused";
  } catch (const memory::too_large& e) {
    EXPECT_EQ(e.needed_bytes,
              (vbp::binary_build_bytes<binary_layout<vbp::randbin_int_seq>, int>(200000000)));
    EXPECT_GT(e.needed_bytes, 500ull << 30);
    EXPECT_EQ(std::string(e.what()).rfind("the layout needs ", 0), 0u) << e.what();
  }
  EXPECT_FALSE(t.pages);
  EXPECT_FALSE(t.values);
}

}  // namespace

// ---- Statistics ----------------------------------------------------------------------------

// The mean is summed exactly now; wherever the float sum it replaced was exact, the printed
// float must be the same: every total a tree of up to 10^6 keys can have, over every page
// count up to 500 exhaustively, and sampled page counts up to the most such a tree has.
TEST(VbpStatistics, MeanIsTheOldFloatQuotientWhereverTheFloatSumWasExact) {
  // Summing page by page in float gave exactly float(total) while every partial sum stayed
  // below 2^24, as it does for every tree of up to 10^6 keys.
  const auto old_mean = [](std::int64_t total, std::int64_t pages) {
    return static_cast<float>(total) / static_cast<float>(pages);
  };
  for (std::int64_t pages = 1; pages <= 500; ++pages) {
    for (std::int64_t total = 0; total <= 32 * pages; ++total) {
      ASSERT_EQ(vbp::mean_key_count(total, pages), old_mean(total, pages)) << total << "/" << pages;
    }
  }
  std::mt19937_64 random(7);
  for (int i = 0; i < 1'000'000; ++i) {
    const std::int64_t pages = 1 + static_cast<std::int64_t>(random() % 130'000);
    const std::int64_t total = static_cast<std::int64_t>(random() % 1'000'001);
    ASSERT_EQ(vbp::mean_key_count(total, pages), old_mean(total, pages)) << total << "/" << pages;
  }
}

// The exact sum where a float sum drifts: 7 million pages of 15 and 16 keys.
TEST(VbpStatistics, MeanStaysExactWhereAFloatSumWouldDrift) {
  const std::int64_t pages = 7'000'000, total = pages * 15 + pages / 7;
  float drifting = 0.0f;
  for (std::int64_t p = 0; p < pages; ++p) drifting += (p % 7 == 0) ? 16.0f : 15.0f;
  EXPECT_NE(drifting / static_cast<float>(pages), vbp::mean_key_count(total, pages));
  EXPECT_EQ(vbp::mean_key_count(total, pages),
            static_cast<float>(static_cast<double>(total) / static_cast<double>(pages)));
}
