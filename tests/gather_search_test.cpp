// The gather search: both kernels against the scalar reference, and whole batched searches over
// both builds against the reference lookup, with the result order and the untouched entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <random>
#include <vector>

#include "gather/gather_stage.hpp"
#include "harness/workload.hpp"
#include "tests/support/edge_queries.hpp"
#include "tests/support/reference.hpp"
#include "tests/support/source_trees.hpp"

namespace {

using namespace gather;  // the layout under test
using classic::node;

using testing_support::reference_lookup;

// Keys 1, 3, 5, ... so that every query between two keys is an integer too. Guard keys on both
// sides would turn a probe outside 0 .. d - 1 into a wrong position.
template <class K>
std::vector<K> odd_keys_with_guards(int d) {
  std::vector<K> v(static_cast<std::size_t>(d) + 2);
  v.front() = static_cast<K>(INT_MAX);
  for (int i = 0; i < d; ++i) v[i + 1] = static_cast<K>(2 * i + 1);
  v.back() = static_cast<K>(INT_MIN);
  return v;
}

// Every lane of G groups searched side by side gets the number of keys <= its query.
template <class K, int G>
void check_kernel(int d, const std::vector<K>& queries) {
  using lanes = gather_lanes<K>;
  constexpr int block = lanes::count * G;
  const auto keys = odd_keys_with_guards<K>(d);
  const K* k = keys.data() + 1;
  std::vector<K> q = queries;
  while (q.size() % block != 0) q.push_back(static_cast<K>(0));
  std::vector<typename lanes::position> pos(q.size());
  for (std::size_t g = 0; g < q.size(); g += block) {
    lanes::template rank<G>(k, d, &q[g], &pos[g]);
  }
  for (std::size_t i = 0; i < q.size(); ++i) {
    ASSERT_EQ(pos[i], gather_rank_reference(k, d, q[i])) << "d " << d << " query " << q[i];
  }
}

template <class K, int G>
void check_kernel_over_sizes() {
  std::mt19937 rng(7);
  for (int d : {0, 1, 2, 3, 4, 7, 8, 15, 16, 17, 31, 100, 253, 254, 255, 1000, 10000, 1000000}) {
    std::vector<K> q{static_cast<K>(INT_MIN), static_cast<K>(INT_MAX), static_cast<K>(-1),
                     static_cast<K>(2 * d), static_cast<K>(2 * d + 1)};
    if (d <= 300) {
      for (int x = -2; x <= 2 * d + 2; ++x) q.push_back(static_cast<K>(x));
    } else {
      std::uniform_int_distribution<int> any(-2, 2 * d + 2);
      for (int i = 0; i < 4000; ++i) q.push_back(static_cast<K>(any(rng)));
    }
    std::shuffle(q.begin(), q.end(), rng);
    check_kernel<K, G>(d, q);
  }
}

TEST(GatherKernel, TwoDoubleLanesMatchTheScalarReference) {
  check_kernel_over_sizes<double, 1>();
  check_kernel_over_sizes<double, gather_interleave>();
  check_kernel<double, 1>(5, {0.5, 1.0, 1.5, 8.75, -0.0, 9.0, 9.5, 3.0000001});
}

TEST(GatherKernel, EightIntLanesMatchTheScalarReference) {
  check_kernel_over_sizes<int, 1>();
  check_kernel_over_sizes<int, gather_interleave>();
}

TEST(GatherKernel, StepCountIsTheFixedOne) {
  const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {2, 2},   {3, 2},      {4, 3},
                                       {7, 3}, {8, 4}, {254, 8}, {10000, 14}, {1000000, 20}};
  for (auto [d, k] : cases) EXPECT_EQ(gather_steps(d), k) << d;
}

