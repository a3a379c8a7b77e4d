// Runs a built program of the suite as a user would and captures what it printed.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

struct program_output {
  std::string out;  // standard output, byte for byte
  std::string err;  // standard error
  int status = -1;  // exit status, or 128 + signal number
};

// Runs SUITE_BIN_DIR/<program> with the given arguments.
program_output run_program(const std::string& program, const std::vector<std::string>& args);

}  // namespace testing_support
