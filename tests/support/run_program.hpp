// Runs a built program of the suite as a user would and captures what it printed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

struct program_output {
  std::string out;  // standard output, byte for byte
  std::string err;  // standard error
  int status = -1;  // exit status, or 128 + signal number
};

// Environment variables set for one run, on top of the test's own environment.
using environment = std::vector<std::pair<std::string, std::string>>;

// Runs SUITE_BIN_DIR/<program> with the given arguments; with address_space_bytes set, under
// that limit of its virtual memory (RLIMIT_AS), so that large enough runs fail to allocate.
program_output run_program(const std::string& program, const std::vector<std::string>& args,
                           std::uint64_t address_space_bytes = 0, const environment& env = {});

// Runs the executable at `path` (searched on PATH when it has no slash) in the same way.
program_output run_command(const std::string& path, const std::vector<std::string>& args,
                           std::uint64_t address_space_bytes = 0, const environment& env = {});

// SUITE_BIN_DIR/<program>.
std::string program_path(const std::string& program);

// Sanitizer builds reserve terabytes of shadow memory at start, so no address-space limit leaves
// them room to run.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SUITE_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SUITE_TEST_SANITIZED 1
#endif
#endif
#ifdef SUITE_TEST_SANITIZED
inline constexpr bool address_space_limits_work = false;
#else
inline constexpr bool address_space_limits_work = true;
#endif

// What four programs print first when started without arguments.
inline const std::string usage_text = "Usage: ./test value_cnt 100 query_cnt 100 build_order 0\n";

// The time form "%f,": digits, a point, six digits, a comma, and no newline.
bool is_time_form(const std::string& out);

// The count form: one signed decimal integer and a newline.
bool is_count_form(const std::string& out);

// Bad input refused: exit status 2, nothing on stdout, exactly one line on stderr that starts
// with the program's name.
::testing::AssertionResult is_refusal(const program_output& r, const std::string& program);

}  // namespace testing_support
