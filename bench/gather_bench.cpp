// The three gather configurations against std::lower_bound on a sorted array of the same keys,
// answering the same queries (the value of the largest key not greater than each query). Each
// configuration also runs with one thread, to compare the search itself with the one-thread
// baseline. Read the figures as ratios against the baseline of the same size and run; times are
// wall-clock, since the searches run on an OpenMP team.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "gather/gather_stage.hpp"
#include "harness/workload.hpp"

namespace {

constexpr int query_count = 1'000'000;

template <class K>
struct sorted_data {
  std::vector<K> keys, values, queries;
};

// Keys 0 .. n - 1 with values 10 x key, and the programs' query batch over [0, n].
template <class K>
const sorted_data<K>& data_for(int n) {
  static std::map<int, std::unique_ptr<sorted_data<K>>> cache;
  auto& d = cache[n];
  if (!d) {
    d = std::make_unique<sorted_data<K>>();
    for (int i = 0; i < n; ++i) {
      d->keys.push_back(static_cast<K>(i));
      d->values.push_back(static_cast<K>(10 * i));
    }
    srand(1);
    d->queries = harness::generate_queries<K>(n, query_count);
  }
  return *d;
}

void report(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * query_count);
  state.counters["ns_per_query"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * query_count,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <class K>
void BM_std_lower_bound(benchmark::State& state) {
  const auto& d = data_for<K>(static_cast<int>(state.range(0)));
  std::vector<gather_result_pair<K, K>> results(d.queries.size());
  for (auto _ : state) {
    for (std::size_t i = 0; i < d.queries.size(); ++i) {
      const K q = d.queries[i];
      auto it = std::lower_bound(d.keys.begin(), d.keys.end(), q);
      if (it == d.keys.end() || *it != q) it = it == d.keys.begin() ? it : it - 1;
      results[i] = {q, d.values[static_cast<std::size_t>(it - d.keys.begin())]};
    }
    benchmark::DoNotOptimize(results.data());
  }
  report(state);
}

// The classic B+ tree source, shuffled insertion as in the programs' build_order 1.
template <class Shape>
void BM_gather_bptree(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto& d = data_for<double>(n);
  node<double>* root = nullptr;
  srandom(1);
  harness::insert_keys<double>(n, 1, [&](double k, double v) { root = insert(root, k, v); });
  gather_tree<node<double>, node<double>, node<double>, double, double, Shape> t{};
  t.gather_transform_tree(root);
  std::vector<gather_result_pair<double, double>> results(d.queries.size());
  for (auto _ : state) {
    t.gather_search(d.queries, results.data());
    benchmark::DoNotOptimize(results.data());
  }
  report(state);
}

template <class Shape, class Rule>
void BM_gather_single_node(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto& d = data_for<int>(n);
  auto records = harness::make_records<int>(n);
  srandom(1);
  gather_tree<binary_node<int>, binary_node<int>, binary_node<int>, int, int, Shape> t{};
  gather_build_single_node(t, build_binary_tree<Rule>(records.data(), 0, n), n);
  std::vector<gather_result_pair<int, int>> results(d.queries.size());
  for (auto _ : state) {
    t.gather_search(d.queries, results.data());
    benchmark::DoNotOptimize(results.data());
  }
  report(state);
}

struct bptree_one_thread_shape : gather_bptree_double_shape {
  static constexpr int threads = 1;
};
using randbin_one_thread_shape = gather_single_node_shape<10000, 1>;
using balbin_one_thread_shape = gather_single_node_shape<1000000, 1>;

#define GATHER_BENCH(...) BENCHMARK(__VA_ARGS__)->Unit(benchmark::kMillisecond)->UseRealTime()

GATHER_BENCH(BM_std_lower_bound<double>)->Arg(1000)->Arg(1000000);
GATHER_BENCH(BM_gather_bptree<gather_bptree_double_shape>)->Arg(1000)->Arg(1000000);
GATHER_BENCH(BM_gather_bptree<bptree_one_thread_shape>)->Arg(1000)->Arg(1000000);

GATHER_BENCH(BM_std_lower_bound<int>)->Arg(1000)->Arg(10000)->Arg(1000000);
GATHER_BENCH(BM_gather_single_node<gather_randbin_int_shape, random_split>)->Arg(1000)->Arg(10000);
GATHER_BENCH(BM_gather_single_node<randbin_one_thread_shape, random_split>)->Arg(1000)->Arg(10000);
GATHER_BENCH(BM_gather_single_node<gather_balbin_int_shape, median_split>)->Arg(1000)->Arg(1000000);
GATHER_BENCH(BM_gather_single_node<balbin_one_thread_shape, median_split>)->Arg(1000)->Arg(1000000);

}  // namespace

BENCHMARK_MAIN();
