// The peer layouts: every search against the reference lookup, and the static tree's node
// kernel against its scalar reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "peers/eytzinger.hpp"
#include "peers/sorted_array.hpp"
#include "peers/static_btree.hpp"
#include "peers/std_map.hpp"
#include "tests/support/reference.hpp"

namespace {

template <class V>
struct key_set {
  std::vector<int> keys;
  std::vector<V> values;
};

// Values unlike their keys and positions, so an answer one slot off or a key for a value shows.
template <class V>
key_set<V> with_values(std::vector<int> keys) {
  key_set<V> s;
  s.keys = std::move(keys);
  for (std::size_t i = 0; i < s.keys.size(); ++i)
    s.values.push_back(static_cast<V>(7 * i + 1000003));
  return s;
}

// Keys 3i + 7: not starting at 0 and with gaps, so that rank errors show.
template <class V>
key_set<V> gapped(int n) {
  std::vector<int> keys;
  for (int i = 0; i < n; ++i) keys.push_back(3 * i + 7);
  return with_values<V>(std::move(keys));
}

// n distinct keys over the whole int range, the two lowest and two highest ints among them.
template <class V>
key_set<V> spread(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::set<int> keys{INT_MIN, INT_MIN + 1, INT_MAX - 1, INT_MAX};
  while (static_cast<int>(keys.size()) < n) keys.insert(static_cast<int>(rng()));
  return with_values<V>({keys.begin(), keys.end()});
}

// Every key (every stride-th), its neighbours, the ends of the int range, and random points
// inside and outside.
std::vector<int> queries_for(const std::vector<int>& keys, unsigned seed, std::size_t stride = 1) {
  std::vector<int> q{INT_MIN, INT_MAX, INT_MIN + 1, INT_MAX - 1};
  for (std::size_t i = 0; i < keys.size(); i += stride) {
    const int k = keys[i];
    for (const long long d : {-1LL, 0LL, 1LL}) {
      q.push_back(static_cast<int>(std::clamp<long long>(k + d, INT_MIN, INT_MAX)));
    }
  }
  std::mt19937 rng(seed);
  std::uniform_int_distribution<long long> near(static_cast<long long>(keys.front()) - 100,
                                                static_cast<long long>(keys.back()) + 100);
  for (int i = 0; i < 1000; ++i) {
    q.push_back(static_cast<int>(std::clamp<long long>(near(rng), INT_MIN, INT_MAX)));
    q.push_back(static_cast<int>(rng()));
  }
  return q;
}

// Searches `queries` and checks every answer against the reference, and that nothing past the
// last answer is written.
template <class Peer, class V>
void expect_reference(const Peer& peer, const key_set<V>& s, const std::vector<int>& queries,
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

using peer_types =
    testing::Types<peers::sorted_array<int, int>, peers::std_map<int, int>,
                   peers::eytzinger<int, int>, peers::static_btree<int, int>,
                   peers::eytzinger<int, long long>, peers::static_btree<int, long long>>;
TYPED_TEST_SUITE(peer_test, peer_types);

template <class Peer>
struct value_of;
template <template <class, class> class Peer, class K, class V>
struct value_of<Peer<K, V>> {
  using type = V;
};

// Sizes around the powers of two (Eytzinger levels) and 16 x 17^h (static tree levels). One peer
// is rebuilt for every size, largest first, so stale state from an earlier build shows too.
TYPED_TEST(peer_test, answers_as_the_reference_over_sizes) {
  using V = typename value_of<TypeParam>::type;
  TypeParam peer;
  for (const int n :
       {100'000, 4625, 4624, 4097, 4096, 4095, 273, 272, 257, 256, 255, 17, 16, 15, 3, 2, 1}) {
    const auto s = gapped<V>(n);
    peer.build(s.keys, s.values);
    expect_reference(peer, s, queries_for(s.keys, static_cast<unsigned>(n)),
                     "keys 3i + 7, n = " + std::to_string(n));
  }
}

// Keys at the ends of the int range: the lowest int as the first key, the highest as the last.
TYPED_TEST(peer_test, answers_as_the_reference_with_extreme_keys) {
  using V = typename value_of<TypeParam>::type;
  TypeParam peer;
  for (const int n : {4, 5, 16, 17, 300, 5000}) {
    const auto s = spread<V>(n, static_cast<unsigned>(n));
    peer.build(s.keys, s.values);
    expect_reference(peer, s, queries_for(s.keys, 1), "spread keys, n = " + std::to_string(n));
  }
}

// Query counts on both sides of the query groups' multiples (8 and 256), down to none.
TYPED_TEST(peer_test, answers_every_query_count) {
  using V = typename value_of<TypeParam>::type;
  const auto s = gapped<V>(5000);
  TypeParam peer;
  peer.build(s.keys, s.values);
  std::vector<int> all = queries_for(s.keys, 7);
  std::shuffle(all.begin(), all.end(), std::mt19937(7));
  for (const std::size_t count :
       {0, 1, 2, 7, 8, 9, 15, 16, 17, 255, 256, 257, 511, 512, 513, 700}) {
    const std::vector<int> q(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count));
    expect_reference(peer, s, q, std::to_string(count) + " queries");
  }
}

// Large enough that the static tree prefetches its inner levels, not just its leaves.
TYPED_TEST(peer_test, answers_as_the_reference_on_a_large_tree) {
  using V = typename value_of<TypeParam>::type;
  const auto s = gapped<V>(1'500'000);
  TypeParam peer;
  peer.build(s.keys, s.values);
  expect_reference(peer, s, queries_for(s.keys, 5, 97), "keys 3i + 7, n = 1 500 000");
}

// The memory report counts exactly the arrays the peer holds.
TYPED_TEST(peer_test, reports_the_bytes_it_holds) {
  using V = typename value_of<TypeParam>::type;
  if constexpr (!std::is_same_v<TypeParam, peers::std_map<int, V>>) {
    const auto s = gapped<V>(100'000);
    const std::size_t before = memory::live_bytes();
    {
      TypeParam peer;
      peer.build(s.keys, s.values);
      EXPECT_EQ(peer.memory_bytes(), memory::live_bytes() - before);
    }
    EXPECT_EQ(memory::live_bytes(), before);
  }
}

// The static tree stays within 1.2 x the bytes of its keys and values.
TEST(static_btree, holds_at_most_a_fifth_more_than_keys_and_values) {
  for (const int n : {100'000, 1'000'000, 1'000'001}) {
    const auto s = gapped<int>(n);
    peers::static_btree<int, int> tree;
    tree.build(s.keys, s.values);
    EXPECT_LE(static_cast<double>(tree.memory_bytes()), 1.2 * 8.0 * n) << n << " keys";
  }
}

// The node kernel against its scalar reference: random nodes (sorted or not) and queries with
// the ends of the int range and the padding key among them.
TEST(static_btree_kernels, node_rank_matches_the_scalar_reference) {
  std::mt19937 rng(3);
  const int extremes[] = {INT_MIN, INT_MIN + 1, -1, 0, 1, INT_MAX - 1, INT_MAX};
  auto pick = [&] {
    return rng() % 4 == 0 ? extremes[rng() % std::size(extremes)]
                          : static_cast<int>(rng() % 64) - 32;
  };
  alignas(64) std::int32_t node[peers::sbt::node_keys];
  for (int trial = 0; trial < 20'000; ++trial) {
    for (auto& k : node) k = pick();
    if (trial % 2 == 0) std::sort(std::begin(node), std::end(node));
    const int q = pick();
    ASSERT_EQ(peers::sbt::node_rank(node, peers::sbt::broadcast(q)),
              peers::sbt::node_rank_scalar(node, q))
        << "query " << q << ", trial " << trial;
  }
}

}  // namespace
