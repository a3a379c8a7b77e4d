// The three run parameters and their command line.
#pragma once

#include <stdexcept>
#include <string>

namespace harness {

struct run_params {
  int value_cnt = 100;
  int query_cnt = 100;
  int build_order = 0;
  // Each value as typed, for messages about a value whose reading differs from what was typed
  // (20 nines read as -1); the default's digits when the keyword is absent.
  std::string value_cnt_text = "100";
  std::string query_cnt_text = "100";
  std::string build_order_text = "0";
  // The same run: the texts only explain the numbers.
  bool operator==(const run_params& o) const {
    return value_cnt == o.value_cnt && query_cnt == o.query_cnt && build_order == o.build_order;
  }
};

// Bad input the suite refuses with a one-line message and exit status 2.
struct input_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline constexpr const char* usage_line = "Usage: ./test value_cnt 100 query_cnt 100 build_order 0";

// Keyword/value pairs in any order; values read with atol, low 32 bits kept; unknown words are
// skipped one at a time; the last value of a keyword wins. Prints the usage line with puts when
// there are no arguments and print_usage is set. Throws input_error for a keyword with no value.
run_params parse_command_line(int argc, const char* const* argv, bool print_usage);

}  // namespace harness
