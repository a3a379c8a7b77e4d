// The VBP batched search: every written result against the reference lookup, for both builds,
// every kernel, sequential and parallel; entries past the last whole batch stay untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "harness/workload.hpp"
#include "tests/support/edge_queries.hpp"
#include "tests/support/kept_trees.hpp"
#include "tests/support/reference.hpp"
#include "tests/vbp_test_support.hpp"

namespace {

using namespace vbp_testing;
using testing_support::reference_lookup;

// Batch size and number of whole batches that a configuration's search runs over n queries.
template <class C>
std::pair<std::int64_t, std::int64_t> batching(std::int64_t n) {
  if constexpr (C::threads == 0) return {n / C::sequential_batches, C::sequential_batches};
  return {C::batch_size, n / C::batch_size};
}

// Runs the search and checks every entry: inside a batch the results are that batch's queries
// in some order, each with the reference value; past the last whole batch nothing is written.
template <class C, class Tree, class K, class V>
void check_search(const Tree& t, const std::vector<K>& keys, const std::vector<V>& values,
                  const std::vector<K>& queries) {
  const result_pair<K, V> untouched{static_cast<K>(-1), static_cast<V>(-1)};
  std::vector<result_pair<K, V>> results(queries.size(), untouched);
  t.vbp_search(queries, results.data());
  const auto [batch, batches] = batching<C>(static_cast<std::int64_t>(queries.size()));
  for (std::int64_t b = 0; b < batches; ++b) {
    std::vector<K> asked(queries.begin() + b * batch, queries.begin() + (b + 1) * batch);
    std::vector<K> answered;
    for (std::int64_t i = b * batch; i < (b + 1) * batch; ++i) {
      const auto& r = results[static_cast<std::size_t>(i)];
      answered.push_back(r.key);
      ASSERT_EQ(r.value, reference_lookup(keys, values, r.key)) << "query " << r.key;
    }
    std::sort(asked.begin(), asked.end());
    std::sort(answered.begin(), answered.end());
    ASSERT_EQ(answered, asked) << "batch " << b;
  }
  for (std::size_t i = static_cast<std::size_t>(batch * batches); i < queries.size(); ++i) {
    ASSERT_EQ(results[i].key, untouched.key) << i;
    ASSERT_EQ(results[i].value, untouched.value) << i;
  }
}

// Queries over [0, 2 max + 4] in steps of `step`: below the smallest key, on keys, between keys
// and above the largest, with repeats.
template <class K>
std::vector<K> make_queries(std::size_t count, int max_key, double step, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> dist(0, static_cast<int>((max_key + 4) / step));
  std::vector<K> q(count);
  for (auto& x : q) x = static_cast<K>(dist(gen) * step);
  return q;
}

template <class C>
std::size_t query_count() {
  // Several whole batches and a tail that is not searched.
  if constexpr (C::threads == 0) return 8 * 300 + 5;
  return static_cast<std::size_t>(13 * C::batch_size + 7);
}

// Every third query of whole batches is a row of the edge table, the rest ordinary queries: each
// answer must be the row's (the sentinel and everything above it answer with the largest key),
// and every row asked must come back as often as it was asked.
template <class C, class Tree, class K, class V>
void check_edge_queries(const Tree& t, const std::vector<K>& keys, const std::vector<V>& values) {
  const auto rows = testing_support::edge_queries<K>();
  std::vector<K> queries = make_queries<K>(query_count<C>(), static_cast<int>(keys.back()), 1, 5);
  for (std::size_t i = 0; i < queries.size(); i += 3)
    queries[i] = rows[(i / 3) % rows.size()].query;
  std::vector<result_pair<K, V>> results(queries.size());
  t.vbp_search(queries, results.data());
  const auto [batch, batches] = batching<C>(static_cast<std::int64_t>(queries.size()));
  std::vector<int> asked(rows.size()), answered(rows.size());
  for (std::size_t i = 0; i < static_cast<std::size_t>(batch * batches); ++i) {
    if (const auto* row = testing_support::edge_row_of(rows, queries[i]))
      ++asked[row - rows.data()];
    const auto& r = results[i];
    if (const auto* row = testing_support::edge_row_of(rows, r.key)) {
      ++answered[row - rows.data()];
      ASSERT_TRUE(testing_support::answers_edge(*row, r.value, values));
    } else {
      ASSERT_EQ(r.value, reference_lookup(keys, values, r.key)) << "query " << r.key;
    }
  }
  EXPECT_EQ(answered, asked);
}

// ---- Over the B+ tree map ------------------------------------------------------------------

// Keys 2, 4, ..., 2n with value 10 k + 3, inserted ascending or shuffled.
template <class C>
void check_bplus(int n, bool shuffled) {
  std::vector<int> keys(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) keys[static_cast<std::size_t>(i)] = 2 * i + 2;
  std::vector<int> order = keys;
  if (shuffled) std::shuffle(order.begin(), order.end(), std::mt19937(static_cast<unsigned>(n)));
  btree<int, int> tree;
  for (int k : order) tree.insert(k, 10 * k + 3);
  std::vector<int> values;
  for (int k : keys) values.push_back(10 * k + 3);

  bplus_layout<C> t{};
  t.vbp_transform_tree(tree.root);
  check_search<C>(t, keys, values, make_queries<int>(query_count<C>(), 2 * n, 1, 7u * n));
  check_edge_queries<C>(t, keys, values);
}

template <class C>
class VbpBplusSearch : public ::testing::Test {};
using bplus_configs = ::testing::Types<vbp::btree_int_omp, vbp::btree_int_stats,
                                       btree_int_omp_sequential, btree_int_stats_parallel>;
TYPED_TEST_SUITE(VbpBplusSearch, bplus_configs);

TYPED_TEST(VbpBplusSearch, EveryResultMatchesTheReference) {
  ::testing::internal::CaptureStdout();  // the stats configuration prints its statistics
  for (int n : {1, 31, 32, 100, 1000, 100000}) {
    for (bool shuffled : {false, true}) {
      SCOPED_TRACE(::testing::Message() << n << (shuffled ? " shuffled" : " ascending"));
      check_bplus<TypeParam>(n, shuffled);
    }
  }
  ::testing::internal::GetCapturedStdout();
}

// The most page tasks one batch can take: every inner page full (20 keys, 5 bits) and visited.
// Height 3: a root of 20 keys over 21 inner nodes of 20 keys over 441 leaves; one batch of 512
// queries reaches every leaf.
TEST(VbpBplusSearch, OneBatchThroughFullInnerPages) {
  std::vector<int> keys(441 * 2);
  for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = 2 * static_cast<int>(i) + 2;
  auto src = make_bplus(keys, 2, 21);
  ASSERT_EQ(src.height, 3);
  bplus_layout<vbp::btree_int_omp> t{};
  t.vbp_transform_tree(src.root);
  ASSERT_EQ(t.inner_count, 22);
  std::vector<int> queries;
  for (int i = 0; i < 512; ++i) queries.push_back(i * 2 * 441 * 2 / 512 + 1);
  check_search<vbp::btree_int_omp>(t, keys, src.values, queries);
}

// Results of a batch come out grouped by leaf page, pages taken from the stack last-pushed
// first (so the rightmost leaf first), each group in the batch's query order. The default tree
// has a root page of 5 keys over leaves 0-14, 15-29, 30-44, 45-59, 60-74 and 75-99.
TEST(VbpBplusSearch, ResultsComeGroupedByLeafFromTheRight) {
  btree<int, int> tree;
  for (int k = 0; k < 100; ++k) tree.insert(k, 10 * k);
  bplus_layout<vbp::btree_int_stats> t{};
  t.vbp_transform_tree(tree.root);
  // 8 sequential batches of 8; only the first batch is looked at.
  std::vector<int> queries{5, 95, 20, 50, 7, 80, 33, 60};
  queries.resize(64, 0);
  std::vector<result_pair<int, int>> results(queries.size());
  t.vbp_search(queries, results.data());
  std::vector<int> keys, values;
  for (int i = 0; i < 8; ++i) {
    keys.push_back(results[static_cast<std::size_t>(i)].key);
    values.push_back(results[static_cast<std::size_t>(i)].value);
  }
  EXPECT_EQ(keys, (std::vector<int>{95, 80, 60, 50, 33, 20, 5, 7}));
  EXPECT_EQ(values, (std::vector<int>{950, 800, 600, 500, 330, 200, 50, 70}));
}

// ---- Over binary trees -----------------------------------------------------------------------

// Keys 2, 4, ..., 2n with value 10 k, in a median or random tree.
template <class C, class Rule>
void check_binary(int n) {
  using K = typename C::key_type;
  std::vector<record<K, K>> records(static_cast<std::size_t>(n));
  std::vector<K> keys, values;
  for (int i = 0; i < n; ++i) {
    const K k = static_cast<K>(2 * i + 2);
    records[static_cast<std::size_t>(i)] = {k, static_cast<K>(10 * k)};
    keys.push_back(k);
    values.push_back(static_cast<K>(10 * k));
  }
  auto* root = testing_support::kept(build_binary_tree<Rule>(records.data(), 0, n));
  binary_layout<C> t{};
  const auto padded = vbp::build_from_binary_tree(t, root, n);
  const double step = std::is_integral_v<K> ? 1.0 : 0.25;
  check_search<C>(t, keys, values, make_queries<K>(query_count<C>(), 2 * n, step, 11u * n));
  check_edge_queries<C>(t, keys, values);
}

template <class C>
class VbpBinarySearch : public ::testing::Test {};
// The five programs' configurations and the opposite threading mode of each kernel.
using binary_configs =
    ::testing::Types<vbp::balbin_double_omp, vbp::balbin_double_seq, vbp::randbin_float_omp,
                     randbin_float_sequential, vbp::balbin_int_omp, balbin_int_sequential,
                     vbp::randbin_int_seq, randbin_int_parallel>;
TYPED_TEST_SUITE(VbpBinarySearch, binary_configs);

TYPED_TEST(VbpBinarySearch, EveryResultMatchesTheReference) {
  ::testing::internal::CaptureStdout();  // the count configuration prints its count
  for (int n : {1, 2, 3, 7, 8, 9, 255, 256, 257, 511, 512, 513, 1023, 1024, 1025, 4097, 20000}) {
    SCOPED_TRACE(n);
    check_binary<TypeParam, median_split>(n);
    if (n % 2 == 1) check_binary<TypeParam, random_split>(n);
  }
  ::testing::internal::GetCapturedStdout();
}

// ---- The comparison count --------------------------------------------------------------------

// Counted per group of lanes queries and SIMD node: d on full levels, the node's depth on a last
// level, partial groups in full.
TEST(VbpComparisonCount, CountsKernelStepsPerGroup) {
  using C = vbp::balbin_double_seq;
  struct count_case {
    int value_cnt;
    std::vector<double> queries;
    std::int64_t expected;
  };
  // 100 keys: one page of 7 bits, levels of depth 3, 3 and 1: 7 steps per group on one path.
  // 256 keys: a root page of 8 bits (3 + 3 + 2) and one-key leaf pages: 9 steps per path.
  const std::vector<count_case> cases = {
      {1, std::vector<double>(8, 0.0), 8 * 1},
      {100, std::vector<double>(8, 50.0), 8 * 7},
      {100, std::vector<double>(40, 50.0), 8 * (2 * 7)},  // 5 queries: 2 groups
      {100, std::vector<double>(39, 50.0), 8 * 7},        // batches of 4: one group; 7 not searched
      {256, std::vector<double>(16, 3.0), 8 * 9},         // 2 equal queries per batch
      {256,
       {0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255},
       8 * (3 + 3 + 3 + 2 + 2 + 1 + 1)},  // one group on the top node, then two paths
      {50, {}, 0},
  };
  for (const auto& c : cases) {
    auto records = harness::make_records<double>(c.value_cnt);
    binary_layout<C> t{};
    const auto padded = vbp::build_from_binary_tree(
        t, testing_support::kept(build_binary_tree<median_split>(records.data(), 0, c.value_cnt)),
        c.value_cnt);
    std::vector<result_pair<double, double>> results(c.queries.size());
    EXPECT_EQ(t.vbp_search(c.queries, results.data()), c.expected)
        << c.value_cnt << " keys, " << c.queries.size() << " queries";
  }
}

}  // namespace
