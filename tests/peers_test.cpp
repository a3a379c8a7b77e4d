// The peer layouts over every key type: every search against the reference lookup, with the key
// type's extremes among keys and queries, and the static tree's node kernels against their scalar
// reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "peers/absl_btree.hpp"
#include "peers/eytzinger.hpp"
#include "peers/sorted_array.hpp"
#include "peers/static_btree.hpp"
#include "peers/std_map.hpp"
#include "tests/support/reference.hpp"

namespace {

template <class K, class V>
struct key_set {
  std::vector<K> keys;
  std::vector<V> values;
};

// Values unlike their keys and positions, so an answer one slot off or a key for a value shows.
template <class K, class V>
key_set<K, V> with_values(std::vector<K> keys) {
  key_set<K, V> s;
  s.keys = std::move(keys);
  for (std::size_t i = 0; i < s.keys.size(); ++i)
    s.values.push_back(static_cast<V>(7 * i + 1000003));
  return s;
}

// Keys 3i + 7: not starting at 0 and with gaps, so that rank errors show.
template <class K, class V>
key_set<K, V> gapped(int n) {
  std::vector<K> keys;
  for (int i = 0; i < n; ++i) keys.push_back(static_cast<K>(3 * i + 7));
  return with_values<K, V>(std::move(keys));
}

// Any value of K but NaN, from random bits: the whole range, tiny and huge magnitudes alike.
template <class K>
K random_key(std::mt19937_64& rng) {
  using bits = std::conditional_t<sizeof(K) == 4, std::uint32_t, std::uint64_t>;
  for (;;) {
    const auto b = static_cast<bits>(rng());
    K k;
    std::memcpy(&k, &b, sizeof k);
    if (k == k) return k;
  }
}

// The key type's edge values: its ends, and for floating point the infinities, the denormals
// beside zero, and zero of both signs (equal, so one key at most).
template <class K>
std::vector<K> extreme_values() {
  using lim = std::numeric_limits<K>;
  if constexpr (std::is_integral_v<K>) {
    return {lim::lowest(),
            static_cast<K>(lim::lowest() + 1),
            static_cast<K>(-1),
            0,
            1,
            static_cast<K>(lim::max() - 1),
            lim::max()};
  } else {
    return {-lim::infinity(),  lim::lowest(), -lim::min(), -lim::denorm_min(), K(-0.0), K(0),
            lim::denorm_min(), lim::min(),    lim::max(),  lim::infinity()};
  }
}

// n distinct keys over the whole range of K, every edge value among them.
template <class K, class V>
key_set<K, V> spread(int n, unsigned seed) {
  std::mt19937_64 rng(seed);
  const auto extremes = extreme_values<K>();
  std::set<K> keys(extremes.begin(), extremes.end());  // -0 and +0 are one key
  while (static_cast<int>(keys.size()) < n) keys.insert(random_key<K>(rng));
  return with_values<K, V>({keys.begin(), keys.end()});
}

// The next value of K above or below k, staying k at the ends.
template <class K>
K neighbour(K k, int d) {
  if constexpr (std::is_integral_v<K>) {
    if (d < 0) return k == std::numeric_limits<K>::lowest() ? k : static_cast<K>(k - 1);
    return k == std::numeric_limits<K>::max() ? k : static_cast<K>(k + 1);
  } else {
    return std::nextafter(
        k, d < 0 ? -std::numeric_limits<K>::infinity() : std::numeric_limits<K>::infinity());
  }
}

// Every key (every stride-th) and its neighbours, the edge values, and random points inside
// and outside.
template <class K>
std::vector<K> queries_for(const std::vector<K>& keys, unsigned seed, std::size_t stride = 1) {
  std::vector<K> q = extreme_values<K>();
  for (std::size_t i = 0; i < keys.size(); i += stride) {
    for (const int d : {-1, 0, 1}) q.push_back(d == 0 ? keys[i] : neighbour(keys[i], d));
  }
  std::mt19937_64 rng(seed);
  const double lo = static_cast<double>(keys.front()) - 100;
  const double hi = static_cast<double>(keys.back()) + 100;
  std::uniform_real_distribution<double> near(std::isfinite(lo) ? lo : -1e30,
                                              std::isfinite(hi) ? hi : 1e30);
  for (int i = 0; i < 1000; ++i) {
    const double x = near(rng);
    if constexpr (std::is_integral_v<K>) {
      // Inside the range of K before converting: the highest 64-bit int is no double.
      const double top = std::nextafter(static_cast<double>(std::numeric_limits<K>::max()), 0.0);
      q.push_back(static_cast<K>(
          std::clamp(x, static_cast<double>(std::numeric_limits<K>::lowest()), top)));
    } else {
      q.push_back(static_cast<K>(x));
    }
    q.push_back(random_key<K>(rng));
  }
  return q;
}

// Searches `queries` and checks every answer against the reference, and that nothing past the
// last answer is written.
template <class Peer, class K, class V>
void expect_reference(const Peer& peer, const key_set<K, V>& s, const std::vector<K>& queries,
                      const std::string& what) {
  const V canary = static_cast<V>(-12345);
  std::vector<V> out(queries.size() + 1, canary);
  peer.search(queries, out.data());
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const V want = testing_support::reference_lookup(s.keys, s.values, queries[i]);
    if (out[i] != want && ++wrong <= 5) {
      ADD_FAILURE() << what << ": query " << queries[i] << " gave " << out[i] << ", want " << want;
    }
  }
  EXPECT_EQ(wrong, 0u) << what;
  EXPECT_EQ(out.back(), canary) << what << ": wrote past the last answer";
}