// Checks a whole search: batch b answers queries b x batch .. (b + 1) x batch - 1, grouped by
// leaf from the rightmost leaf to the leftmost, each group in query order; entries from
// T x batch on, and one past the end, stay untouched. leaf_first_keys lists the first key of
// every leaf (empty for the single-node layouts, where every query shares the one leaf).
template <class Tree, class K, class V>
void check_search(const Tree& t, const std::vector<K>& keys, const std::vector<V>& values,
                  const std::vector<K>& queries, const std::vector<K>& leaf_first_keys) {
  using result = typename Tree::result_type;
  constexpr int threads = Tree::shape::threads;
  const int n = static_cast<int>(queries.size());
  const int batch = n / threads;
  const result poison{static_cast<K>(-12345), static_cast<V>(-54321)};
  std::vector<result> results(static_cast<std::size_t>(n) + 1, poison);
  t.gather_search(queries, results.data());

  auto leaf_of = [&](K q) -> long {
    auto it = std::upper_bound(leaf_first_keys.begin(), leaf_first_keys.end(), q);
    return it == leaf_first_keys.begin() ? 0 : it - leaf_first_keys.begin() - 1;
  };
  for (int b = 0; b < threads; ++b) {
    std::vector<K> expected(queries.begin() + b * batch, queries.begin() + (b + 1) * batch);
    std::stable_sort(expected.begin(), expected.end(),
                     [&](K x, K y) { return leaf_of(x) > leaf_of(y); });
    for (int j = 0; j < batch; ++j) {
      const result& r = results[static_cast<std::size_t>(b * batch + j)];
      ASSERT_EQ(r.key, expected[j]) << "batch " << b << " entry " << j;
      ASSERT_EQ(r.value, reference_lookup(keys, values, r.key)) << "query " << r.key;
    }
  }
  for (int i = threads * batch; i <= n; ++i) {
    ASSERT_EQ(results[i].key, poison.key) << i;
    ASSERT_EQ(results[i].value, poison.value) << i;
  }
}

// The shared table of queries no workload makes, twice in every batch: each answer is the row's,
// and every row asked comes back as often.
template <class Tree, class V>
void check_edge_queries(const Tree& t, const std::vector<V>& values) {
  using K = decltype(Tree::result_type::key);
  const auto rows = testing_support::edge_queries<K>();
  std::vector<K> q;
  for (int i = 0; i < 2 * Tree::shape::threads; ++i) {
    for (const auto& row : rows) q.push_back(row.query);
  }
  std::vector<typename Tree::result_type> results(q.size());
  t.gather_search(q, results.data());
  std::vector<int> answered(rows.size());
  for (const auto& r : results) {
    const auto* row = testing_support::edge_row_of(rows, r.key);
    ASSERT_NE(row, nullptr) << r.key;
    ++answered[static_cast<std::size_t>(row - rows.data())];
    ASSERT_TRUE(testing_support::answers_edge(*row, r.value, values));
  }
  EXPECT_EQ(answered, std::vector<int>(rows.size(), 2 * Tree::shape::threads));
}

// Queries on, between, below and above the keys 0 .. n - 1, plus the workload's own, mixed.
template <class K>
std::vector<K> queries_for(int n, int extra) {
  std::vector<K> q{static_cast<K>(-1),       static_cast<K>(-100),    static_cast<K>(n),
                   static_cast<K>(n + 1000), static_cast<K>(INT_MAX), static_cast<K>(INT_MIN)};
  const int step = std::max(1, n / 2000);
  for (int k = 0; k < n; k += step) {
    q.push_back(static_cast<K>(k));
    if constexpr (std::is_floating_point_v<K>) q.push_back(static_cast<K>(k + 0.5));
  }
  auto w = harness::generate_queries<K>(n, extra);
  q.insert(q.end(), w.begin(), w.end());
  std::shuffle(q.begin(), q.end(), std::mt19937(static_cast<unsigned>(n)));
  return q;
}

using tree_node = node<double>;
using bptree_layout =
    gather_tree<tree_node, tree_node, tree_node, double, double, gather_bptree_double_shape>;

struct bptree_search_case {
  int n;
  int order;
};

class GatherSearchOverBptree : public ::testing::TestWithParam<bptree_search_case> {};

TEST_P(GatherSearchOverBptree, MatchesTheReferenceGroupedByLeafFromTheRight) {
  const auto [n, order] = GetParam();
  tree_node* root = testing_support::classic_tree(n, order);
  bptree_layout t{};
  t.gather_transform_tree(root);

  std::vector<double> keys, values, first_keys;
  for (int k = 0; k < n; ++k) {
    keys.push_back(k);
    values.push_back(10.0 * k);
  }
  for (int u = 0; u < t.node_cnt; ++u) {
    if (t.nodes[u].leaf_flag) first_keys.push_back(t.nodes[u].keys[0]);
  }
  for (int extra : {0, 1, 2, 3, 1001}) {  // every remainder of the four batches
    check_search(t, keys, values, queries_for<double>(n, extra), first_keys);
  }
  check_edge_queries(t, values);
}

INSTANTIATE_TEST_SUITE_P(Sizes, GatherSearchOverBptree,
                         ::testing::Values(bptree_search_case{1, 0}, bptree_search_case{2, 1},
                                           bptree_search_case{254, 0}, bptree_search_case{255, 1},
                                           bptree_search_case{1000, 0}, bptree_search_case{1000, 1},
                                           bptree_search_case{40000, 0},
                                           bptree_search_case{40000, 1}),
                         [](const auto& info) {
                           return std::to_string(info.param.n) +
                                  (info.param.order == 0 ? "_ascending" : "_shuffled");
                         });

