// The three gather configurations against the sorted-array search over the same keys,
// answering the same queries (the value of the largest key not greater than each query). Each
// configuration also runs with one thread, to compare the search itself with the one-thread
// baseline. Read the figures as ratios against the baseline of the same size and run; times are
// wall-clock, since the searches run on an OpenMP team.
#include <vector>

#include "bench/bench_support.hpp"
#include "gather/gather_stage.hpp"

namespace {

// The classic B+ tree source, shuffled insertion as in the programs' build_order 1.
template <class Shape>
void BM_gather_bptree(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto& d = bench::sorted_keys_for<double>(n);
  harness::classic_bptree_source<double> source;
  srandom(1);
  source.fill({n, 0, 1});
  gather_tree<node<double>, node<double>, node<double>, double, double, Shape> t{};
  t.gather_transform_tree(source.root());
  std::vector<gather_result_pair<double, double>> results(d.queries.size());
  for (auto _ : state) {
    t.gather_search(d.queries, results.data());
    benchmark::DoNotOptimize(results.data());
  }
  bench::report_per_query(state);
}

template <class Shape, class Rule>
void BM_gather_single_node(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto& d = bench::sorted_keys_for<int>(n);
  auto records = harness::make_records<int>(n);
  srandom(1);
  gather_tree<binary_node<int>, binary_node<int>, binary_node<int>, int, int, Shape> t{};
  gather_build_single_node(t, build_binary_tree<Rule>(records.data(), 0, n), n);
  std::vector<gather_result_pair<int, int>> results(d.queries.size());
  for (auto _ : state) {
    t.gather_search(d.queries, results.data());
    benchmark::DoNotOptimize(results.data());
  }
  bench::report_per_query(state);
}

struct bptree_one_thread_shape : gather_bptree_double_shape {
  static constexpr int threads = 1;
};
using randbin_one_thread_shape = gather_single_node_shape<10000, 1>;
using balbin_one_thread_shape = gather_single_node_shape<1000000, 1>;

#define GATHER_BENCH(...) BENCHMARK(__VA_ARGS__)->Unit(benchmark::kMillisecond)->UseRealTime()

GATHER_BENCH(bench::BM_sorted_array<double>)->Arg(1000)->Arg(1000000);
GATHER_BENCH(BM_gather_bptree<gather_bptree_double_shape>)->Arg(1000)->Arg(1000000);
GATHER_BENCH(BM_gather_bptree<bptree_one_thread_shape>)->Arg(1000)->Arg(1000000);

GATHER_BENCH(bench::BM_sorted_array<int>)->Arg(1000)->Arg(10000)->Arg(1000000);
GATHER_BENCH(BM_gather_single_node<gather_randbin_int_shape, random_split>)->Arg(1000)->Arg(10000);
GATHER_BENCH(BM_gather_single_node<randbin_one_thread_shape, random_split>)->Arg(1000)->Arg(10000);
GATHER_BENCH(BM_gather_single_node<gather_balbin_int_shape, median_split>)->Arg(1000)->Arg(1000000);
GATHER_BENCH(BM_gather_single_node<balbin_one_thread_shape, median_split>)->Arg(1000)->Arg(1000000);

}  // namespace

BENCHMARK_MAIN();
