// The seg search: the vector step against its scalar twin, every result against the reference
// over many sizes and both insertion orders on both B+ trees, the comparison count, queries the
// workload never asks, and a whole run of each program's stages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "harness/sources.hpp"
#include "harness/workload.hpp"
#include "seg/seg_stage.hpp"
#include "tests/support/edge_queries.hpp"
#include "tests/support/reference.hpp"

namespace {

using namespace seg;  // the layout under test
using classic::node;

template <class K>
void check_kernel() {
  constexpr int lanes = seg_params<K>::k - 1;
  std::mt19937 gen(7);
  const K pool[] = {-3,
                    -1,
                    0,
                    0,
                    1,
                    2,
                    2,
                    5,
                    sentinel_key<K>(),
                    std::numeric_limits<K>::quiet_NaN(),
                    std::numeric_limits<K>::infinity(),
                    -std::numeric_limits<K>::infinity()};
  std::uniform_int_distribution<int> pick(0, std::size(pool) - 1);
  // One slot more than a vector: the load must read exactly the k - 1 slots at its start.
  K slots[lanes + 1];
  for (int round = 0; round < 5000; ++round) {
    for (K& s : slots) s = pool[pick(gen)];
    const K q = pool[pick(gen)];
    ASSERT_EQ(seg_simd::slots_above(slots, seg_simd::broadcast(q)),
              seg_simd::slots_above_scalar(slots, lanes, q))
        << "round " << round;
  }
}

TEST(SegKernel, DoubleLanesMatchTheScalarCount) { check_kernel<double>(); }
TEST(SegKernel, FloatLanesMatchTheScalarCount) { check_kernel<float>(); }

TEST(SegKernel, QueryLimitIsTheLastValueBelowTheSentinel) {
  EXPECT_EQ(seg_detail::query_limit<double>(), std::nextafter(sentinel_key<double>(), 0.0));
  EXPECT_EQ(seg_detail::query_limit<float>(), std::nextafter(sentinel_key<float>(), 0.0f));
}

// The two configurations of the suite, each built from its own source tree.
struct classic_double {
  using key = double;
  using layout = seg_tree<node<double>, node<double>, node<double>, double, double>;
  node<double>* root = nullptr;
  layout seg;
  void insert_key(key k, key v) { root = insert(root, k, v); }
  void build() { seg.seg_transform_tree(root); }
  ~classic_double() { destroy_tree(root); }
};

struct map_float {
  using key = float;
  btree<float, float, seg_layouts> tree;
  seg_tree<btree<float, float>::node, btree<float, float>::inner_node,
           btree<float, float>::leaf_node, float, float>& seg = tree.seg_layout;
  void insert_key(key k, key v) { tree.insert(k, v); }
  void build() { seg.seg_transform_tree(tree.root); }
};

// Keys with gaps and negatives, inserted ascending or shuffled; the sorted keys and values are
// kept for the reference.
template <class Config>
struct built {
  using K = typename Config::key;
  Config config;
  std::vector<K> keys, values;

