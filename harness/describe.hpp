// SUITE_DESCRIBE=1: the program says what it is, in one JSON line, from the same constants that
// run it (the stage's threads, batch and names, the source's name, the capacity checks), so the
// runner keeps no table of its own that could drift from the binaries.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>
#include <utility>

#include "harness/callgrind.hpp"
#include "harness/limits.hpp"
#include "harness/report.hpp"
#include "harness/sources.hpp"
#include "harness/stage.hpp"
#include "memory/layout_array.hpp"

namespace harness {

// Names the key and value types for the description; the final branch accepts only std::int64_t,
// so any other type fails to compile instead of being misnamed.
template <class T>
constexpr const char* type_name() {
  if constexpr (std::is_same_v<T, int>) {
    return "int";
  } else if constexpr (std::is_same_v<T, float>) {
    return "float";
  } else if constexpr (std::is_same_v<T, double>) {
    return "double";
  } else {
    static_assert(std::is_same_v<T, std::int64_t>, "a key type the description can name");
    return "int64";
  }
}

inline const char* report_name(report_form f) {
  switch (f) {
    case report_form::time:
      return "time";
    case report_form::statistics:
      return "statistics";
    case report_form::count:
      return "count";
  }
  // Reached only if f holds a value outside the three enumerators.
  return "";
}

// A JSON string, quoted and escaped.
inline std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
      out += buffer;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The largest value_cnt a stage accepts, and why: its key type's limit or its own capacity.
template <class Stage>
constexpr long accepted_capacity() {
  return std::min(key_type_limit<typename Stage::key_type>(), static_cast<long>(Stage::capacity));
}
template <class Stage>
const char* accepted_capacity_reason() {
  using K = typename Stage::key_type;
  // A tie goes to the key type's reason; because this branch is discarded otherwise, a stage only
  // needs capacity_reason when its capacity is strictly below the key type's limit.
  if constexpr (Stage::capacity < key_type_limit<K>()) {
    return Stage::capacity_reason;
  } else {
    return key_type_limit_reason<K>();
  }
}

template <class Program>
std::string description() {
  using S = typename Program::stage;
  using K = typename S::key_type;
  // True only when the source is the classic B+ tree over the stage's own key type; it adds the
  // allocation note to the out-of-memory status text.
  const bool classic = std::is_same_v<typename S::source_type,
                                      classic_bptree_source<typename S::source_type::key_type>>;
  std::string j = "{";
  // j starts as "{" of size 1, so every field after the first is preceded by a comma.
  auto field = [&j](const char* key, const std::string& json_value) {
    if (j.size() > 1) j += ",";
    (j += json_string(key)) += ":";
    j += json_value;
  };
  field("name", json_string(Program::name));
  field("kind", json_string(S::kind));
  field("layout", json_string(S::layout_name));
  field("source_tree", json_string(S::source_type::name));
  field("key_type", json_string(type_name<K>()));
  field("value_type", json_string(type_name<typename S::value_type>()));
  field("threads", std::to_string(S::threads));
  field("batch", std::to_string(S::batch));
  field("capacity", std::to_string(accepted_capacity<S>()));
  field("capacity_reason", json_string(accepted_capacity_reason<S>()));
  field("report", json_string(report_name(Program::report)));
  field("reads_build_order", S::source_type::uses_build_order ? "true" : "false");
  field("usage_line", Program::usage_line ? "true" : "false");
  field("huge_pages", json_string(memory::huge_pages_enabled() ? "on" : "off"));
  // Multi-threaded stages report start-stop and single-threaded ones toggle-collect, matching the
  // team flag run_program passes to instrumentation_start.
  field("callgrind", json_string(callgrind_protocol(S::threads > 1)));
  const std::string out_of_memory =
      std::string("out of memory, or a layout larger than this machine") +
      (classic ? " (the classic B+ tree's own allocation message included)" : "") +
      ", or SUITE_FACTS_FILE could not be written";
  // The exit statuses and what each means, written out as a nested JSON object whose keys are the
  // statuses as strings.
  const std::pair<const char*, std::string> statuses[] = {
      {"0", "the report was printed"},
      {"1", out_of_memory},
      {"2", "bad input: the command line or a SUITE_ switch, named in one line"},
      {"3", "the processor lacks AVX2 or POPCNT"},
      {"4", "a verified run found a wrong answer"}};
  std::string exits;
  for (const auto& [status, meaning] : statuses) {
    exits += exits.empty() ? "{" : ",";
    (exits += json_string(status)) += ":";
    exits += json_string(meaning);
  }
  field("exit_statuses", exits + "}");
  return j + "}";
}

}  // namespace harness
