// The driver's phases and its bad-input policy, through a stand-in layout that records calls.
#include "harness/driver.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

namespace {

// Log shared by every run: the stage appends one line per build and per search, and run() clears
// it first, so each test sees only the calls of its own run.
std::vector<std::string> calls;

// Answers every query right (10 x the largest key not above it); wrong_from makes the answers
// from that query on wrong, so that verified runs have something to catch.
struct recording_stage {
  using source_type = harness::binary_tree_source<int, median_split>;
  using key_type = int;
  using value_type = int;
  using result_type = int;
  // The driver refuses any value_cnt above this before building, and its message quotes the
  // number; the refusal case with 1001 expects "capacity of 1000 keys".
  static constexpr long capacity = 1000;
  static constexpr const char* capacity_reason = "the stand-in's own limit";
  static constexpr bool needs_keys = true;
  static constexpr bool exact_match = false;
  static constexpr bool in_query_order = true;
  static constexpr int threads = 1;
  static constexpr int batch = 1;
  static constexpr const char* kind = "layout";
  static constexpr const char* layout_name = "stand-in";
  // Static so a test can set it without the stage object the driver creates. SIZE_MAX is never
  // reached by an index, so every answer is right until a test lowers it.
  static inline std::size_t wrong_from = SIZE_MAX;
  int largest_key = 0;

  void build(source_type& s, const harness::run_params& p) {
    // The workload's keys are 0 .. value_cnt - 1, so the largest is value_cnt - 1; with value_cnt
    // 7 the median-split root logged here is 3.
    largest_key = p.value_cnt - 1;
    calls.push_back("build " + std::to_string(p.value_cnt) + " root " +
                    std::to_string(s.root()->key));
  }
  std::int64_t search(source_type&, std::span<const int> queries, int* results) {
    calls.push_back("search " + std::to_string(queries.size()));
    for (std::size_t i = 0; i < queries.size(); ++i) {
      // The right answer is 10 x min(query, largest key); with value_cnt 50, query 12 gives 120
      // and query 60 gives 490. From index wrong_from on, 1 is added so the answer differs by one.
      results[i] = 10 * std::min(queries[i], largest_key) + (i >= wrong_from ? 1 : 0);
    }
    // This count is what the count form prints, so query_cnt 42 prints "42".
    return static_cast<std::int64_t>(queries.size());
  }
  static std::int64_t answered(std::int64_t n) { return n; }
  // Pairs query i with result i, so a wrong answer can be reported with its query and the result
  // got.
  static harness::answer<int, int> answer_at(std::span<const int> queries, const int* results,
                                             std::int64_t i) {
    return {queries[static_cast<std::size_t>(i)], results[i]};
  }
  // The stage owns no storage, so it reports zero bytes.
  std::size_t memory_bytes(const source_type&) const { return 0; }
};

// Templated on the report form so the same stage runs under the count and the time forms.
template <harness::report_form Form>
struct program {
  static constexpr const char* name = "stand_in";
  static constexpr bool usage_line = false;
  static constexpr harness::report_form report = Form;
  using stage = recording_stage;
};

// Prepends the program name as argv[0] and clears the log. The const_cast is needed because
// run_program takes char**; the strings are only read by it.
int run(std::vector<const char*> args) {
  args.insert(args.begin(), "stand_in");
  calls.clear();
  return harness::run_program<program<harness::report_form::count>>(
      static_cast<int>(args.size()), const_cast<char**>(args.data()));
}

TEST(Driver, BuildsThenSearchesTheWholeBatch) {
  // One build over all 7 keys, then a single search over the whole batch of 5.
  EXPECT_EQ(run({"value_cnt", "7", "query_cnt", "5"}), 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"build 7 root 3", "search 5"}));
}

TEST(Driver, CountFormPrintsTheCountTheSearchReturns) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(run({"query_cnt", "42"}), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "42\n");
}

// SUITE_VERIFY set for one test only.
struct verify_on {
  // The destructor undoes both the variable and wrong_from, so the next test runs unverified with
  // right answers even when an expectation here fails.
  verify_on() { setenv("SUITE_VERIFY", "1", 1); }
  ~verify_on() {
    unsetenv("SUITE_VERIFY");
    recording_stage::wrong_from = SIZE_MAX;
  }
};

TEST(Driver, VerifiedRunOfRightAnswersChangesNothing) {
  verify_on on;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(run({"value_cnt", "50", "query_cnt", "300"}), 0);
  // With every answer right, verification adds nothing to stderr and leaves the report unchanged.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "300\n");
}

