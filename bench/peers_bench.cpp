// The peers beside the sorted-array baseline (std::upper_bound) on the same keys and queries:
// keys 0 .. n - 1, values 10 x key, 10^6 queries over [0, n]. Read the figures as ratios
// against the baseline of the same size and run.
//
// Each peer is built outside the timed loop (its build time per key is a counter) and released
// after its run; the timed call is one search of all queries. The largest size takes minutes
// and gigabytes: filter it out (--benchmark_filter) for quick runs.
#include <chrono>
#include <vector>

#include "bench/bench_support.hpp"
#include "peers/eytzinger.hpp"
#include "peers/sorted_array.hpp"
#include "peers/static_btree.hpp"
#include "peers/std_map.hpp"

namespace {

template <class Peer>
void BM_peer(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto& d = bench::sorted_keys_for<int>(n);
  std::vector<int> out(d.queries.size());
  Peer peer;
  const auto t0 = std::chrono::steady_clock::now();
  peer.build(d.keys, d.values);
  const auto t1 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    peer.search(d.queries, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  bench::report_per_query(state, static_cast<std::int64_t>(d.queries.size()));
  state.counters["build_ns_per_key"] =
      std::chrono::duration<double, std::nano>(t1 - t0).count() / n;
  state.counters["bytes_per_key"] = static_cast<double>(peer.memory_bytes()) / n;
}

#define PEERS_BENCH(...)          \
  BENCHMARK(__VA_ARGS__)          \
      ->RangeMultiplier(10)       \
      ->Range(1'000, 100'000'000) \
      ->Unit(benchmark::kMillisecond)

PEERS_BENCH(bench::BM_sorted_array<int>);
PEERS_BENCH(BM_peer<peers::sorted_array<int, int>>);
PEERS_BENCH(BM_peer<peers::std_map<int, int>>);
PEERS_BENCH(BM_peer<peers::eytzinger<int, int>>);
PEERS_BENCH(BM_peer<peers::static_btree<int, int>>);

}  // namespace

BENCHMARK_MAIN();
