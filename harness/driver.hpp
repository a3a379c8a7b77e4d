// The driver skeleton shared by every program. A program only states its constants:
//
//   struct my_program {
//     static constexpr const char* name = "...";
//     static constexpr bool usage_line = ...;          // print the usage line without arguments
//     static constexpr harness::report_form report = ...;
//     using stage = <a layout stage: harness/stage.hpp>;
//   };
//   int main(int argc, char** argv) { return harness::run_program<my_program>(argc, argv); }
//
// The phases run in this order: command line, source tree, queries, layout build, result
// array, search (timed in the time-form programs, and nothing else is), report, and, only when
// SUITE_VERIFY is set, the check of every answer. The driver prints every report; layouts print
// nothing.
#pragma once

#include <cstdio>
#include <limits>
#include <new>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "harness/clock.hpp"
#include "harness/command_line.hpp"
#include "harness/report.hpp"
#include "harness/sources.hpp"
#include "harness/stage.hpp"
#include "harness/verify.hpp"
#include "harness/workload.hpp"
#include "memory/fits.hpp"
#include "memory/layout_array.hpp"

namespace harness {

enum class report_form { time, statistics, count };

// Keys 0 .. n - 1 are distinct, exact floats only while n - 1 <= 2^24.
inline constexpr long max_float_value_cnt = (1L << 24) + 1;

// The most keys a program with key type K can be asked for, and why.
template <class K>
constexpr long key_type_limit() {
  return std::is_same_v<K, float> ? max_float_value_cnt : max_value_cnt;
}
template <class K>
const char* key_type_limit_reason() {
  if constexpr (std::is_same_v<K, float>) {
    return "the most keys 0 .. n - 1 that are distinct and exact as float (2^24 + 1)";
  } else if constexpr (std::is_same_v<K, int>) {
    return "the most keys whose values (10 x key) fit in 32 bits";
  } else {
    return "the most keys whose values (10 x key) are computed exactly in 32-bit int arithmetic";
  }
}

// atol keeps the low 32 bits: a count that reads as negative is named as typed too when the
// two differ.
inline void refuse_negative(const char* keyword, int value, const std::string& typed) {
  if (value >= 0) return;
  const std::string got = std::to_string(value);
  throw input_error(std::string(keyword) + " must not be negative (got " +
                    (typed == got ? got : typed + ", which reads as " + got) + ")");
}

// Bad input the suite refuses before building anything.
template <layout_stage Stage>
void check_params(const run_params& p) {
  using K = typename Stage::key_type;
  refuse_negative("value_cnt", p.value_cnt, p.value_cnt_text);
  refuse_negative("query_cnt", p.query_cnt, p.query_cnt_text);
  if (p.value_cnt > key_type_limit<K>()) {
    throw input_error("value_cnt " + std::to_string(p.value_cnt) + " is above " +
                      std::to_string(key_type_limit<K>()) + ", " + key_type_limit_reason<K>());
  }
  if constexpr (Stage::needs_keys) {
    if (p.value_cnt == 0) {
      throw input_error(
          "value_cnt 0 leaves the source tree empty; this program needs at least 1 key");
    }
    if (Stage::source_type::uses_build_order && p.build_order != 0 && p.build_order != 1) {
      throw input_error("build_order " + std::to_string(p.build_order) +
                        " leaves the source tree empty; use 0 (ascending) or 1 (shuffled)");
    }
  }
  if (p.value_cnt > Stage::capacity) {
    throw input_error("value_cnt " + std::to_string(p.value_cnt) +
                      " is above this program's capacity of " + std::to_string(Stage::capacity) +
                      " keys");
  }
  // A stage that knows its size from value_cnt alone is refused at once when it cannot fit,
  // before minutes of building the source tree.
  if constexpr (requires { Stage::layout_bytes_for(p.value_cnt); }) {
    memory::require_fits(Stage::layout_bytes_for(p.value_cnt), "the layout");
  }
}

template <class Program>
int run_program(int argc, char** argv) {
  using stage_type = typename Program::stage;
  static_assert(layout_stage<stage_type>, "a program's stage must satisfy harness::layout_stage");
  using source_type = typename stage_type::source_type;
  using key_type = typename stage_type::key_type;
  using result_type = typename stage_type::result_type;

  const char* phase = "reading the command line";
  try {
    const run_params p = parse_command_line(argc, argv, Program::usage_line);
    check_params<stage_type>(p);

    phase = "building the source tree";
    source_type source;
    source.fill(p);

    phase = "generating the queries";
    const std::vector<key_type> queries = generate_queries<key_type>(p.value_cnt, p.query_cnt);
    const std::span<const key_type> batch(queries);

    phase = "building the layout";
    stage_type layout;
    layout.build(source, p);
    if constexpr (Program::report == report_form::statistics) {
      static_assert(statistics_stage<stage_type>);
      print_statistics(layout.statistics(source));
    }

    phase = "allocating the result array";
    auto results =
        memory::layout_array<result_type>::uninitialized(static_cast<std::size_t>(p.query_cnt));

    phase = "searching";
    if constexpr (Program::report == report_form::time) {
      const timespec t0 = clock_now();
      layout.search(source, batch, results.data());
      const timespec t1 = clock_now();
      print_time(elapsed_ms(t0, t1));
    } else {
      const std::int64_t steps = layout.search(source, batch, results.data());
      if constexpr (Program::report == report_form::count) print_count(steps);
    }

    if (verify_requested()) {
      phase = "verifying the answers";
      const auto reference = workload_reference<key_type>(p, source_type::uses_build_order);
      if (const auto problem = check_answers<stage_type>(reference, batch, results.data())) {
        std::fflush(stdout);  // the report first, as in an unchecked run
        std::fprintf(stderr, "%s: error: %s\n", Program::name, problem->c_str());
        return wrong_answer_status;
      }
    }
    phase = "releasing the run";
    return 0;
  } catch (const input_error& e) {
    std::fprintf(stderr, "%s: error: %s\n", Program::name, e.what());
    return 2;
  } catch (const memory::too_large& e) {
    std::fprintf(stderr, "%s: error: %s\n", Program::name, e.what());
    return 1;
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: error: out of memory while %s\n", Program::name, phase);
    return 1;
  }
}

}  // namespace harness
