// The FAST tree: comparison kernel, page and block placement, and the search against the
// reference lookup.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "fast/fast_tree.hpp"
#include "harness/sources.hpp"
#include "harness/workload.hpp"
#include "tests/support/edge_queries.hpp"
#include "tests/support/kept_trees.hpp"
#include "tests/support/reference.hpp"

namespace {

using tree_t = fast::fast_tree_double;
// Key that fills slots holding no real key; queries at or above it rank among these slots.
constexpr double sentinel = sentinel_key<double>();
constexpr double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// Shape of the source binary tree; the FAST layout built from it must not depend on it.
enum class split { median, random };

binary_node<double>* build_source(std::vector<record<double, double>>& records, split rule) {
  const int n = static_cast<int>(records.size());
  // Both branches yield binary_node<double>*, so either rule fits the one return type.
  return testing_support::kept(rule == split::median
                                   ? build_binary_tree<median_split>(records.data(), 0, n)
                                   : build_binary_tree<random_split>(records.data(), 0, n));
}

// Builds `tree` over the given sorted keys and their payloads.
void build_fast(tree_t& tree, const std::vector<double>& keys, const std::vector<double>& values,
                split rule) {
  // Keys must be sorted and values at least as long as keys; record i pairs keys[i] with
  // values[i].
  std::vector<record<double, double>> records(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) records[i] = {keys[i], values[i]};
  tree.fast_transform_tree(build_source(records, rule));
}

struct key_set {
  std::vector<double> keys, values;
};

// The workload's keys 0 .. n - 1 with payload 10 x key.
key_set workload_keys(int n) {
  key_set s;
  for (int i = 0; i < n; ++i) {
    s.keys.push_back(i);
    s.values.push_back(10.0 * i);
  }
  return s;
}

std::unique_ptr<tree_t> workload_tree(int n, split rule = split::random) {
  auto tree = std::make_unique<tree_t>();
  const key_set s = workload_keys(n);
  build_fast(*tree, s.keys, s.values, rule);
  return tree;
}

// The layout is one flat array of page_slots entries per page; page 0 is the top page and pages
// from 1 on are the bottom pages.
const double* page(const tree_t& t, int p) { return t.layout.data() + tree_t::page_slots * p; }

// Drops the comparison count the search adds to.
double lookup(const tree_t& t, double q) {
  std::int64_t comparisons = 0;
  return t.lookup(q, comparisons);
}

// Every key, the points halfway between and around keys, values outside the key range, and a
// batch of workload-style queries.
std::vector<double> queries_for(const std::vector<double>& keys) {
  // Cases off both ends: minus infinity, one below the first key, a quarter and one above the
  // last, and far above.
  std::vector<double> q = {-inf, keys.front() - 1.0, keys.back() + 0.25, keys.back() + 1.0, 1e9};
  for (std::size_t i = 0; i < keys.size(); ++i) {
    q.push_back(keys[i]);
    // The largest double below each key, where the answer must switch to the previous key's
    // payload.
    q.push_back(std::nextafter(keys[i], -inf));
    if (i + 1 < keys.size()) q.push_back((keys[i] + keys[i + 1]) / 2);
  }
  // Workload queries for a key set of this size, appended after the hand-picked ones.
  const auto batch = harness::generate_queries<double>(static_cast<int>(keys.size()), 2000);
  q.insert(q.end(), batch.begin(), batch.end());
  return q;
}

void expect_matches_reference(const tree_t& tree, const key_set& s) {
  const std::vector<double> q = queries_for(s.keys);
  std::vector<double> out(q.size());
  const std::int64_t comparisons = tree.search_batch(q.data(), q.size(), out.data());
  // Each query costs exactly eight comparisons whatever the tree size or the query, so the total
  // is 8 x the batch size.
  EXPECT_EQ(comparisons, 8 * static_cast<std::int64_t>(q.size()));
  int faults = 0;
  // Stops after five mismatches so one broken tree does not flood the output.
  for (std::size_t i = 0; i < q.size() && faults < 5; ++i) {
    const double want = testing_support::reference_lookup(s.keys, s.values, q[i]);
    if (out[i] != want) {
      ++faults;
      ADD_FAILURE() << "n = " << s.keys.size() << ", q = " << q[i] << ": got " << out[i]
                    << ", want " << want;
    }
  }
}

// The alignas(32) aligns each row's slot 0, so row + 1 is 8 bytes past alignment. Rows: ascending,
// unsorted, all sentinel, and minus infinity, zero, infinity and NaN.
TEST(FastKernel, LessMaskMatchesScalarReference) {
  // Offset by one double so the loads are not 32-byte aligned, as in the layout.
  alignas(32) const double storage[][5] = {{0, 1, 2, 3, 4},
                                           {0, 3, 1, 5, 7},
                                           {0, sentinel, sentinel, sentinel, sentinel},
                                           {0, -inf, 0, inf, nan}};
  const double queries[] = {-inf, -1, 0, 1, 1.5, 2, 3, 4, 5, 6, 8, sentinel, inf, nan};
  for (const auto& row : storage) {
    for (double q : queries) {
      EXPECT_EQ(fast_kernels::less_mask_4x64(row + 1, fast_kernels::broadcast_4x64(q)),
                fast_kernels::less_mask_4x64_scalar(row + 1, q))
          << "q = " << q << ", slots " << row[1] << " " << row[2] << " " << row[3] << " " << row[4];
    }
  }
  // A tie is not less; NaN is below nothing (ordered, quiet).
  EXPECT_EQ(fast_kernels::less_mask_4x64_scalar(storage[0] + 1, 2.0), 0b1100);
  // Bit i is set when the query is below slot i: query 2 against 1, 2, 3, 4 sets bits 2 and 3
  // only. NaN compares false with everything, so no bit is set.
  EXPECT_EQ(fast_kernels::less_mask_4x64_scalar(storage[0] + 1, nan), 0);
}

TEST(FastLayout, FullTreeFillsEverySlotOnce) {
  const auto tree = workload_tree(tree_t::capacity);
  // A full tree is one top page over one level of bottom pages; value_count is one more than the
  // key count.
  EXPECT_EQ(tree->page_levels, 2);
  EXPECT_EQ(tree->value_count, 16384);
  const std::map<int, int> table = {{255, 0}, {254, 1}, {253, 1}, {252, 2}, {248, 3}};
  // Mask 255, every bit set, means the query is below all keys of the block and leads to child 0.
  for (const auto& [mask, child] : table) EXPECT_EQ(tree->mask_to_child[mask], child);

  const double* top = page(*tree, 0);
  // Keys are stored in three-key blocks, each a median then its two children: 8191 over 4095 and
  // 12287, then the block under 4095, 2047 over 1023 and 3071.
  EXPECT_EQ(std::vector<double>(top, top + 6),
            (std::vector<double>{8191, 4095, 12287, 2047, 1023, 3071}));
  // Slots 255 to 258 hold 31, 95, 159 and 223, each the key just below the first key of a bottom
  // page (32, 96, 160, 224).
  EXPECT_EQ(std::vector<double>(top + 255, top + 259), (std::vector<double>{31, 95, 159, 223}));
  // Page 1 holds keys 0 .. 30 in the same block order: 15 over 7 and 23, 3 over 1 and 5, and so
  // on, with the even keys 0 .. 30 on its last level.
  EXPECT_EQ(std::vector<double>(page(*tree, 1), page(*tree, 1) + 31),
            (std::vector<double>{15, 7, 23, 3, 1,  5,  11, 9,  13, 19, 17, 21, 27, 25, 29, 0,
                                 2,  4, 6,  8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30}));

  // Every key sits in exactly one written slot; bottom page p holds sorted positions from 32(p-1).
  std::vector<double> seen(top, top + tree_t::page_slots);
  for (int p = 1; p < tree_t::page_count; ++p) {
    const double* s = page(*tree, p);
    // Each bottom page holds 31 consecutive keys after skipping the one kept in the top page: page
    // 3 holds 64 .. 94.
    EXPECT_EQ(*std::min_element(s, s + 31), 32.0 * (p - 1)) << "page " << p;
    EXPECT_EQ(*std::max_element(s, s + 31), 32.0 * (p - 1) + 30) << "page " << p;
    seen.insert(seen.end(), s, s + 31);
  }
  std::sort(seen.begin(), seen.end());
  // The whole top page plus 31 slots per bottom page, sorted, equals the keys 0 .. capacity - 1,
  // so every written slot holds a distinct key and none is missing.
  EXPECT_EQ(seen, workload_keys(tree_t::capacity).keys);
}

// Written slots of the layout that hold a key rather than the sentinel, as (page, slot) -> key.
std::map<std::pair<int, int>, double> keys_in_layout(const tree_t& t) {
  std::map<std::pair<int, int>, double> found;
  for (int p = 0; p < tree_t::page_count; ++p) {
    // Only the top page is written in full; a bottom page has keys only in its first 31 slots.
    const int written = p == 0 ? tree_t::page_slots : 31;
    for (int s = 0; s < written; ++s) {
      if (page(t, p)[s] != sentinel) found[{p, s}] = page(t, p)[s];
    }
  }
  return found;
}

TEST(FastLayout, OneKeyIsTheFirstSingleKeyOfPageOne) {
  const auto tree = workload_tree(1);
  // With one key, only page 1 slot 15, the root of its first block, holds a key; every other
  // written slot holds the sentinel.
  const std::map<std::pair<int, int>, double> want = {{{1, 15}, 0.0}};
  EXPECT_EQ(keys_in_layout(*tree), want);
  EXPECT_EQ(tree->value_count, 2);
  // values has an entry at index -1, one of the n + 1 counted, and here it is 0.
  EXPECT_EQ(tree->values[-1], 0.0);
  EXPECT_EQ(tree->values[0], 0.0);
}

TEST(FastLayout, HundredKeys) {
  const auto tree = workload_tree(100);
  const auto found = keys_in_layout(*tree);
  // With 100 = 3 x 32 + 4 keys the top page keeps only the separators 31, 63 and 95, pages 1 to 3
  // get 31 keys each and page 4 the last four.
  EXPECT_EQ(found.at({0, 64}), 63);
  EXPECT_EQ(found.at({0, 255}), 31);
  EXPECT_EQ(found.at({0, 256}), 95);
  std::map<int, std::vector<double>> per_page;
  for (const auto& [where, key] : found) per_page[where.first].push_back(key);
  for (auto& [p, keys] : per_page) std::sort(keys.begin(), keys.end());
  auto range = [](int lo, int hi) {
    std::vector<double> r;
    for (int k = lo; k <= hi; ++k) r.push_back(k);
    return r;
  };
  const std::map<int, std::vector<double>> want = {{0, {31, 63, 95}},
                                                   {1, range(0, 30)},
                                                   {2, range(32, 62)},
                                                   {3, range(64, 94)},
                                                   {4, range(96, 99)}};
  EXPECT_EQ(per_page, want);
  EXPECT_EQ(tree->value_count, 101);
  EXPECT_EQ(tree->values[99], 990.0);
  EXPECT_EQ(tree->values[-1], 0.0);
}

TEST(FastSearch, WalkOfQuery57AndAHalfOnTheFullTree) {
  const auto tree = workload_tree(tree_t::capacity);
  std::int64_t comparisons = 0;
  const fast::fast_descent d = tree->locate(57.5, comparisons);
  // 57.5 lies between 31 and 95, in child 1 of the top page, and reaches bottom page 2, which
  // holds 32 .. 62.
  EXPECT_EQ(d.top_child, 1);
  EXPECT_EQ(d.page, 2);
  EXPECT_EQ(d.bottom_child, 2 * 13 + 0);
  // pos is 58, one past key 57, the last key not above 57.5; its payload, 570, is the answer.
  EXPECT_EQ(d.pos, 58);
  EXPECT_EQ(comparisons, 8);
  EXPECT_EQ(lookup(*tree, 57.5), 570.0);
}

// One tree object rebuilt for every size, small after large, so a rebuild must start clean.
TEST(FastSearch, MatchesReferenceForManySizesAndBothSplitRules) {
  // One object reused for every size; 16383 comes first so the smaller builds after it must not
  // keep any of its keys.
  tree_t tree;
  for (split rule : {split::random, split::median}) {
    for (int n : {16383, 1,   2,   3,   4,    5,    31,   32,   33,    63,
                  100,   511, 512, 513, 1000, 4095, 4096, 8191, 10000, 16382}) {
      const key_set s = workload_keys(n);
      build_fast(tree, s.keys, s.values, rule);
      EXPECT_EQ(tree.value_count, n + 1);
      EXPECT_EQ(tree.values[n - 1], 10.0 * (n - 1));
      expect_matches_reference(tree, s);
    }
  }
}

TEST(FastSearch, MatchesReferenceForIrregularKeys) {
  // Fixed seed for reproducible keys; gaps of 0.001 to 3 from -5000 give uneven, non-integer keys,
  // and payloads 7i + 0.5 differ from the keys.
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> gap(0.001, 3.0);
  for (int n : {1, 2, 7, 777, 16383}) {
    key_set s;
    double k = -5000.0;
    for (int i = 0; i < n; ++i) {
      k += gap(gen);
      s.keys.push_back(k);
      s.values.push_back(7.0 * i + 0.5);
    }
    tree_t tree;
    build_fast(tree, s.keys, s.values, split::random);
    expect_matches_reference(tree, s);
  }
}

// Such queries rank among the sentinels; they answer with the largest key's payload (NaN is
// below no key, so it ranks last as well).
TEST(FastSearch, QueriesAtOrAboveTheSentinelAndNaNGiveTheLargestKey) {
  for (int n : {1, 2, 100, 16382, 16383}) {
    const auto tree = workload_tree(n);
    const std::vector<double> q = {sentinel - 1.0, sentinel, sentinel + 1.0, 1e300, inf, nan};
    std::vector<double> out(q.size());
    // Sentinel-level, huge, infinite and NaN queries must all give the payload of the largest key,
    // 10(n - 1).
    tree->search_batch(q.data(), q.size(), out.data());
    for (std::size_t i = 0; i < q.size(); ++i) {
      EXPECT_EQ(out[i], 10.0 * (n - 1)) << "n = " << n << ", q = " << q[i];
    }
  }
}

// The shared table of queries no workload makes, over both split rules.
TEST(FastSearch, EdgeQueriesAnswerWithTheNearestEnd) {
  const auto rows = testing_support::edge_queries<double>();
  for (int n : {1, 2, 100, 16383}) {
    for (split rule : {split::median, split::random}) {
      // Each size and split rule gets a fresh tree, checked against the payloads of the keys 0 ..
      // n - 1.
      const auto tree = workload_tree(n, rule);
      const key_set s = workload_keys(n);
      for (const auto& row : rows) {
        EXPECT_TRUE(testing_support::answers_edge(row, lookup(*tree, row.query), s.values))
            << "n = " << n;
      }
    }
  }
}

// Slots 31-510 of the bottom pages are never written; the masked lanes that read some of them
// must not matter whatever they hold.
TEST(FastSearch, UnwrittenSlotsNeverChangeAResult) {
  for (int n : {100, 16383}) {
    const auto tree = workload_tree(n);
    for (double poison : {-inf, inf, nan, 0.0}) {
      for (int p = 1; p < tree_t::page_count; ++p) {
        // Fills slots 31 up to the end of each bottom page, the part never written.
        std::fill(tree->layout.data() + tree_t::page_slots * p + 31,
                  tree->layout.data() + tree_t::page_slots * (p + 1), poison);
      }
      expect_matches_reference(*tree, workload_keys(n));
    }
  }
}

TEST(FastSearch, ReturnsTheComparisonCountAndLeavesTheCallersQueries) {
  const auto tree = workload_tree(100);
  for (int count : {0, 37}) {
    const std::vector<double> queries = harness::generate_queries<double>(100, count);
    // One slot beyond the batch, preset to -1, catches a write past the last result.
    std::vector<double> out(queries.size() + 1, -1.0);
    EXPECT_EQ(tree->fast_search(queries, out.data()), 8 * count);
    for (std::size_t i = 0; i < queries.size(); ++i) {
      // Keys are the integers 0 .. 99, so the largest key not above q is floor(q) and its payload
      // is 10 floor(q).
      EXPECT_EQ(out[i], 10.0 * std::floor(queries[i]));
    }
    EXPECT_EQ(out.back(), -1.0);  // nothing written past the batch
  }
}

}  // namespace
