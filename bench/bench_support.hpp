// What every benchmark shares: the programs' workload, built once per size and executable run;
// the sorted-array baseline that answers the same queries with std::upper_bound; and the
// ns-per-query counter. Compare figures only within one run: the machine is shared and noisy.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "harness/reference.hpp"
#include "harness/workload.hpp"
#include "trees/btree.hpp"

namespace bench {

constexpr int query_count = 1'000'000;

// make(n) builds the data set of size n the first time it is asked for; later calls reuse it.
template <class T, class Make>
const T& cached(int n, Make&& make) {
  static std::map<int, std::unique_ptr<T>> cache;
  auto& slot = cache[n];
  if (!slot) slot = make(n);
  return *slot;
}

// Keys 0 .. n - 1 with values 10 x key, and the programs' query batch over [0, n] drawn from
// the unseeded (seed 1) generator.
template <class K>
struct sorted_keys {
  std::vector<K> keys, values, queries;
};

template <class K>
std::unique_ptr<sorted_keys<K>> make_sorted_keys(int n) {
  auto d = std::make_unique<sorted_keys<K>>();
  harness::sorted_workload<K>(n, d->keys, d->values);
  srand(1);
  d->queries = harness::generate_queries<K>(n, query_count);
  return d;
}

template <class K>
const sorted_keys<K>& sorted_keys_for(int n) {
  return cached<sorted_keys<K>>(n, make_sorted_keys<K>);
}

// The baseline every layout answers the same way: the value of the largest key not greater than
// the query, and the smallest key's value below every key.
template <class K>
void sorted_array_search(const sorted_keys<K>& d, K* out) {
  const std::span<const K> keys(d.keys), values(d.values);
  for (std::size_t i = 0; i < d.queries.size(); ++i) {
    out[i] = harness::floor_lookup(keys, values, d.queries[i]);
  }
}

// Items and ns per answered query for a benchmark that answers `answered` queries per iteration.
inline void report_per_query(benchmark::State& state, std::int64_t answered = query_count) {
  state.SetItemsProcessed(state.iterations() * answered);
  state.counters["ns_per_query"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(answered),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <class K>
void BM_sorted_array(benchmark::State& state) {
  const auto& d = sorted_keys_for<K>(static_cast<int>(state.range(0)));
  std::vector<K> out(d.queries.size());
  for (auto _ : state) {
    sorted_array_search(d, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  report_per_query(state, static_cast<std::int64_t>(d.queries.size()));
}

// The suite's baseline: the B+ tree map's exact find, over keys inserted in shuffled order (the
// programs' build_order 1), answering the same queries.
template <class K>
std::unique_ptr<btree<K, K>> make_shuffled_btree(int n) {
  auto tree = std::make_unique<btree<K, K>>();
  srandom(1);
  harness::insert_keys<K>(n, 1, [&](K k, K v) { tree->insert(k, v); });
  return tree;
}

template <class K>
void BM_btree_find(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto& tree = cached<btree<K, K>>(n, make_shuffled_btree<K>);
  const auto& queries = sorted_keys_for<K>(n).queries;
  for (auto _ : state) {
    for (const K q : queries) {
      auto it = tree.find(q);
      benchmark::DoNotOptimize(it);
    }
  }
  report_per_query(state, static_cast<std::int64_t>(queries.size()));
}

}  // namespace bench
