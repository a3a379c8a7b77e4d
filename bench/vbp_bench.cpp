// The VBP search against its baselines on the same keys and queries: over the B+ tree map
// beside the tree's own find, and over binary trees beside the sorted-array search. Each kernel
// runs sequentially and on its program's OpenMP team. Read the figures as ratios against the
// baseline of the same size and run; times are wall-clock, since most searches run on a team.
//
// The layouts are built outside the timed loop; the timed call is the whole search with its
// per-call working storage, as the programs time it. The binary-tree layouts are built from the
// median tree only: both split rules give the same layout.
#include <memory>
#include <vector>

#include "bench/bench_support.hpp"
#include "vbp/vbp_programs.hpp"

namespace {

// ---- Over the B+ tree map ------------------------------------------------------------------

template <class C>
using btree_layout = vbp_tree<btree_nodes<int, int>::node, btree_nodes<int, int>::inner_node,
                              btree_nodes<int, int>::leaf_node, int, int, C>;

// The stats program's layout without its printing: fan-out 16, 8 lanes, 8 sequential batches.
using btree_sequential = vbp::config<vbp::kernel_8x_int_256, 19, 16, 32, 0, 0, 32>;
// The parallel program's layout and batches of 512 on a team of one thread.
using btree_batches_one_thread = vbp::config<vbp::kernel_4x_int_128, 19, 8, 32, 1, 512, 32>;

// Searches a layout of configuration C built from the same shuffled tree that the baseline
// find searches, with the same queries.
template <class C>
void BM_vbp_btree(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto& tree = bench::cached<btree<int, int>>(n, bench::make_shuffled_btree<int>);
  auto queries = bench::sorted_keys_for<int>(n).queries;
  btree_layout<C> t{};
  t.vbp_transform_tree(tree.root);
  std::vector<result_pair<int, int>> results(queries.size());
  for (auto _ : state) {
    t.vbp_search(&queries, results.data());
    benchmark::DoNotOptimize(results.data());
    benchmark::ClobberMemory();
  }
  delete[] t.pages;
  delete[] t.values;
  bench::report_per_query(state);
}

#define VBP_BTREE_BENCH(...)          \
  BENCHMARK(__VA_ARGS__)              \
      ->Arg(1'000)                    \
      ->Arg(100'000)                  \
      ->Arg(1'000'000)                \
      ->Unit(benchmark::kMillisecond) \
      ->UseRealTime()

VBP_BTREE_BENCH(bench::BM_btree_find<int>);
VBP_BTREE_BENCH(BM_vbp_btree<btree_sequential>);
VBP_BTREE_BENCH(BM_vbp_btree<vbp::btree_int_omp>);
VBP_BTREE_BENCH(BM_vbp_btree<btree_batches_one_thread>);

// ---- Over binary trees -----------------------------------------------------------------------

// The programs' records and their median tree, which points into them.
template <class K>
struct median_tree {
  std::vector<record<K, K>> records;
  binary_node<K>* root = nullptr;
};

template <class K>
std::unique_ptr<median_tree<K>> make_median_tree(int n) {
  auto d = std::make_unique<median_tree<K>>();
  d->records = harness::make_records<K>(n);
  d->root = build_binary_tree<median_split>(d->records.data(), 0, n);
  return d;
}

// Builds the layout for this size, times the search, and releases the layout again: the largest
// layouts take gigabytes.
template <class C>
void BM_vbp_binary(benchmark::State& state) {
  using K = typename C::key_type;
  const int n = static_cast<int>(state.range(0));
  const auto& tree = bench::cached<median_tree<K>>(n, make_median_tree<K>);
  const auto& queries = bench::sorted_keys_for<K>(n).queries;
  vbp_tree<binary_node<K>, binary_node<K>, binary_node<K>, K, K, C> t{};
  K* padded = vbp::build_from_binary_tree(t, tree.root, n);
  std::vector<result_pair<K, K>> results(queries.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(t.search_batches(queries, results.data()));
    benchmark::ClobberMemory();
  }
  delete[] t.pages;
  delete[] t.values;
  delete[] padded;
  bench::report_per_query(state);
}

// The opposite threading mode of each program's kernel.
using balbin_double_seq = vbp::config<vbp::kernel_4x_double_256, 255, 8, 512, 0, 0, 512>;
using randbin_float_seq = vbp::config<vbp::kernel_4x_float_128, 511, 8, 1024, 0, 0, 1024>;
using balbin_int_seq = vbp::config<vbp::kernel_8x_int_256, 1023, 16, 1024, 0, 0, 1024>;
using randbin_int_omp = vbp::config<vbp::kernel_4x_int_128, 511, 8, 1024, 2, 128, 1024>;

#define VBP_BINARY_BENCH(...)         \
  BENCHMARK(__VA_ARGS__)              \
      ->Arg(1'000)                    \
      ->Arg(100'000)                  \
      ->Arg(1'000'000)                \
      ->Arg(10'000'000)               \
      ->Unit(benchmark::kMillisecond) \
      ->UseRealTime()                 \
      ->Iterations(3)

VBP_BINARY_BENCH(bench::BM_sorted_array<double>);
VBP_BINARY_BENCH(BM_vbp_binary<vbp::balbin_double_omp>);
VBP_BINARY_BENCH(BM_vbp_binary<balbin_double_seq>);
VBP_BINARY_BENCH(bench::BM_sorted_array<float>);
VBP_BINARY_BENCH(BM_vbp_binary<vbp::randbin_float_omp>);
VBP_BINARY_BENCH(BM_vbp_binary<randbin_float_seq>);
VBP_BINARY_BENCH(bench::BM_sorted_array<int>);
VBP_BINARY_BENCH(BM_vbp_binary<vbp::balbin_int_omp>);
VBP_BINARY_BENCH(BM_vbp_binary<balbin_int_seq>);
VBP_BINARY_BENCH(BM_vbp_binary<vbp::randbin_int_seq>);
VBP_BINARY_BENCH(BM_vbp_binary<randbin_int_omp>);

}  // namespace

BENCHMARK_MAIN();
