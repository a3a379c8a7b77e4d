// The FAST search against the sorted-array search over the same keys, answering the same queries
// (the payload of the largest key not greater than each query). Read the figures as the ratio of
// the two at each size, within one run.
#include <memory>
#include <vector>

#include "bench/bench_support.hpp"
#include "fast/fast_tree.hpp"

namespace {

// The program's layout: random-split binary tree over keys 0 .. n - 1.
std::unique_ptr<fast_tree_double> make_layout(int n) {
  auto tree = std::make_unique<fast_tree_double>();
  auto records = harness::make_records<double>(n);
  srandom(1);
  tree->fast_transform_tree(build_binary_tree<random_split>(records.data(), 0, n));
  return tree;
}

void BM_fast_search(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto& tree = bench::cached<fast_tree_double>(n, make_layout);
  const auto& queries = bench::sorted_keys_for<double>(n).queries;
  std::vector<double> out(queries.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(tree.search_batch(queries.data(), queries.size(), out.data()));
    benchmark::DoNotOptimize(out.data());
  }
  bench::report_per_query(state);
}

}  // namespace

BENCHMARK(bench::BM_sorted_array<double>)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(16383)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fast_search)->Arg(1000)->Arg(10000)->Arg(16383)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