// Below the smallest key the layout built from the B+ tree answers with the smallest key's value
// (the leftmost leaf has no value to its left).
TEST(GatherSearchOverBptree, QueryBelowEveryKeyGetsTheSmallestKeysValue) {
  tree_node* root = nullptr;
  for (int k = 0; k < 1000; ++k) root = insert(root, 5.0 + k, 7.0 + k);
  testing_support::kept(root);
  bptree_layout t{};
  t.gather_transform_tree(root);
  const std::vector<double> q{-1e9, 4.999, 5.0, 4.0, 6.0, 6.5, 1e9, 5.5};
  std::vector<gather_result_pair<double, double>> r(q.size());
  t.gather_search(q, r.data());
  auto expected = [](double x) {
    return x < 6.0 ? 7.0 : x >= 1004.0 ? 1006.0 : std::floor(x) + 2.0;
  };
  for (const auto& x : r) EXPECT_EQ(x.value, expected(x.key)) << x.key;
}

TEST(GatherSearchOverBptree, EmptyTreeGivesALayoutThatAnswersNothing) {
  bptree_layout t{};
  t.gather_transform_tree(nullptr);
  EXPECT_EQ(t.node_cnt, 0);
  std::vector<gather_result_pair<double, double>> r(8, {-1, -1});
  t.gather_search({1, 2, 3, 4, 5, 6, 7, 8}, r.data());
  for (const auto& x : r) EXPECT_EQ(x.key, -1);
}

// Ten queries over four batches: batch 2, entries 8 and 9 untouched.
TEST(GatherSearchOverBptree, TenQueriesAnswerEightInQueryOrderInOneLeaf) {
  tree_node* root = nullptr;
  for (int k = 0; k < 100; ++k) root = insert(root, 1.0 * k, 10.0 * k);
  testing_support::kept(root);
  bptree_layout t{};
  t.gather_transform_tree(root);
  std::vector<double> q{9.5, 0, 99, 50.25, 3, 3, 200, -4, 1, 2};
  std::vector<gather_result_pair<double, double>> r(10, {-1, -1});
  t.gather_search(q, r.data());
  const double expected[] = {90, 0, 990, 500, 30, 30, 990, 0};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(r[i].key, q[i]);
    EXPECT_EQ(r[i].value, expected[i]);
  }
  EXPECT_EQ(r[8].key, -1);
  EXPECT_EQ(r[9].value, -1);
}

template <class Shape>
using int_layout =
    gather_tree<binary_node<int>, binary_node<int>, binary_node<int>, int, int, Shape>;

template <class Shape, class Rule>
void check_single_node_search(int n) {
  auto records = harness::make_records<int>(n);
  int_layout<Shape> t{};
  gather_build_single_node(t, testing_support::kept(build_binary_tree<Rule>(records.data(), 0, n)),
                           n);
  std::vector<int> keys, values;
  for (const auto& r : records) {
    keys.push_back(r.key);
    values.push_back(r.value);
  }
  for (int extra : {0, 1, 5, 7, 3000})
    check_search(t, keys, values, queries_for<int>(n, extra), {});
  check_edge_queries(t, values);
}

TEST(GatherSearchSingleNode, RandomSplitTreeWithTwoThreads) {
  for (int n : {1, 2, 3, 7, 8, 9, 17, 100, 4095, 9999, 10000}) {
    check_single_node_search<gather_randbin_int_shape, random_split>(n);
  }
}

TEST(GatherSearchSingleNode, BalancedTreeWithEightThreads) {
  for (int n : {1, 2, 8, 9, 100, 65537, 1000000}) {
    check_single_node_search<gather_balbin_int_shape, median_split>(n);
  }
}

TEST(GatherSearchSingleNode, FewerQueriesThanThreadsWritesNothing) {
  auto records = harness::make_records<int>(50);
  int_layout<gather_balbin_int_shape> t{};
  gather_build_single_node(
      t, testing_support::kept(build_binary_tree<median_split>(records.data(), 0, 50)), 50);
  std::vector<gather_result_pair<int, int>> r(7, {-1, -1});
  t.gather_search({1, 2, 3, 4, 5, 6, 7}, r.data());
  for (const auto& x : r) EXPECT_EQ(x.key, -1);
  t.gather_search({}, r.data());
}

}  // namespace
