// The driver skeleton shared by all fourteen programs. A program's main only states its
// constants in a small struct and calls run_program:
//
//   struct program {
//     static constexpr const char* name = "...";
//     static constexpr bool usage_line = ...;          // print the usage line without arguments
//     static constexpr harness::report_form report = ...;
//     using source = <a source stage, harness/sources.hpp>;
//     using layout = <a layout stage, in the layout's own folder>;
//   };
//
// A layout stage provides:
//   using result_type = ...;                 // element of the result array, void for none
//   static constexpr long capacity = ...;    // the most keys the layout holds
//   static constexpr bool needs_keys = ...;  // whether an empty source tree must be refused
//   void build(Source&, const run_params&);
//   void search(Source&, std::vector<K>& queries, result_type* results);
//
// The phases run in this order: command line, source tree, queries, layout build, result
// array, search (timed in the time-form programs, and nothing else is), report.
#pragma once

#include <cstdio>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "harness/clock.hpp"
#include "harness/command_line.hpp"
#include "harness/report.hpp"
#include "harness/sources.hpp"
#include "harness/workload.hpp"

namespace harness {

enum class report_form { time, statistics, count };

// Keys 0 .. n - 1 with values 10 x key computed in 32-bit int arithmetic: n - 1 <= 214748364.
inline constexpr long max_value_cnt = 214748365;

// Bad input the suite refuses before building anything.
template <class Source, class Layout>
void check_params(const run_params& p) {
  if (p.value_cnt < 0) {
    throw input_error("value_cnt must not be negative (got " + std::to_string(p.value_cnt) + ")");
  }
  if (p.query_cnt < 0) {
    throw input_error("query_cnt must not be negative (got " + std::to_string(p.query_cnt) + ")");
  }
  if (p.value_cnt > max_value_cnt) {
    throw input_error("value_cnt " + std::to_string(p.value_cnt) + " is above " +
                      std::to_string(max_value_cnt) +
                      ", the most keys whose values (10 x key) fit in 32 bits");
  }
  if constexpr (Layout::needs_keys) {
    if (p.value_cnt == 0) {
      throw input_error(
          "value_cnt 0 leaves the source tree empty; this program needs at least 1 key");
    }
    if (Source::uses_build_order && p.build_order != 0 && p.build_order != 1) {
      throw input_error("build_order " + std::to_string(p.build_order) +
                        " leaves the source tree empty; use 0 (ascending) or 1 (shuffled)");
    }
  }
  if (p.value_cnt > Layout::capacity) {
    throw input_error("value_cnt " + std::to_string(p.value_cnt) +
                      " is above this program's capacity of " + std::to_string(Layout::capacity) +
                      " keys");
  }
}

template <class Program>
int run_program(int argc, char** argv) {
  using source_type = typename Program::source;
  using layout_type = typename Program::layout;
  using key_type = typename source_type::key_type;
  using result_type = typename layout_type::result_type;

  const char* phase = "reading the command line";
  try {
    const run_params p = parse_command_line(argc, argv, Program::usage_line);
    check_params<source_type, layout_type>(p);

    phase = "building the source tree";
    source_type source;
    source.fill(p);

    phase = "generating the queries";
    std::vector<key_type> queries = generate_queries<key_type>(p.value_cnt, p.query_cnt);

    phase = "building the layout";
    layout_type layout;
    layout.build(source, p);

    phase = "allocating the result array";
    result_type* results = nullptr;
    if constexpr (!std::is_void_v<result_type>) {
      results = new result_type[static_cast<std::size_t>(p.query_cnt)];  // never released
    }

    phase = "searching";
    if constexpr (Program::report == report_form::time) {
      const timespec t0 = clock_now();
      layout.search(source, queries, results);
      const timespec t1 = clock_now();
      print_time(elapsed_ms(t0, t1));
    } else {
      layout.search(source, queries, results);
    }
    phase = "releasing the run";
    return 0;
  } catch (const input_error& e) {
    std::fprintf(stderr, "%s: error: %s\n", Program::name, e.what());
    return 2;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: error: out of memory while %s\n", Program::name, phase);
    return 1;
  }
}

// Layout stage of the baseline: no layout; the tree's own find, one call per query, in order.
template <class Source>
struct btree_find_stage {
  using result_type = void;
  static constexpr long capacity = max_value_cnt;
  static constexpr bool needs_keys = false;  // find on an empty tree returns the end position

  void build(Source&, const run_params&) {}

  template <class K>
  void search(Source& source, std::vector<K>& queries, void*) {
    typename Source::tree_type::iterator it;
    for (const K& q : queries) {
      it = source.tree.find(q);
      keep(it);  // the result is never read; this keeps every lookup in the timed loop
    }
  }
};

}  // namespace harness