template <class Peer>
class peer_test : public testing::Test {};

using peer_types = testing::Types<
    peers::sorted_array<int, int>, peers::std_map<int, int>, peers::absl_btree<int, int>,
    peers::eytzinger<int, int>, peers::static_btree<int, int>, peers::sorted_array<float, float>,
    peers::eytzinger<float, float>, peers::static_btree<float, float>,
    peers::sorted_array<double, double>, peers::eytzinger<double, double>,
    peers::static_btree<double, double>, peers::sorted_array<std::int64_t, std::int64_t>,
    peers::eytzinger<std::int64_t, std::int64_t>, peers::static_btree<std::int64_t, std::int64_t>,
    peers::eytzinger<int, long long>, peers::static_btree<int, long long>,
    peers::static_btree<float, long long>>;
TYPED_TEST_SUITE(peer_test, peer_types);

// Sizes around the powers of two (Eytzinger levels) and B (B + 1)^h for B = 16 and 8 (static
// tree levels). One peer is rebuilt for every size, largest first, so stale state from an earlier
// build shows too.
TYPED_TEST(peer_test, answers_as_the_reference_over_sizes) {
  using K = typename TypeParam::key_type;
  using V = typename TypeParam::value_type;
  TypeParam peer;
  for (const int n : {100'000, 5833, 5832, 4625, 4624, 4097, 4096, 4095, 649, 648, 273, 272, 257,
                      256,     255,  73,   72,   17,   16,   15,   9,    8,   7,   3,   2,   1}) {
    const auto s = gapped<K, V>(n);
    peer.build(s.keys, s.values);
    expect_reference(peer, s, queries_for(s.keys, static_cast<unsigned>(n)),
                     "keys 3i + 7, n = " + std::to_string(n));
  }
}

// Keys over the whole range of the key type, its edge values (lowest and highest, and the
// infinities, denormals and zero of floating point) among them.
TYPED_TEST(peer_test, answers_as_the_reference_with_extreme_keys) {
  using K = typename TypeParam::key_type;
  using V = typename TypeParam::value_type;
  TypeParam peer;
  for (const int n : {10, 11, 16, 17, 300, 5000}) {
    const auto s = spread<K, V>(n, static_cast<unsigned>(n));
    peer.build(s.keys, s.values);
    expect_reference(peer, s, queries_for(s.keys, 1), "spread keys, n = " + std::to_string(n));
  }
}

// NaN orders with nothing: a NaN query may take any of the values, but must take one of them.
TYPED_TEST(peer_test, answers_a_nan_query_with_one_of_its_values) {
  using K = typename TypeParam::key_type;
  using V = typename TypeParam::value_type;
  if constexpr (std::is_floating_point_v<K>) {
    for (const int n : {1, 17, 5000}) {
      const auto s = gapped<K, V>(n);
      TypeParam peer;
      peer.build(s.keys, s.values);
      std::vector<K> q(s.keys.size() + 600, std::numeric_limits<K>::quiet_NaN());
      for (std::size_t i = 0; i < q.size(); i += 2) q[i] = -q[i];
      std::vector<V> out(q.size());
      peer.search(q, out.data());
      for (const V v : out) {
        ASSERT_NE(std::find(s.values.begin(), s.values.end(), v), s.values.end())
            << "n = " << n << ": " << v << " is none of the values";
      }
    }
  }
}

