// The VBP search against its baselines on the same keys and queries: over the B+ tree map
// beside the tree's own find, and over binary trees beside std::lower_bound on the sorted keys.
// Each kernel runs sequentially and on its program's OpenMP team. Read the figures as ratios
// against the baseline of the same size and run; times are wall-clock.
//
// The layouts are built outside the timed loop; the timed call is the whole search, with its
// per-call working storage, as the programs time it. The binary-tree layouts are built from the
// median tree only: both split rules give the same layout.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "harness/workload.hpp"
#include "vbp/vbp_programs.hpp"

namespace {

constexpr int query_count = 1'000'000;

void report(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * query_count);
  state.counters["ns_per_query"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * query_count,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// ---- Over the B+ tree map ------------------------------------------------------------------

// The stats program's layout without its printing: fan-out 16, 8 lanes, 8 sequential batches.
using btree_sequential = vbp::config<vbp::kernel_8x_int_256, 19, 16, 32, 0, 0, 32>;
// The parallel program's layout and batches of 512 on a team of one thread.
using btree_batches_one_thread = vbp::config<vbp::kernel_4x_int_128, 19, 8, 32, 1, 512, 32>;

struct btree_data {
  btree<int, int, vbp::btree_layouts<vbp::btree_int_omp>> tree;  // its vbp_layout: parallel
  vbp_tree<btree_nodes<int, int>::node, btree_nodes<int, int>::inner_node,
           btree_nodes<int, int>::leaf_node, int, int, btree_sequential>
      sequential{};
  std::vector<int> queries;
};

// The programs' workload: shuffled insertion, rand() queries over [0, n].
btree_data& btree_for(int n) {
  static std::map<int, std::unique_ptr<btree_data>> cache;
  auto& d = cache[n];
  if (!d) {
    d = std::make_unique<btree_data>();
    srandom(1);
    harness::insert_keys<int>(n, 1, [&](int k, int v) { d->tree.insert(k, v); });
    d->queries = harness::generate_queries<int>(n, query_count);
    d->tree.vbp_layout.vbp_transform_tree(d->tree.root);
    d->sequential.vbp_transform_tree(d->tree.root);
  }
  return *d;
}

void BM_btree_find(benchmark::State& state) {
  const auto& d = btree_for(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (int q : d.queries) {
      auto it = d.tree.find(q);
      benchmark::DoNotOptimize(it);
    }
  }
  report(state);
}

void BM_vbp_btree_sequential(benchmark::State& state) {
  auto& d = btree_for(static_cast<int>(state.range(0)));
  std::vector<result_pair<int, int>> results(d.queries.size());
  for (auto _ : state) {
    d.sequential.vbp_search(&d.queries, results.data());
    benchmark::ClobberMemory();
  }
  report(state);
}

void BM_vbp_btree_parallel(benchmark::State& state) {
  auto& d = btree_for(static_cast<int>(state.range(0)));
  std::vector<result_pair<int, int>> results(d.queries.size());
  for (auto _ : state) {
    d.tree.vbp_layout.vbp_search(&d.queries, results.data());
    benchmark::ClobberMemory();
  }
  report(state);
}

// The parallel layout's batches of 512 run by one thread: the search itself, without the team.
void BM_vbp_btree_parallel_one_thread(benchmark::State& state) {
  auto& d = btree_for(static_cast<int>(state.range(0)));
  std::vector<result_pair<int, int>> results(d.queries.size());
  const auto& layout = d.tree.vbp_layout;
  vbp_tree<btree_nodes<int, int>::node, btree_nodes<int, int>::inner_node,
           btree_nodes<int, int>::leaf_node, int, int, btree_batches_one_thread>
      one{layout.pages,      layout.values,      layout.height,
          layout.page_count, layout.inner_count, layout.value_count};
  for (auto _ : state) {
    one.vbp_search(&d.queries, results.data());
    benchmark::ClobberMemory();
  }
  report(state);
}

void btree_sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_btree_find)->Apply(btree_sizes);
BENCHMARK(BM_vbp_btree_sequential)->Apply(btree_sizes);
BENCHMARK(BM_vbp_btree_parallel)->Apply(btree_sizes);
BENCHMARK(BM_vbp_btree_parallel_one_thread)->Apply(btree_sizes);

// ---- Over binary trees -----------------------------------------------------------------------

template <class K>
struct sorted_data {
  std::vector<record<K, K>> records;
  std::vector<K> keys, values, queries;
  binary_node<K>* root = nullptr;
};

// Keys 0 .. n - 1 with values 10 x key, their median tree, and the programs' queries.
template <class K>
sorted_data<K>& sorted_for(int n) {
  static std::map<int, std::unique_ptr<sorted_data<K>>> cache;
  auto& d = cache[n];
  if (!d) {
    d = std::make_unique<sorted_data<K>>();
    d->records = harness::make_records<K>(n);
    for (const auto& r : d->records) {
      d->keys.push_back(r.key);
      d->values.push_back(r.value);
    }
    d->root = build_binary_tree<median_split>(d->records.data(), 0, n);
    srand(1);
    d->queries = harness::generate_queries<K>(n, query_count);
  }
  return *d;
}

template <class K>
void BM_std_lower_bound(benchmark::State& state) {
  const auto& d = sorted_for<K>(static_cast<int>(state.range(0)));
  std::vector<result_pair<K, K>> results(d.queries.size());
  for (auto _ : state) {
    for (std::size_t i = 0; i < d.queries.size(); ++i) {
      const K q = d.queries[i];
      const auto above = std::upper_bound(d.keys.begin(), d.keys.end(), q) - d.keys.begin();
      results[i] = {q, d.values[static_cast<std::size_t>(above == 0 ? 0 : above - 1)]};
    }
    benchmark::ClobberMemory();
  }
  report(state);
}

// Builds the layout for this size, times the search, and releases the layout again: the largest
// layouts take gigabytes.
template <class C>
void BM_vbp_binary(benchmark::State& state) {
  using K = typename C::key_type;
  auto& d = sorted_for<K>(static_cast<int>(state.range(0)));
  vbp_tree<binary_node<K>, binary_node<K>, binary_node<K>, K, K, C> t{};
  K* padded = vbp::build_from_binary_tree(t, d.root, static_cast<int>(state.range(0)));
  std::vector<result_pair<K, K>> results(d.queries.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(t.search_batches(d.queries, results.data()));
    benchmark::ClobberMemory();
  }
  delete[] t.pages;
  delete[] t.values;
  delete[] padded;
  report(state);
}

// The opposite threading mode of each program's kernel.
using balbin_double_seq = vbp::config<vbp::kernel_4x_double_256, 255, 8, 512, 0, 0, 512>;
using randbin_float_seq = vbp::config<vbp::kernel_4x_float_128, 511, 8, 1024, 0, 0, 1024>;
using balbin_int_seq = vbp::config<vbp::kernel_8x_int_256, 1023, 16, 1024, 0, 0, 1024>;
using randbin_int_omp = vbp::config<vbp::kernel_4x_int_128, 511, 8, 1024, 2, 128, 1024>;

void binary_sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1'000)->Arg(100'000)->Arg(1'000'000)->Arg(10'000'000);
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
}

BENCHMARK(BM_std_lower_bound<double>)->Apply(binary_sizes);
BENCHMARK(BM_vbp_binary<vbp::balbin_double_omp>)->Apply(binary_sizes);
BENCHMARK(BM_vbp_binary<balbin_double_seq>)->Apply(binary_sizes);
BENCHMARK(BM_std_lower_bound<float>)->Apply(binary_sizes);
BENCHMARK(BM_vbp_binary<vbp::randbin_float_omp>)->Apply(binary_sizes);
BENCHMARK(BM_vbp_binary<randbin_float_seq>)->Apply(binary_sizes);
BENCHMARK(BM_std_lower_bound<int>)->Apply(binary_sizes);
BENCHMARK(BM_vbp_binary<vbp::balbin_int_omp>)->Apply(binary_sizes);
BENCHMARK(BM_vbp_binary<balbin_int_seq>)->Apply(binary_sizes);
BENCHMARK(BM_vbp_binary<vbp::randbin_int_seq>)->Apply(binary_sizes);
BENCHMARK(BM_vbp_binary<randbin_int_omp>)->Apply(binary_sizes);

}  // namespace

BENCHMARK_MAIN();
