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
// The phases run in this order: the environment switches, command line, source tree, queries,
// layout build, result array, search (timed in the time-form programs, and nothing else is),
// report, and, only when SUITE_VERIFY is on, the check of every answer; then, when
// SUITE_FACTS_FILE names a file, the run's facts go there. SUITE_DESCRIBE=1 prints the program's
// description instead of running. The driver prints every report; layouts print nothing.
#pragma once

#include <cstdio>
#include <limits>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "harness/callgrind.hpp"
#include "harness/clock.hpp"
#include "harness/command_line.hpp"
#include "harness/describe.hpp"
#include "harness/facts.hpp"
#include "harness/limits.hpp"
#include "harness/report.hpp"
#include "harness/sources.hpp"
#include "harness/stage.hpp"
#include "harness/verify.hpp"
#include "harness/workload.hpp"
#include "memory/env_switch.hpp"
#include "memory/fits.hpp"
#include "memory/layout_array.hpp"
#include "memory/team_start.hpp"

namespace harness {

// The team of a parallel search could not start: exit status 1, like running out of memory.
struct team_start_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A value as the message names it: as typed, and what it reads as when the two differ (atol keeps
// the low 32 bits, so 4311744514 reads as 16777218).
inline std::string as_typed(const char* keyword, int value, const std::string& typed) {
  const std::string got = std::to_string(value);
  return std::string(keyword) + " " + (typed == got ? got : typed + " (reads as " + got + ")");
}

// A count that reads as negative is named as typed too when the two differ.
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
  const std::string value_cnt = as_typed("value_cnt", p.value_cnt, p.value_cnt_text);
  if (p.value_cnt > key_type_limit<K>()) {
    throw input_error(value_cnt + " is above " + std::to_string(key_type_limit<K>()) + ", " +
                      key_type_limit_reason<K>());
  }
  if constexpr (Stage::needs_keys) {
    if (p.value_cnt == 0) {
      throw input_error(value_cnt +
                        " leaves the source tree empty; this program needs at least 1 key");
    }
    if (Stage::source_type::uses_build_order && p.build_order != 0 && p.build_order != 1) {
      throw input_error(as_typed("build_order", p.build_order, p.build_order_text) +
                        " leaves the source tree empty; use 0 (ascending) or 1 (shuffled)");
    }
  }
  if (p.value_cnt > Stage::capacity) {
    throw input_error(value_cnt + " is above this program's capacity of " +
                      std::to_string(Stage::capacity) + " keys");
  }
  // A stage that knows its size from value_cnt alone is refused at once when it cannot fit,
  // before minutes of building the source tree.
  if constexpr (requires { Stage::layout_bytes_for(p.value_cnt); }) {
    memory::require_fits(Stage::layout_bytes_for(p.value_cnt), "the layout");
  }
}

// The three switches, each on or off; any other text is refused before anything else is read.
struct switches {
  bool describe = false;
  bool verify = false;
};

inline switches read_switches() {
  switches s;
  for (const char* name : {"SUITE_DESCRIBE", "SUITE_HUGE_PAGES", "SUITE_VERIFY"}) {
    if (!memory::env_switch(name)) throw input_error(memory::bad_switch_message(name));
  }
  s.describe = *memory::env_switch("SUITE_DESCRIBE");
  s.verify = *memory::env_switch("SUITE_VERIFY");
  return s;
}

// The search's team cannot start when its stacks do not fit under the address-space limit: say
// so before the search rather than let the runtime end the program in its own words. Only what
// the search allocates before starting its team counts on top (a copy of the queries).
template <class Stage>
void require_team_can_start(std::size_t query_cnt) {
  if constexpr (Stage::threads > 1) {
    std::uint64_t before_team = 0;
    if constexpr (requires { Stage::copies_queries; }) {
      if (Stage::copies_queries) before_team = query_cnt * sizeof(typename Stage::key_type);
    }
    const std::uint64_t team = memory::team_start_bytes(Stage::threads);
    // When even the copy cannot be made, the search runs out of memory making it, and says so.
    if (!memory::address_space_free(before_team + team) &&
        memory::address_space_free(before_team)) {
      throw team_start_error("out of memory while starting " + std::to_string(Stage::threads) +
                             " threads for the search (their stacks need " + std::to_string(team) +
                             " bytes of address space, which the limit leaves no room for)");
    }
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
    const switches on = read_switches();
    if (on.describe) {
      std::printf("%s\n", description<Program>().c_str());
      return 0;
    }
    const run_params p = parse_command_line(argc, argv, Program::usage_line);
    check_params<stage_type>(p);
    run_facts facts;

    phase = "building the source tree";
    timespec t = facts.now();
    source_type source;
    source.fill(p);
    facts.phase("source_tree", t);

    phase = "generating the queries";
    const std::vector<key_type> queries = generate_queries<key_type>(p.value_cnt, p.query_cnt);
    const std::span<const key_type> batch(queries);
    facts.phase("queries", t);

    phase = "building the layout";
    stage_type layout;
    layout.build(source, p);
    if constexpr (Program::report == report_form::statistics) {
      static_assert(statistics_stage<stage_type>);
      print_statistics(layout.statistics(source));
    }
    facts.phase("layout_build", t);

    phase = "allocating the result array";
    auto results =
        memory::layout_array<result_type>::uninitialized(static_cast<std::size_t>(p.query_cnt));
    facts.phase("result_array", t);

    phase = "searching";
    require_team_can_start<stage_type>(static_cast<std::size_t>(p.query_cnt));
    if constexpr (Program::report == report_form::time) {
      instrumentation_start(stage_type::threads > 1);
      const timespec t0 = clock_now();
      layout.search(source, batch, results.data());
      const timespec t1 = clock_now();
      instrumentation_stop(stage_type::threads > 1);
      print_time(elapsed_ms(t0, t1));
      facts.phase("search", t0, t1);
      t = t1;
    } else {
      instrumentation_start(stage_type::threads > 1);
      const std::int64_t steps = layout.search(source, batch, results.data());
      instrumentation_stop(stage_type::threads > 1);
      facts.phase("search", t);
      if constexpr (Program::report == report_form::count) print_count(steps);
    }
    facts.structure_bytes = layout.memory_bytes(source);
    facts.read_huge_pages();

    if (on.verify) {
      phase = "verifying the answers";
      t = facts.now();
      const auto reference = workload_reference<key_type>(p, source_type::uses_build_order);
      if (const auto problem = check_answers<stage_type>(reference, batch, results.data())) {
        std::fflush(stdout);  // the report first, as in an unchecked run
        std::fprintf(stderr, "%s: error: %s\n", Program::name, problem->c_str());
        return wrong_answer_status;
      }
      facts.phase("verify", t);
      facts.answers_checked = stage_type::answered(p.query_cnt);
      // A sign that the check ran, beside the report: standard output stays the report alone.
      std::fflush(stdout);
      std::fprintf(stderr, "%s: checked %lld answers: all right\n", Program::name,
                   static_cast<long long>(facts.answers_checked));
    }

    phase = "writing the facts file";
    if (const auto problem = facts.write_if_asked()) {
      std::fflush(stdout);
      std::fprintf(stderr, "%s: error: %s\n", Program::name, problem->c_str());
      return 1;
    }
    phase = "releasing the run";
    return 0;
  } catch (const input_error& e) {
    std::fprintf(stderr, "%s: error: %s\n", Program::name, e.what());
    return 2;
  } catch (const memory::too_large& e) {
    std::fprintf(stderr, "%s: error: %s\n", Program::name, e.what());
    return 1;
  } catch (const team_start_error& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: error: %s\n", Program::name, e.what());
    return 1;
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: error: out of memory while %s\n", Program::name, phase);
    return 1;
  }
}

}  // namespace harness