// Query counts on both sides of the query groups' multiples (8 and 256), down to none.
TYPED_TEST(peer_test, answers_every_query_count) {
  using K = typename TypeParam::key_type;
  using V = typename TypeParam::value_type;
  const auto s = gapped<K, V>(5000);
  TypeParam peer;
  peer.build(s.keys, s.values);
  std::vector<K> all = queries_for(s.keys, 7);
  std::shuffle(all.begin(), all.end(), std::mt19937(7));
  for (const std::size_t count :
       {0, 1, 2, 7, 8, 9, 15, 16, 17, 255, 256, 257, 511, 512, 513, 700}) {
    const std::vector<K> q(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count));
    expect_reference(peer, s, q, std::to_string(count) + " queries");
  }
}

// Large enough that the static tree prefetches its inner levels, not just its leaves.
TYPED_TEST(peer_test, answers_as_the_reference_on_a_large_tree) {
  using K = typename TypeParam::key_type;
  using V = typename TypeParam::value_type;
  const auto s = gapped<K, V>(1'500'000);
  TypeParam peer;
  peer.build(s.keys, s.values);
  expect_reference(peer, s, queries_for(s.keys, 5, 97), "keys 3i + 7, n = 1 500 000");
}

// The memory report counts exactly the arrays the peer holds (the maps' nodes are not such arrays).
TYPED_TEST(peer_test, reports_the_bytes_it_holds) {
  using K = typename TypeParam::key_type;
  using V = typename TypeParam::value_type;
  if constexpr (!std::is_same_v<TypeParam, peers::std_map<K, V>> &&
                !std::is_same_v<TypeParam, peers::absl_btree<K, V>>) {
    const auto s = gapped<K, V>(100'000);
    const std::size_t before = memory::live_bytes();
    {
      TypeParam peer;
      peer.build(s.keys, s.values);
      EXPECT_EQ(peer.memory_bytes(), memory::live_bytes() - before);
    }
    EXPECT_EQ(memory::live_bytes(), before);
  }
}

// absl's map reports the bytes its allocator holds: more than its pairs, all of it back at the end.
TEST(absl_btree, reports_the_bytes_its_nodes_hold) {
  const auto s = gapped<int, int>(100'000);
  peers::absl_btree<int, int> map;
  map.build(s.keys, s.values);
  EXPECT_GE(map.memory_bytes(), s.keys.size() * 2 * sizeof(int));
  EXPECT_LE(map.memory_bytes(), s.keys.size() * 8 * sizeof(int));
  map.build(std::span<const int>(s.keys).first(1), std::span<const int>(s.values).first(1));
  EXPECT_LE(map.memory_bytes(), 1024u);
}

template <class K>
class static_btree_typed : public testing::Test {};
using key_types = testing::Types<int, float, double, std::int64_t>;
TYPED_TEST_SUITE(static_btree_typed, key_types);

// The static tree stays within 1.2 x the bytes of its keys and values.
TYPED_TEST(static_btree_typed, holds_at_most_a_fifth_more_than_keys_and_values) {
  using K = TypeParam;
  for (const int n : {100'000, 1'000'000, 1'000'001}) {
    const auto s = gapped<K, K>(n);
    peers::static_btree<K, K> tree;
    tree.build(s.keys, s.values);
    EXPECT_LE(static_cast<double>(tree.memory_bytes()), 1.2 * 2.0 * sizeof(K) * n) << n << " keys";
  }
}

// Each key width's node kernel against its scalar reference: random nodes (sorted or not) and
// queries with the key type's edge values, the padding key and, for floating point, NaN among them.
TYPED_TEST(static_btree_typed, node_rank_matches_the_scalar_reference) {
  using K = TypeParam;
  using traits = peers::sbt::node_traits<K>;
  std::mt19937_64 rng(3);
  std::vector<K> extremes = extreme_values<K>();
  extremes.push_back(traits::pad_key);
  auto pick = [&] {
    return rng() % 4 == 0 ? extremes[rng() % extremes.size()]
                          : static_cast<K>(static_cast<int>(rng() % 64) - 32);
  };
  alignas(64) K node[traits::node_keys];
  static_assert(sizeof node == 64);
  for (int trial = 0; trial < 20'000; ++trial) {
    for (auto& k : node) k = pick();
    if (trial % 2 == 0 && std::is_integral_v<K>) std::sort(std::begin(node), std::end(node));
    const K q = pick();
    ASSERT_EQ(traits::rank(node, q), peers::sbt::node_rank_scalar(node, q))
        << "query " << q << ", trial " << trial;
  }
}

}  // namespace
