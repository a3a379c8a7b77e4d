/*
 * Fills a run_params from argv's keyword/value pairs, starting from its defaults and recording
 * each value both as read and as typed; with no arguments it returns the defaults untouched,
 * printing the usage line only when print_usage is set.
 */
#include "harness/command_line.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace harness {

run_params parse_command_line(int argc, const char* const* argv, bool print_usage) {
  run_params p;
  if (argc <= 1) {
    if (print_usage) std::puts(usage_line);
    return p;
  }
  static constexpr const char* keywords[] = {"value_cnt", "query_cnt", "build_order"};
  int* targets[] = {&p.value_cnt, &p.query_cnt, &p.build_order};
  std::string* texts[] = {&p.value_cnt_text, &p.query_cnt_text, &p.build_order_text};
  int i = 1;
  while (i < argc) {
    int match = -1;
    for (int k = 0; k < 3 && match < 0; ++k) {
      if (std::strcmp(argv[i], keywords[k]) == 0) match = k;
    }
    // A word that is no keyword is skipped alone, so a stray word between pairs is ignored; a
    // keyword followed directly by another keyword takes that keyword as its value.
    if (match < 0) {
      ++i;
      continue;
    }
    if (i + 1 >= argc) throw input_error(std::string(keywords[match]) + " needs a value");
    // Keep the low 32 bits, as an int parameter would.
    *targets[match] = static_cast<int>(static_cast<std::uint32_t>(std::atol(argv[i + 1])));
    *texts[match] = argv[i + 1];
    i += 2;
  }
  return p;
}

}  // namespace harness
