// The one interface every layout stage satisfies, the baseline's find included. The driver,
// the typed reference test, the benchmarks and the verified runs all go through it, so a new
// layout is measured and checked the same way as the others once it satisfies the concept.
//
// A stage adapts one layout (which lives in its own folder and knows nothing of the harness) to
// one source stage (harness/sources.hpp):
//
//   using source_type, key_type, value_type, result_type;
//   static constexpr long capacity;          the most keys the layout holds
//   static constexpr bool needs_keys;        an empty source tree must be refused
//   static constexpr bool exact_match;       answers only keys present (the baseline's find)
//   static constexpr bool in_query_order;    entry i answers query i (else entries carry it)
//   static constexpr int threads;            the OpenMP team size the search sets (1: none)
//   static constexpr int batch;              queries are answered in whole batches of this
//                                            many: answered(n) = n / batch x batch
//   static constexpr const char* kind;       "baseline", "layout" or "peer"
//   static constexpr const char* layout_name;   the layout as the runner's tables name it
//   void build(source_type&, const run_params&);
//   std::int64_t search(source_type&, std::span<const key_type> queries, result_type* results);
//       fills results; returns the comparison steps of the count report, 0 when not counted
//   static std::int64_t answered(std::int64_t n);   queries answered of n (whole batches only)
//   static answer<key_type, value_type> answer_at(queries, results, i);   what entry i says
//   std::size_t memory_bytes(const source_type&) const;   the layout's own arrays
//
// A stage whose program prints the statistics report also has
//   layout_statistics statistics(const source_type&) const;
// a stage whose capacity is below its key type's limit names why:
//   static constexpr const char* capacity_reason;
// and a stage that can size its layout from value_cnt alone may have
//   static std::uint64_t layout_bytes_for(int value_cnt);
// which the driver checks against the machine's memory before building anything.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>

#include "harness/command_line.hpp"
#include "harness/report.hpp"

namespace harness {

// Keys 0 .. n - 1 with values 10 x key computed in 32-bit int arithmetic: n - 1 <= 214748364.
inline constexpr long max_value_cnt = 214748365;

// One result entry read back: the query it answers and the value found. found is false only
// for an exact-match stage whose query is not a key.
template <class K, class V>
struct answer {
  K query;
  V value;
  bool found = true;
};

template <class S>
concept layout_stage = requires(S& stage, const S& const_stage, typename S::source_type& source,
                                const run_params& params,
                                std::span<const typename S::key_type> queries,
                                typename S::result_type* results, std::int64_t i) {
  { S::capacity } -> std::convertible_to<long>;
  { S::needs_keys } -> std::convertible_to<bool>;
  { S::exact_match } -> std::convertible_to<bool>;
  { S::in_query_order } -> std::convertible_to<bool>;
  { S::threads } -> std::convertible_to<int>;
  { S::batch } -> std::convertible_to<int>;
  { S::kind } -> std::convertible_to<const char*>;
  { S::layout_name } -> std::convertible_to<const char*>;
  { S::source_type::name } -> std::convertible_to<const char*>;
  stage.build(source, params);
  { stage.search(source, queries, results) } -> std::same_as<std::int64_t>;
  { S::answered(i) } -> std::same_as<std::int64_t>;
  {
    S::answer_at(queries, results, i)
    } -> std::same_as<answer<typename S::key_type, typename S::value_type>>;
  { const_stage.memory_bytes(source) } -> std::convertible_to<std::size_t>;
};

template <class S>
concept statistics_stage = layout_stage<S> &&
    requires(const S& stage, const typename S::source_type& source) {
  { stage.statistics(source) } -> std::same_as<layout_statistics>;
};

// The two result forms a stage can inherit its types, answered count and answer_at from.

// Every query answered, entry i the value for query i.
template <class K>
struct value_per_query {
  using key_type = K;
  using value_type = K;
  using result_type = K;
  static constexpr bool exact_match = false;
  static constexpr bool in_query_order = true;
  static constexpr int threads = 1;
  static constexpr int batch = 1;

  static std::int64_t answered(std::int64_t n) { return n; }
  static answer<K, K> answer_at(std::span<const K> queries, const K* results, std::int64_t i) {
    return {queries[static_cast<std::size_t>(i)], results[i]};
  }
};

// Whole batches answered (Layout::answered, which the stage's batch must describe), each entry a
// (key, value) pair that carries its query, in the layout's own order within a batch.
template <class K, class Pair, class Layout>
struct pair_per_query {
  using key_type = K;
  using value_type = K;
  using result_type = Pair;
  static constexpr bool exact_match = false;
  static constexpr bool in_query_order = false;

  static std::int64_t answered(std::int64_t n) { return Layout::answered(n); }
  static answer<K, K> answer_at(std::span<const K>, const Pair* results, std::int64_t i) {
    return {results[i].key, results[i].value};
  }
};

}  // namespace harness
