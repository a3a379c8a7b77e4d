// The peers beside the sorted-array baseline (std::upper_bound) on the same keys and queries,
// for every key type: keys 0 .. n - 1, values 10 x key, 10^6 queries over [0, n]. Read the
// figures as ratios against the sorted array of the same key type, size and run.
//
// Each peer is built outside the timed loop (its build time per key is a counter) and released
// after its run; the timed call is one search of all queries. The largest size takes minutes
// and gigabytes: filter it out (--benchmark_filter) for quick runs. Float keys stop at 10^7: the
// keys 0 .. n - 1 are distinct floats only up to 2^24 + 1.
#include <chrono>
#include <cstdint>
#include <vector>

#include "bench/bench_support.hpp"
#include "peers/absl_btree.hpp"
#include "peers/eytzinger.hpp"
#include "peers/sorted_array.hpp"
#include "peers/static_btree.hpp"
#include "peers/std_map.hpp"

namespace {

template <class Peer>
void BM_peer(benchmark::State& state) {
  using K = typename Peer::key_type;
  const int n = static_cast<int>(state.range(0));
  const auto& d = bench::sorted_keys_for<K>(n);
  std::vector<K> out(d.queries.size());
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

#define PEERS_BENCH_UP_TO(largest, ...) \
  BENCHMARK(__VA_ARGS__)->RangeMultiplier(10)->Range(1'000, largest)->Unit(benchmark::kMillisecond)
#define PEERS_BENCH(...) PEERS_BENCH_UP_TO(100'000'000, __VA_ARGS__)

// The peers for one key type, the sorted array first.
#define PEERS_BENCH_KEY_TYPE(largest, K)                          \
  PEERS_BENCH_UP_TO(largest, BM_peer<peers::sorted_array<K, K>>); \
  PEERS_BENCH_UP_TO(largest, BM_peer<peers::eytzinger<K, K>>);    \
  PEERS_BENCH_UP_TO(largest, BM_peer<peers::static_btree<K, K>>)

PEERS_BENCH(bench::BM_sorted_array<int>);
PEERS_BENCH(BM_peer<peers::std_map<int, int>>);
PEERS_BENCH(BM_peer<peers::absl_btree<int, int>>);
PEERS_BENCH_KEY_TYPE(100'000'000, int);
PEERS_BENCH_KEY_TYPE(10'000'000, float);
PEERS_BENCH_KEY_TYPE(100'000'000, double);
PEERS_BENCH_KEY_TYPE(100'000'000, std::int64_t);

}  // namespace

BENCHMARK_MAIN();
