// Verified runs: after the timed search, and outside the timed interval, every result entry the
// search wrote is checked against a plain reference lookup over the keys the source received.
// Off unless SUITE_VERIFY is on (1, yes, true, on), so an ordinary run does no extra work.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "harness/command_line.hpp"
#include "harness/reference.hpp"
#include "harness/stage.hpp"
#include "harness/workload.hpp"
#include "memory/env_switch.hpp"

namespace harness {

// Exit status of a run whose answers were wrong.
inline constexpr int wrong_answer_status = 4;

// SUITE_VERIFY on (the driver refuses a text that is neither on nor off before it gets here).
inline bool verify_requested() { return memory::env_switch("SUITE_VERIFY").value_or(false); }

// The keys a source received, ascending, with their values.
template <class K, class V = K>
struct reference_table {
  std::vector<K> keys;
  std::vector<V> values;

  // Value of the largest key not greater than q, the smallest key's value below every key.
  // Empty when there are no keys.
  std::optional<V> floor_value(K q) const {
    if (keys.empty()) return std::nullopt;
    return floor_lookup(std::span<const K>(keys), std::span<const V>(values), q);
  }
  // Value of the key equal to q, if there is one.
  std::optional<V> exact_value(K q) const {
    const auto it = std::lower_bound(keys.begin(), keys.end(), q);
    if (it == keys.end() || *it != q) return std::nullopt;
    return values[static_cast<std::size_t>(it - keys.begin())];
  }
};

// Keys 0 .. value_cnt - 1 with value 10 x key, as the workload inserts them; none when the
// build order inserts nothing.
template <class K>
reference_table<K> workload_reference(const run_params& p, bool uses_build_order) {
  reference_table<K> t;
  if (uses_build_order && p.build_order != 0 && p.build_order != 1) return t;
  sorted_workload<K>(p.value_cnt, t.keys, t.values);
  return t;
}

template <class T>
std::string number_text(T v) {
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
  return std::string(buffer, r.ptr);
}

// Checks the first answered(n) entries. Returns the first problem as one line, or nothing.
template <layout_stage Stage>
std::optional<std::string> check_answers(
    const reference_table<typename Stage::key_type, typename Stage::value_type>& reference,
    std::span<const typename Stage::key_type> queries, const typename Stage::result_type* results) {
  using K = typename Stage::key_type;
  const std::int64_t answered = Stage::answered(static_cast<std::int64_t>(queries.size()));
  for (std::int64_t i = 0; i < answered; ++i) {
    const auto a = Stage::answer_at(queries, results, i);
    const auto want =
        Stage::exact_match ? reference.exact_value(a.query) : reference.floor_value(a.query);
    const bool ok = want.has_value() == a.found && (!a.found || *want == a.value);
    if (!ok) {
      return "wrong answer for query " + std::to_string(i) + " (" + number_text(a.query) +
             "): got " + (a.found ? number_text(a.value) : std::string("no key")) + ", expected " +
             (want ? number_text(*want) : std::string("no key"));
    }
  }
  if constexpr (!Stage::in_query_order) {
    // Entries carry their queries: together they must be exactly the answered queries.
    std::vector<K> asked(queries.begin(), queries.begin() + answered);
    std::vector<K> told;
    told.reserve(asked.size());
    for (std::int64_t i = 0; i < answered; ++i) {
      told.push_back(Stage::answer_at(queries, results, i).query);
    }
    // NaN sorts last, so the order stays a strict weak order.
    const auto less = [](K a, K b) { return a < b || (a == a && b != b); };
    std::sort(asked.begin(), asked.end(), less);
    std::sort(told.begin(), told.end(), less);
    if (!std::equal(asked.begin(), asked.end(), told.begin(),
                    [](K a, K b) { return a == b || (a != a && b != b); })) {
      return "the " + std::to_string(answered) +
             " answered result entries do not carry the queries that were asked";
    }
  }
  return std::nullopt;
}

}  // namespace harness