TEST(Driver, VerifiedRunNamesTheFirstWrongAnswerAfterTheReport) {
  verify_on on;
  // Answers 7 onward are one too high; only the first, query 7, is named.
  recording_stage::wrong_from = 7;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // Seeding here and again before generate_queries makes both draw the same sequence, so q[7]
  // below is the query the run saw.
  srand(1);
  EXPECT_EQ(run({"value_cnt", "50", "query_cnt", "300"}), harness::wrong_answer_status);
  const std::string err = testing::internal::GetCapturedStderr();
  // The report still reaches stdout although the status is wrong_answer_status.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "300\n");
  srand(1);  // the median split draws nothing: the same queries again
  const std::vector<int> q = harness::generate_queries<int>(50, 300);
  const int want = 10 * std::min(q[7], 49);
  EXPECT_EQ(err, "stand_in: error: wrong answer for query 7 (" + std::to_string(q[7]) + "): got " +
                     std::to_string(want + 1) + ", expected " + std::to_string(want) + "\n");
}

TEST(Driver, WithoutTheVariableNothingIsChecked) {
  // Every answer is wrong, yet with SUITE_VERIFY unset the run ends with status 0; the stage is
  // reset by hand since no verify_on guards this test.
  recording_stage::wrong_from = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(run({"value_cnt", "50", "query_cnt", "300"}), 0);
  testing::internal::GetCapturedStdout();
  recording_stage::wrong_from = SIZE_MAX;
}

TEST(Driver, TimeFormPrintsMillisecondsWithAComma) {
  const char* argv[] = {"stand_in"};
  testing::internal::CaptureStdout();
  // Only the program name, so every parameter takes its default.
  harness::run_program<program<harness::report_form::time>>(1, const_cast<char**>(argv));
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), ',');
  EXPECT_EQ(out.find('\n'), std::string::npos);
}

// One refused command line and a fragment its error message must contain.
struct refusal {
  std::vector<const char*> args;
  const char* mentions;
};

// Lets gtest print the expected fragment when naming a failing parameter.
void PrintTo(const refusal& c, std::ostream* os) { *os << c.mentions; }

class DriverRefuses : public ::testing::TestWithParam<refusal> {};

TEST_P(DriverRefuses, BeforeAnyBuild) {
  testing::internal::CaptureStderr();
  // Status 2 for each refusal, and an empty log shows it came before any build or search.
  EXPECT_EQ(run(GetParam().args), 2);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(calls.empty());
  EXPECT_NE(err.find(GetParam().mentions), std::string::npos) << err;
  // The only newline is the last character, so the message is one line.
  EXPECT_EQ(err.find('\n'), err.size() - 1);
}

// The 20-digit query_cnt overflows and reads as -1, and the message names both the text and that
// value; the last case leaves query_cnt without a value.
INSTANTIATE_TEST_SUITE_P(
    Cases, DriverRefuses,
    ::testing::Values(refusal{{"value_cnt", "0"}, "value_cnt 0"},
                      refusal{{"value_cnt", "1001"}, "capacity of 1000 keys"},
                      refusal{{"query_cnt", "-3"}, "query_cnt must not be negative (got -3)"},
                      refusal{{"query_cnt", "99999999999999999999"},
                              "query_cnt must not be negative (got 99999999999999999999, which "
                              "reads as -1)"},
                      refusal{{"value_cnt", "-3"}, "value_cnt must not be negative"},
                      refusal{{"value_cnt", "5", "query_cnt"}, "query_cnt needs a value"}));

TEST(Driver, BinaryTreeProgramsIgnoreBuildOrder) {
  // build_order is accepted, and the run still makes exactly one build and one search.
  EXPECT_EQ(run({"value_cnt", "3", "build_order", "9"}), 0);
  EXPECT_EQ(calls.size(), 2u);
}

#ifndef __SANITIZE_ADDRESS__  // the sanitizer's shadow memory needs more address space
TEST(Driver, OutOfMemoryIsOneLineAndStatusOne) {
  // Two billion queries need 8 GB; a 1 GB address-space limit makes that fail on any machine.
  auto run_limited = [] {
    // Soft and hard limits of 1 GiB of address space. EXPECT_EXIT runs this in a child process, so
    // the limit never reaches the test process; std::exit passes run's status out as the exit
    // code.
    rlimit limit{1ul << 30, 1ul << 30};
    setrlimit(RLIMIT_AS, &limit);
    std::exit(run({"value_cnt", "3", "query_cnt", "2000000000"}));
  };
  EXPECT_EXIT(run_limited(), ::testing::ExitedWithCode(1),
              "stand_in: error: out of memory while generating the queries\n");
}
#endif

}  // namespace
