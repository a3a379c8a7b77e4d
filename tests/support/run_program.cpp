/*
 * Runs a suite program, or any command, in a forked child whose stdout and stderr go to fresh
 * files under /tmp, then waits for it and reads both files back into a program_output. The child
 * takes the extra environment variables and the optional RLIMIT_AS cap before exec. The small
 * checkers classify the captured text as the time form, the count form or a one-line refusal.
 */
#include "tests/support/run_program.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testing_support {

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// An empty string fails, so a lone point or a bare minus sign is never a number.
bool digits(const std::string& s) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

}  // namespace

// For example "12.345678," has its point at 2 and size 10 = 2 + 8: six digits, then the closing
// comma.
bool is_time_form(const std::string& out) {
  const auto point = out.find('.');
  return point != std::string::npos && out.size() == point + 8 && out.back() == ',' &&
         digits(out.substr(0, point)) && digits(out.substr(point + 1, 6));
}

bool is_count_form(const std::string& out) {
  // "-3\n" gives "-3", the sign is dropped and "3" passes; "-\n" leaves an empty string and fails.
  if (out.size() < 2 || out.back() != '\n') return false;
  const std::string number = out.substr(0, out.size() - 1);
  return digits(number[0] == '-' ? number.substr(1) : number);
}

::testing::AssertionResult is_refusal(const program_output& r, const std::string& program) {
  const auto lines = std::count(r.err.begin(), r.err.end(), '\n');
  // back() is safe here because exactly one newline means err is not empty; rfind at 0 tests that
  // err starts with the program name.
  if (r.status == 2 && r.out.empty() && lines == 1 && r.err.back() == '\n' &&
      r.err.rfind(program, 0) == 0) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "status " << r.status << ", stdout \"" << r.out << "\", stderr \"" << r.err << "\"";
}

std::string program_path(const std::string& program) {
  return std::string(SUITE_BIN_DIR) + "/" + program;
}

program_output run_program(const std::string& program, const std::vector<std::string>& args,
                           std::uint64_t address_space_bytes, const environment& env) {
  return run_command(program_path(program), args, address_space_bytes, env);
}

program_output run_command(const std::string& path, const std::vector<std::string>& args,
                           std::uint64_t address_space_bytes, const environment& env) {
  char out_path[] = "/tmp/suite_out_XXXXXX";
  char err_path[] = "/tmp/suite_err_XXXXXX";
  const int out_fd = mkstemp(out_path);
  const int err_fd = mkstemp(err_path);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  program_output result;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    // Zero means no limit.
    if (address_space_bytes != 0) {
      const rlimit limit{address_space_bytes, address_space_bytes};
      // 126 marks a failed limit and 127 a failed exec, so neither looks like the program's own
      // exit.
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    execvp(path.c_str(), argv.data());
    _exit(127);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  // A signal maps to 128 plus its number, so SIGKILL gives 137.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  close(out_fd);
  close(err_fd);
  result.out = slurp(out_path);
  result.err = slurp(err_path);
  std::remove(out_path);
  std::remove(err_path);
  return result;
}

}  // namespace testing_support
