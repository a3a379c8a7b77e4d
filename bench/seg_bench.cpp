// The seg search in both configurations (classic B+ tree with double keys, B+ tree map with float
// keys) beside the sorted-array search over the same keys (the same answer: the largest
// key not greater than the query) and the B+ tree map's find (the suite's baseline, an exact
// lookup), all answering the same queries. Read the figures as ratios within one run.
#include <memory>
#include <vector>

#include "bench/bench_support.hpp"
#include "seg/seg_stage.hpp"
#include "trees/btree.hpp"
#include "trees/classic_bptree.hpp"

namespace {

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

// The programs' layouts over shuffled insertion (build_order 1).
template <class Config>
std::unique_ptr<Config> make_layout(int n) {
  using K = typename Config::key;
  auto config = std::make_unique<Config>();
  srandom(1);
  harness::insert_keys<K>(n, 1, [&](K k, K v) { config->insert_key(k, v); });
  config->build();
  return config;
}

// As the programs time it: the query copy, the descents and the payload pass.
template <class Config>
void BM_seg_search(benchmark::State& state) {
  using K = typename Config::key;
  const int n = static_cast<int>(state.range(0));
  const auto& config = bench::cached<Config>(n, make_layout<Config>);
  const auto& queries = bench::sorted_keys_for<K>(n).queries;
  std::vector<K> out(queries.size());
  for (auto _ : state) {
    config.layout().seg_search(queries, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  bench::report_per_query(state);
}

#define SEG_SIZES ->Arg(1'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)

BENCHMARK_TEMPLATE(BM_seg_search, classic_double) SEG_SIZES;
BENCHMARK(bench::BM_sorted_array<double>) SEG_SIZES;
BENCHMARK(bench::BM_btree_find<double>) SEG_SIZES;
BENCHMARK_TEMPLATE(BM_seg_search, map_float) SEG_SIZES;
BENCHMARK(bench::BM_sorted_array<float>) SEG_SIZES;
BENCHMARK(bench::BM_btree_find<float>) SEG_SIZES;

}  // namespace

BENCHMARK_MAIN();
