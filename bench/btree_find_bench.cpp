// The baseline find of the B+ tree map against std::lower_bound on a sorted array of the same
// keys, answering the same queries. Read the figures as the ratio of the two at each size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "harness/workload.hpp"
#include "trees/btree.hpp"

namespace {

constexpr int query_count = 1'000'000;

struct data_set {
  btree<int, int> tree;
  std::vector<int> keys, values, queries;
};

// The same workload as the programs: shuffled insertion, rand() queries over [0, n].
const data_set& data_for(int n) {
  static std::vector<std::pair<int, std::unique_ptr<data_set>>> cache;
  for (auto& [size, d] : cache) {
    if (size == n) return *d;
  }
  auto d = std::make_unique<data_set>();
  srandom(1);
  harness::insert_keys<int>(n, 1, [&](int k, int v) { d->tree.insert(k, v); });
  for (int i = 0; i < n; ++i) {
    d->keys.push_back(i);
    d->values.push_back(10 * i);
  }
  d->queries = harness::generate_queries<int>(n, query_count);
  cache.emplace_back(n, std::move(d));
  return *cache.back().second;
}

void report(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * query_count);
  state.counters["ns_per_query"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * query_count,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_btree_find(benchmark::State& state) {
  const auto& d = data_for(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (int q : d.queries) {
      auto it = d.tree.find(q);
      benchmark::DoNotOptimize(it);
    }
  }
  report(state);
}

void BM_std_lower_bound(benchmark::State& state) {
  const auto& d = data_for(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (int q : d.queries) {
      auto it = std::lower_bound(d.keys.begin(), d.keys.end(), q);
      int v = it != d.keys.end() && *it == q
                  ? d.values[static_cast<std::size_t>(it - d.keys.begin())]
                  : -1;
      benchmark::DoNotOptimize(v);
    }
  }
  report(state);
}

BENCHMARK(BM_btree_find)->Arg(1'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_std_lower_bound)
    ->Arg(1'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
