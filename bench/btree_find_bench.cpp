// The baseline find of the B+ tree map against the sorted-array search over the same keys,
// answering the same queries. Read the figures as the ratio of the two at each size.
#include "bench/bench_support.hpp"

BENCHMARK(bench::BM_btree_find<int>)
    ->Arg(1'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(bench::BM_sorted_array<int>)
    ->Arg(1'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
