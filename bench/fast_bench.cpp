// The FAST search against std::lower_bound on a sorted array of the same keys, answering the same
// queries (the payload of the largest key not greater than each query). Read the figures as the
// ratio of the two at each size, within one run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "fast/fast_tree.hpp"
#include "harness/workload.hpp"

namespace {

constexpr int query_count = 1'000'000;

struct data_set {
  fast_tree_double tree;
  std::vector<double> keys, values, queries;
};

// The program's workload: random-split binary tree over keys 0 .. n - 1, rand() queries.
const data_set& data_for(int n) {
  static std::vector<std::pair<int, std::unique_ptr<data_set>>> cache;
  for (auto& [size, d] : cache) {
    if (size == n) return *d;
  }
  auto d = std::make_unique<data_set>();
  auto records = harness::make_records<double>(n);
  srandom(1);
  d->tree.fast_transform_tree(build_binary_tree<random_split>(records.data(), 0, n));
  for (const auto& r : records) {
    d->keys.push_back(r.key);
    d->values.push_back(r.value);
  }
  d->queries = harness::generate_queries<double>(n, query_count);
  cache.emplace_back(n, std::move(d));
  return *cache.back().second;
}

void report(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * query_count);
  state.counters["ns_per_query"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * query_count,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_std_lower_bound(benchmark::State& state) {
  const auto& d = data_for(static_cast<int>(state.range(0)));
  std::vector<double> out(d.queries.size());
  for (auto _ : state) {
    for (std::size_t i = 0; i < d.queries.size(); ++i) {
      const double q = d.queries[i];
      // First key above q: the keys before it are the ones not greater than q.
      const auto it = std::lower_bound(d.keys.begin(), d.keys.end(), q,
                                       [](double key, double x) { return key <= x; });
      out[i] =
          d.values[static_cast<std::size_t>(std::max<std::ptrdiff_t>(it - d.keys.begin(), 1) - 1)];
    }
    benchmark::DoNotOptimize(out.data());
  }
  report(state);
}

void BM_fast_search(benchmark::State& state) {
  const auto& d = data_for(static_cast<int>(state.range(0)));
  std::vector<double> out(d.queries.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(d.tree.search_batch(d.queries.data(), d.queries.size(), out.data()));
    benchmark::DoNotOptimize(out.data());
  }
  report(state);
}

BENCHMARK(BM_std_lower_bound)->Arg(1000)->Arg(10000)->Arg(16383)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fast_search)->Arg(1000)->Arg(10000)->Arg(16383)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
