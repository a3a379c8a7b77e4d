// Every program's stage, from the one list in programs/all_programs.hpp, beside std::upper_bound
// on a sorted array of the same keys answering the same queries in the same run. Each stage
// benchmark reports ns per answered query and `vs_upper_bound`, the sorted array's ns per query
// at that size divided by the stage's: above 1 is faster than the textbook search. The stages
// run with their programs' threads; the sorted array runs on one.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "bench/bench_support.hpp"
#include "memory/layout_array.hpp"
#include "programs/all_programs.hpp"

namespace {

// One program's source, layout and queries at one size; the latest size only, to bound memory.
template <class Stage>
struct built_stage {
  using K = typename Stage::key_type;
  typename Stage::source_type source;
  Stage stage;
  std::vector<K> queries;
  int n = -1;

  void build(int value_cnt) {
    harness::run_params p{value_cnt, bench::query_count, 1};
    srandom(1);
    srand(1);
    source.fill(p);
    queries = harness::generate_queries<K>(value_cnt, bench::query_count);
    stage.build(source, p);
    n = value_cnt;
  }
};

template <class Stage>
built_stage<Stage>& stage_for(int n) {
  static std::unique_ptr<built_stage<Stage>> cached;
  if (!cached || cached->n != n) {
    cached.reset();  // release the previous size first
    cached = std::make_unique<built_stage<Stage>>();
    cached->build(n);
  }
  return *cached;
}

// The sorted array's ns per query for n keys of type K, the best of three timed passes.
template <class K>
double upper_bound_ns(int n) {
  static std::vector<std::pair<int, double>> measured;
  for (const auto& [size, ns] : measured) {
    if (size == n) return ns;
  }
  const auto& d = bench::sorted_keys_for<K>(n);
  std::vector<K> out(d.queries.size());
  double best = 0.0;
  for (int pass = 0; pass < 3; ++pass) {
    const auto t0 = std::chrono::steady_clock::now();
    bench::sorted_array_search(d, out.data());
    benchmark::DoNotOptimize(out.data());
    const auto t1 = std::chrono::steady_clock::now();
    const double ns = std::chrono::duration<double, std::nano>(t1 - t0).count() /
                      static_cast<double>(d.queries.size());
    if (pass == 0 || ns < best) best = ns;
  }
  measured.emplace_back(n, best);
  return best;
}

template <class Program>
void BM_stage(benchmark::State& state) {
  using Stage = typename Program::stage;
  using K = typename Stage::key_type;
  const int n = static_cast<int>(state.range(0));
  auto& b = stage_for<Stage>(n);
  auto results = memory::layout_array<typename Stage::result_type>::uninitialized(b.queries.size());
  const std::span<const K> queries(b.queries);
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(b.stage.search(b.source, queries, results.data()));
    benchmark::ClobberMemory();
  }
  const double loop_ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
  const std::int64_t answered = Stage::answered(static_cast<std::int64_t>(b.queries.size()));
  bench::report_per_query(state, answered);
  state.counters["bytes_per_key"] =
      static_cast<double>(b.stage.memory_bytes(b.source)) / static_cast<double>(n);
  // vs_upper_bound: the sorted array's ns/query over this stage's, both measured here.
  const double stage_ns =
      loop_ns / (static_cast<double>(state.iterations()) * static_cast<double>(answered));
  state.counters["vs_upper_bound"] = upper_bound_ns<K>(n) / stage_ns;
}

template <class Program>
void register_program(const std::vector<int>& sizes) {
  for (int n : sizes) {
    if (n > Program::stage::capacity) continue;
    benchmark::RegisterBenchmark((std::string("BM_stage<") + Program::name + ">").c_str(),
                                 BM_stage<Program>)
        ->Arg(n)
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime()
        ->UseRealTime();
  }
}

template <class... Programs>
void register_all(std::tuple<Programs...>*, const std::vector<int>& sizes) {
  (register_program<Programs>(sizes), ...);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<int> sizes{1'000, 100'000, 1'000'000};
  for (int n : sizes) {
    benchmark::RegisterBenchmark("BM_sorted_array<int>", bench::BM_sorted_array<int>)
        ->Arg(n)
        ->Unit(benchmark::kMillisecond);
  }
  register_all(static_cast<programs::all*>(nullptr), sizes);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