  built(int n, bool shuffled) {
    std::vector<int> order(static_cast<std::size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    if (shuffled) std::shuffle(order.begin(), order.end(), std::mt19937(n + 1));
    for (int i : order) config.insert_key(key_of(i), value_of(i));
    for (int i = 0; i < n; ++i) {
      keys.push_back(key_of(i));
      values.push_back(value_of(i));
    }
    config.build();
  }
  static K key_of(int i) { return static_cast<K>(3 * i - 50); }
  static K value_of(int i) { return static_cast<K>(7 * i + 1); }

  std::vector<K> search(const std::vector<K>& queries) {
    std::vector<K> out(queries.size());
    config.seg.seg_search(queries, out.data());
    return out;
  }
  K expected(K q) const { return testing_support::reference_lookup(keys, values, q); }
};

template <class Config>
class SegSearch : public ::testing::Test {};
using configs = ::testing::Types<classic_double, map_float>;
class config_names {
 public:
  template <class T>
  static std::string GetName(int) {
    return std::is_same_v<T, classic_double> ? "classic_double" : "map_float";
  }
};
TYPED_TEST_SUITE(SegSearch, configs, config_names);

TYPED_TEST(SegSearch, EveryResultMatchesTheReference) {
  using K = typename TypeParam::key;
  const int sizes[] = {1,   2,   3,   4,   5,    7,    8,    9,     24,   25,
                       30,  31,  32,  33,  80,   100,  241,  242,   253,  254,
                       255, 256, 400, 700, 1000, 3000, 5000, 20000, 70000};
  for (bool shuffled : {false, true}) {
    for (int n : sizes) {
      built<TypeParam> b(n, shuffled);
      std::vector<K> queries;
      for (K k : b.keys) {
        for (K d : {K(0), K(-0.5), K(0.5), K(1), K(2.9)}) queries.push_back(k + d);
      }
      std::mt19937 gen(n);
      std::uniform_real_distribution<double> any(b.keys.front() - 10.0, b.keys.back() + 10.0);
      for (int i = 0; i < 2000; ++i) queries.push_back(static_cast<K>(any(gen)));
      const std::vector<K> got = b.search(queries);
      for (std::size_t i = 0; i < queries.size(); ++i) {
        ASSERT_EQ(got[i], b.expected(queries[i]))
            << "query " << queries[i] << ", " << n << " keys, shuffled " << shuffled;
      }
    }
  }
}

// Queries the workload never produces must neither leave the layout nor name a missing payload.
TYPED_TEST(SegSearch, QueriesOutsideTheKeysAnswerWithTheNearestEnd) {
  using K = typename TypeParam::key;
  using lim = std::numeric_limits<K>;
  for (int n : {1, 2, 31, 254, 5000}) {
    built<TypeParam> b(n, true);
    const K smallest = b.values.front(), largest = b.values.back();
    const std::vector<K> queries = {K(-51),
                                    K(-1e9),
                                    -lim::infinity(),
                                    -lim::max(),
                                    seg_detail::query_limit<K>(),
                                    sentinel_key<K>(),
                                    K(1e20),
                                    lim::max(),
                                    lim::infinity(),
                                    lim::quiet_NaN(),
                                    -lim::quiet_NaN()};
    const std::vector<K> expected = {smallest, smallest, smallest, smallest, largest, largest,
                                     largest,  largest,  largest,  largest,  largest};
    EXPECT_EQ(b.search(queries), expected) << n << " keys";
  }
}

// The shared table of the same kind of queries, for both insertion orders.
TYPED_TEST(SegSearch, EdgeQueriesAnswerWithTheNearestEnd) {
  using K = typename TypeParam::key;
  const auto rows = testing_support::edge_queries<K>();
  std::vector<K> queries;
  for (const auto& row : rows) queries.push_back(row.query);
  for (int n : {1, 2, 31, 254, 5000}) {
    for (bool shuffled : {false, true}) {
      built<TypeParam> b(n, shuffled);
      const std::vector<K> got = b.search(queries);
      for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_TRUE(testing_support::answers_edge(rows[i], got[i], b.values)) << n << " keys";
      }
    }
  }
}

TEST(SegSearchCount, OneComparisonPerKaryLevelOfEveryVisitedNode) {
  struct count_case {
    int keys;
    int per_query;
  };
  // One leaf up to 254 keys; at 255 a root with one key (height 1) over two leaves of height 5.
  const count_case cases[] = {{1, 1},   {2, 2},   {7, 2},   {8, 3},  {26, 4},
                              {100, 5}, {242, 6}, {254, 6}, {255, 6}};
  for (const auto& c : cases) {
    built<classic_double> b(c.keys, false);
    const std::vector<double> queries = {-100, 0, 1.5, 1e9, std::nan("")};
    std::vector<double> out(queries.size());
    EXPECT_EQ(b.config.seg.seg_search<true>(queries, out.data()),
              static_cast<std::int64_t>(c.per_query * queries.size()))
        << c.keys << " keys";
  }
  built<classic_double> b(100, false);
  EXPECT_EQ(b.config.seg.seg_search<true>({}, nullptr), 0);
}

}  // namespace
