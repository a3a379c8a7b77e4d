// The seg search in both configurations (classic B+ tree with double keys, B+ tree map with float
// keys) beside std::upper_bound on a sorted array of the same keys (the same answer: the largest
// key not greater than the query) and the B+ tree map's find (the suite's baseline, an exact
// lookup), all answering the same queries. Read the figures as ratios within one run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "harness/workload.hpp"
#include "seg/seg_stage.hpp"
#include "trees/btree.hpp"
#include "trees/classic_bptree.hpp"

namespace {

constexpr int query_count = 1'000'000;

// Where each configuration's seg tree comes from.
struct classic_double {
  using key = double;
  node<double>* root = nullptr;  // never released, like the programs' tree
  seg_tree<node<double>, node<double>, node<double>, double, double> seg;
  void insert_key(double k, double v) { root = insert(root, k, v); }
  void build() { seg.seg_transform_tree(root); }
  const auto& layout() const { return seg; }
};

struct map_float {
  using key = float;
  btree<float, float, seg_layouts> tree;
  void insert_key(float k, float v) { tree.insert(k, v); }
  void build() { tree.seg_layout.seg_transform_tree(tree.root); }
  const auto& layout() const { return tree.seg_layout; }
};

template <class Config>
struct data_set {
  using K = typename Config::key;
  Config config;
  btree<K, K> map;  // the baseline's tree over the same keys
  std::vector<K> keys, values, queries;
};

// The programs' workload: shuffled insertion, rand() queries over [0, n].
template <class Config>
const data_set<Config>& data_for(int n) {
  using K = typename Config::key;
  static std::vector<std::pair<int, std::unique_ptr<data_set<Config>>>> cache;
  for (auto& [size, d] : cache) {
    if (size == n) return *d;
  }
  auto d = std::make_unique<data_set<Config>>();
  srandom(1);
  harness::insert_keys<K>(n, 1, [&](K k, K v) {
    d->config.insert_key(k, v);
    d->map.insert(k, v);
  });
  d->config.build();
  for (int i = 0; i < n; ++i) {
    d->keys.push_back(static_cast<K>(i));
    d->values.push_back(static_cast<K>(10 * i));
  }
  d->queries = harness::generate_queries<K>(n, query_count);
  cache.emplace_back(n, std::move(d));
  return *cache.back().second;
}

void report(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * query_count);
  state.counters["ns_per_query"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * query_count,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// As the programs time it: the query copy, the descents and the payload pass.
template <class Config>
void BM_seg_search(benchmark::State& state) {
  const auto& d = data_for<Config>(static_cast<int>(state.range(0)));
  std::vector<typename Config::key> out(d.queries.size());
  for (auto _ : state) {
    d.config.layout().seg_search(d.queries, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  report(state);
}

template <class Config>
void BM_std_upper_bound(benchmark::State& state) {
  const auto& d = data_for<Config>(static_cast<int>(state.range(0)));
  std::vector<typename Config::key> out(d.queries.size());
  for (auto _ : state) {
    for (std::size_t i = 0; i < d.queries.size(); ++i) {
      const auto it = std::upper_bound(d.keys.begin(), d.keys.end(), d.queries[i]);
      const std::size_t r = static_cast<std::size_t>(it - d.keys.begin());
      out[i] = d.values[r == 0 ? 0 : r - 1];
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  report(state);
}

template <class Config>
void BM_btree_find(benchmark::State& state) {
  const auto& d = data_for<Config>(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (auto q : d.queries) {
      auto it = d.map.find(q);
      benchmark::DoNotOptimize(it);
    }
  }
  report(state);
}

#define SEG_SIZES ->Arg(1'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)

BENCHMARK_TEMPLATE(BM_seg_search, classic_double) SEG_SIZES;
BENCHMARK_TEMPLATE(BM_std_upper_bound, classic_double) SEG_SIZES;
BENCHMARK_TEMPLATE(BM_btree_find, classic_double) SEG_SIZES;
BENCHMARK_TEMPLATE(BM_seg_search, map_float) SEG_SIZES;
BENCHMARK_TEMPLATE(BM_std_upper_bound, map_float) SEG_SIZES;
BENCHMARK_TEMPLATE(BM_btree_find, map_float) SEG_SIZES;

}  // namespace

BENCHMARK_MAIN();
