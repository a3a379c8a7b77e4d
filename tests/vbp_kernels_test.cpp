// The four VBP rank kernels against the scalar reference on random nodes and queries.
#include "vbp/vbp_kernels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "trees/sentinel.hpp"

namespace {

template <class K>
struct kernel_case {
  using key_type = K;
  void (*rank)(const K*, int, const K*, int, int*);
  int lanes;
  int max_depth;
};

// Keys and queries drawn from a small range, so that ties with keys are frequent; some node
// slots hold the sentinel, as the empty slots of a page do.
template <class K>
void check_against_scalar(const kernel_case<K>& kc, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> key_dist(0, 200);
  for (int depth = 1; depth <= kc.max_depth; ++depth) {
    const int node_keys = (1 << depth) - 1;
    for (int round = 0; round < 50; ++round) {
      // A node laid out breadth first from sorted keys, with the slack a page provides.
      std::vector<K> sorted(static_cast<std::size_t>(node_keys));
      for (auto& k : sorted) k = static_cast<K>(key_dist(gen)) / static_cast<K>(2);
      std::sort(sorted.begin(), sorted.end());
      const int sentinels = static_cast<int>(gen() % static_cast<unsigned>(node_keys + 1));
      std::fill(sorted.end() - sentinels, sorted.end(), sentinel_key<K>());
      std::vector<K> node(static_cast<std::size_t>(node_keys + kc.lanes - 1), K{});
      int write = 0;
      for (int l = 0; l < depth; ++l) {
        const int step = 1 << (depth - l);
        for (int i = 0; i < (1 << l); ++i) node[write++] = sorted[(2 * i + 1) * step / 2 - 1];
      }
      const int count = static_cast<int>(gen() % static_cast<unsigned>(3 * kc.lanes + 2));
      std::vector<K> queries(static_cast<std::size_t>(count));
      for (auto& q : queries) q = static_cast<K>(key_dist(gen)) / static_cast<K>(2);
      std::vector<int> expected(queries.size() + 1, -7), actual(queries.size() + 1, -7);
      vbp::rank_scalar(node.data(), depth, queries.data(), count, expected.data());
      kc.rank(node.data(), depth, queries.data(), count, actual.data());
      ASSERT_EQ(actual, expected) << "depth " << depth << " count " << count;
      // The scalar reference itself: the rank is the number of node keys <= the query.
      for (int i = 0; i < count; ++i) {
        const auto le = std::upper_bound(sorted.begin(), sorted.end(), queries[i]) - sorted.begin();
        ASSERT_EQ(expected[static_cast<std::size_t>(i)], le);
      }
    }
  }
}

TEST(VbpKernels, FourIntLanesIn128Bits) {
  check_against_scalar(kernel_case<int>{vbp::rank_4x_int_128, 4, 3}, 1);
}

TEST(VbpKernels, EightIntLanesIn256Bits) {
  check_against_scalar(kernel_case<int>{vbp::rank_8x_int_256, 8, 4}, 2);
}

TEST(VbpKernels, FourDoubleLanesIn256Bits) {
  check_against_scalar(kernel_case<double>{vbp::rank_4x_double_256, 4, 3}, 3);
}

TEST(VbpKernels, FourFloatLanesIn128Bits) {
  check_against_scalar(kernel_case<float>{vbp::rank_4x_float_128, 4, 3}, 4);
}

// Doubles whose low 32 bits compare the other way than the whole values: only a 64-bit compare
// ranks them right.
TEST(VbpKernels, DoubleCompareUsesAllSixtyFourBits) {
  const double node[7 + 3] = {1.0 + 0x1p-40, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const double queries[5] = {1.0, 1.0 + 0x1p-41, 1.0 + 0x1p-40, 1.0 + 0x1p-39, 0.5};
  int ranks[5];
  vbp::rank_4x_double_256(node, 1, queries, 5, ranks);
  EXPECT_EQ(std::vector<int>(ranks, ranks + 5), (std::vector<int>{0, 0, 1, 1, 0}));
}

}  // namespace
