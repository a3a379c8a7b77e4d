// What every built program tells the runner besides its report: its description
// (SUITE_DESCRIBE), checked against what its runs show; the on/off switches; refusals that name
// the value as typed; the facts file (SUITE_FACTS_FILE); the callgrind bracket around the search;
// and a team that cannot start for want of address space.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/json.hpp"
#include "tests/support/run_program.hpp"

namespace {

using testing_support::environment;
using testing_support::is_count_form;
using testing_support::is_refusal;
using testing_support::is_time_form;
using testing_support::json;
using testing_support::program_output;
using testing_support::run_command;
using testing_support::run_program;
using testing_support::usage_text;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The programs the build made, from the list it wrote beside them.
std::vector<std::string> built_programs() {
  std::vector<std::string> names;
  std::ifstream in(std::string(SUITE_BIN_DIR) + "/programs.list");
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) names.push_back(line);
  }
  return names;
}

json describe(const std::string& program, const environment& env = {}) {
  environment e = env;
  e.emplace_back("SUITE_DESCRIBE", "1");
  const program_output r = run_program(program, {}, 0, e);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
  EXPECT_EQ(r.out.back(), '\n');
  return json::parse(r.out);
}

// A file name for one test's output, removed with its .tmp when the test ends.
struct temporary_path {
  std::string path;
  explicit temporary_path(const std::string& name)
      : path("/tmp/suite_" + std::to_string(getpid()) + "_" + name) {
    std::remove(path.c_str());
  }
  ~temporary_path() {
    std::remove(path.c_str());
    std::remove((path + ".tmp").c_str());
  }
};

bool is_statistics_form(const std::string& out) {
  return out.rfind("branching factor: ", 0) == 0 &&
         out.find("\ntree height: ") != std::string::npos &&
         out.find("\naverage key count:") != std::string::npos && out.back() == '\n' &&
         std::count(out.begin(), out.end(), '\n') == 3;
}

bool has_report_form(const std::string& form, const std::string& out) {
  if (form == "time") return is_time_form(out);
  if (form == "count") return is_count_form(out);
  return form == "statistics" && is_statistics_form(out);
}

TEST(ProgramList, NamesEveryProgramOnceAndEachIsBuilt) {
  const auto names = built_programs();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
  for (const auto& name : names) {
    EXPECT_EQ(access(testing_support::program_path(name).c_str(), X_OK), 0) << name;
  }
}

class Description : public ::testing::TestWithParam<std::string> {};

// The fields are the ones the runner reads, with values from the agreed vocabularies.
TEST_P(Description, IsOneJsonLineOfTheAgreedFields) {
  const std::string program = GetParam();
  const json d = describe(program);
  EXPECT_EQ(d["name"].text, program);
  const std::set<std::string> kinds{"baseline", "layout", "peer"};
  const std::set<std::string> types{"int", "float", "double", "int64"};
  const std::set<std::string> reports{"time", "statistics", "count"};
  const std::set<std::string> sources{"B+ tree map", "classic B+ tree", "binary, median",
                                      "binary, random", "sorted keys", "keys as inserted"};
  EXPECT_TRUE(kinds.count(d["kind"].text)) << d["kind"].text;
  EXPECT_TRUE(types.count(d["key_type"].text)) << d["key_type"].text;
  EXPECT_TRUE(types.count(d["value_type"].text)) << d["value_type"].text;
  EXPECT_TRUE(reports.count(d["report"].text)) << d["report"].text;
  EXPECT_TRUE(sources.count(d["source_tree"].text)) << d["source_tree"].text;
  EXPECT_FALSE(d["layout"].text.empty());
  EXPECT_FALSE(d["capacity_reason"].text.empty());
  EXPECT_GE(d["threads"].number, 1);
  EXPECT_GE(d["batch"].number, 1);
  EXPECT_GE(d["capacity"].number, 1);
  EXPECT_EQ(d["reads_build_order"].kind, json::type::boolean);
  EXPECT_EQ(d["usage_line"].kind, json::type::boolean);
  EXPECT_EQ(d["huge_pages"].text, "on");
  for (const char* status : {"0", "1", "2", "3", "4"}) {
    EXPECT_FALSE(d["exit_statuses"][status].text.empty()) << status;
  }
  // The switch is read before the command line, which it ignores.
  const program_output r = run_program(program, {"value_cnt", "-1"}, 0, {{"SUITE_DESCRIBE", "on"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(json::parse(r.out)["name"].text, program);
}

// Answered queries, report form and usage line as a verified run shows them: a query count that
// is a multiple of no batch above 1, so whole batches are all that is answered.
TEST_P(Description, AnsweredQueriesAndReportFormAreWhatARunShows) {
  const std::string program = GetParam();
  const json d = describe(program);
  const auto batch = static_cast<std::int64_t>(d["batch"].number);
  const std::int64_t queries = 3 * batch + batch / 2 + 1;
  const auto keys = std::min<std::int64_t>(static_cast<std::int64_t>(d["capacity"].number), 1000);
  temporary_path facts("answered.json");
  const program_output r = run_program(
      program, {"value_cnt", std::to_string(keys), "query_cnt", std::to_string(queries)}, 0,
      {{"SUITE_VERIFY", "1"}, {"SUITE_FACTS_FILE", facts.path}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has_report_form(d["report"].text, r.out)) << r.out;
  const json f = json::parse(slurp(facts.path));
  EXPECT_EQ(f["answers_checked"].number, static_cast<double>(queries / batch * batch));

  const program_output plain = run_program(program, {});
  ASSERT_EQ(plain.status, 0) << plain.err;
  const bool usage = plain.out.rfind(usage_text, 0) == 0;
  EXPECT_EQ(usage, d["usage_line"].boolean) << plain.out;
  EXPECT_TRUE(has_report_form(d["report"].text, plain.out.substr(usage ? usage_text.size() : 0)));
}

// The capacity is the largest value_cnt accepted: one more is refused before anything is built,
// and, where it is small enough to build, the capacity itself runs.
TEST_P(Description, CapacityIsTheLargestValueCountAccepted) {
  const std::string program = GetParam();
  const json d = describe(program);
  const auto capacity = static_cast<std::int64_t>(d["capacity"].number);
  EXPECT_TRUE(is_refusal(
      run_program(program, {"value_cnt", std::to_string(capacity + 1), "query_cnt", "10"}),
      program));
  if (capacity <= 20000) {
    const program_output r =
        run_program(program, {"value_cnt", std::to_string(capacity), "query_cnt", "100"}, 0,
                    {{"SUITE_VERIFY", "1"}});
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// A program that does not read build_order runs the same with a value no tree program accepts.
TEST_P(Description, BuildOrderIsReadWhenItSaysSo) {
  const std::string program = GetParam();
  const json d = describe(program);
  if (d["kind"].text == "baseline") GTEST_SKIP() << "find on an empty tree is a valid run";
  const program_output r = run_program(program, {"build_order", "2"});
  if (d["reads_build_order"].boolean) {
    EXPECT_TRUE(is_refusal(r, program));
  } else {
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// The team the search starts: counted as the threads the program creates, under strace.
TEST_P(Description, ThreadsAreTheTeamTheSearchStarts) {
  if (testing_support::sanitized_build) GTEST_SKIP() << "the sanitizer starts threads too";
  const std::string program = GetParam();
  const json d = describe(program);
  temporary_path trace("threads.trace");
  const program_output r =
      run_command("strace", {"-f", "-qq", "-e", "trace=clone,clone3", "-o", trace.path,
                             testing_support::program_path(program), "query_cnt", "2000"});
  if (r.status != 0 || !exists(trace.path)) GTEST_SKIP() << "strace cannot trace here: " << r.err;
  const std::string text = slurp(trace.path);
  std::int64_t created = 0;
  for (std::size_t at = text.find("clone"); at != std::string::npos;
       at = text.find("clone", at + 1)) {
    if (text.compare(at, 6, "clone(") == 0 || text.compare(at, 7, "clone3(") == 0) ++created;
  }
  EXPECT_EQ(created + 1, static_cast<std::int64_t>(d["threads"].number)) << text;
}

INSTANTIATE_TEST_SUITE_P(EveryProgram, Description, ::testing::ValuesIn(built_programs()),
                         [](const auto& info) { return info.param; });

// The three switches read the usual spellings of on and off, in any case; anything else is
// refused with one line and status 2 before anything runs.
struct switch_case {
  const char* name;
  const char* value;
  int on;  // 1 on, 0 off, -1 refused
};

void PrintTo(const switch_case& c, std::ostream* os) { *os << c.name << "=" << c.value; }

class Switches : public ::testing::TestWithParam<switch_case> {};

TEST_P(Switches, ReadOnOffOrRefuse) {
  const auto c = GetParam();
  const std::string program = "peer_sorted_array_int";
  temporary_path facts("switch.json");
  const program_output r = run_program(program, {"value_cnt", "3000", "query_cnt", "5000"}, 0,
                                       {{c.name, c.value}, {"SUITE_FACTS_FILE", facts.path}});
  if (c.on < 0) {
    EXPECT_TRUE(is_refusal(r, program));
    EXPECT_EQ(r.err, program + ": error: " + c.name + "=" + c.value +
                         " is neither on (1, yes, true, on) nor off (0, no, false, off)\n");
    return;
  }
  const std::string name = c.name;
  if (name == "SUITE_DESCRIBE") {
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("{\"name\":", 0) == 0, c.on == 1) << r.out;
    EXPECT_EQ(is_time_form(r.out), c.on == 0) << r.out;
  } else if (name == "SUITE_VERIFY") {
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(json::parse(slurp(facts.path)).has("answers_checked"), c.on == 1);
  } else {
    EXPECT_EQ(describe(program, {{c.name, c.value}})["huge_pages"].text, c.on ? "on" : "off");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, Switches,
    ::testing::Values(
        switch_case{"SUITE_VERIFY", "1", 1}, switch_case{"SUITE_VERIFY", "yes", 1},
        switch_case{"SUITE_VERIFY", "TRUE", 1}, switch_case{"SUITE_VERIFY", "On", 1},
        switch_case{"SUITE_VERIFY", "0", 0}, switch_case{"SUITE_VERIFY", "no", 0},
        switch_case{"SUITE_VERIFY", "false", 0}, switch_case{"SUITE_VERIFY", "OFF", 0},
        switch_case{"SUITE_VERIFY", "", 0}, switch_case{"SUITE_VERIFY", "2", -1},
        switch_case{"SUITE_VERIFY", "abc", -1}, switch_case{"SUITE_VERIFY", " 1", -1},
        switch_case{"SUITE_HUGE_PAGES", "abc", -1}, switch_case{"SUITE_HUGE_PAGES", "0", 0},
        switch_case{"SUITE_HUGE_PAGES", "no", 0}, switch_case{"SUITE_HUGE_PAGES", "yes", 1},
        switch_case{"SUITE_HUGE_PAGES", "", 1}, switch_case{"SUITE_DESCRIBE", "true", 1},
        switch_case{"SUITE_DESCRIBE", "off", 0}, switch_case{"SUITE_DESCRIBE", "describe", -1}));

// A refused value is named as typed, beside what it reads as when the two differ.
struct typed_case {
  const char* program;
  std::vector<std::string> args;
  const char* message;
};

void PrintTo(const typed_case& c, std::ostream* os) { *os << c.program << " " << c.args[1]; }

class TypedValues : public ::testing::TestWithParam<typed_case> {};

TEST_P(TypedValues, AreNamedInTheRefusal) {
  const auto c = GetParam();
  const program_output r = run_program(c.program, c.args);
  ASSERT_TRUE(is_refusal(r, c.program));
  EXPECT_EQ(r.err, std::string(c.program) + ": error: " + c.message + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TypedValues,
    ::testing::Values(
        typed_case{"seg_btree_float",
                   {"value_cnt", "4311744514"},
                   "value_cnt 4311744514 (reads as 16777218) is above 16777217, the most keys 0 "
                   ".. n - 1 that are distinct and exact as float (2^24 + 1)"},
        typed_case{"seg_btree_float",
                   {"value_cnt", "16777218"},
                   "value_cnt 16777218 is above 16777217, the most keys 0 .. n - 1 that are "
                   "distinct and exact as float (2^24 + 1)"},
        typed_case{"fast_randbin_double",
                   {"value_cnt", "4294983680"},
                   "value_cnt 4294983680 (reads as 16384) is above this program's capacity of "
                   "16383 keys"},
        typed_case{"vbp_btree_int_omp",
                   {"value_cnt", "abc"},
                   "value_cnt abc (reads as 0) leaves the source tree empty; this program needs "
                   "at least 1 key"},
        typed_case{"peer_eytzinger_int",
                   {"build_order", "4294967298"},
                   "build_order 4294967298 (reads as 2) leaves the source tree empty; use 0 "
                   "(ascending) or 1 (shuffled)"}));

// The facts file: every phase that ran, the structure's bytes and the huge-page share of the large
// layout arrays; standard output stays the report alone.
TEST(FactsFile, HoldsThePhasesAndTheMemoryOfARun) {
  temporary_path facts("facts.json");
  const program_output r =
      run_program("vbp_balbin_int_omp", {"value_cnt", "300000", "query_cnt", "600000"}, 0,
                  {{"SUITE_FACTS_FILE", facts.path}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(is_time_form(r.out)) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(exists(facts.path + ".tmp"));
  const json f = json::parse(slurp(facts.path));
  std::set<std::string> phases;
  for (const auto& [name, seconds] : f["phases_s"].members) {
    phases.insert(name);
    EXPECT_GE(seconds.number, 0) << name;
  }
  EXPECT_EQ(phases, (std::set<std::string>{"source_tree", "queries", "layout_build", "result_array",
                                           "search"}));
  EXPECT_GT(f["structure_bytes"].number, 300000 * 4);  // the keys at least
  // The result array alone is 600000 8-byte pairs, above 2 MiB.
  EXPECT_GE(f["layout_array_bytes"].number, 600000 * 8);
  EXPECT_GE(f["huge_page_bytes"].number, 0);
  EXPECT_LE(f["huge_page_bytes"].number, f["layout_array_bytes"].number);
  EXPECT_DOUBLE_EQ(f["huge_page_share"].number,
                   f["huge_page_bytes"].number / f["layout_array_bytes"].number);
}

TEST(FactsFile, VerifiedRunAddsItsPhaseAndSmallArraysGiveNoShare) {
  temporary_path facts("facts_small.json");
  const program_output r = run_program("seg_bptree_double", {}, 0,
                                       {{"SUITE_FACTS_FILE", facts.path}, {"SUITE_VERIFY", "1"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "500\n");
  const json f = json::parse(slurp(facts.path));
  EXPECT_TRUE(f["phases_s"].has("verify"));
  EXPECT_EQ(f["layout_array_bytes"].number, 0);
  EXPECT_EQ(f["huge_page_share"].kind, json::type::null);
  EXPECT_EQ(f["answers_checked"].number, 100);
}

TEST(FactsFile, AFileThatCannotBeWrittenIsOneLineAndStatusOne) {
  const program_output r = run_program("btree_find_int", {"query_cnt", "10"}, 0,
                                       {{"SUITE_FACTS_FILE", "/nonexistent-folder/facts.json"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(is_time_form(r.out)) << r.out;  // the report stands
  EXPECT_EQ(r.err.rfind("btree_find_int: error: cannot write the facts file "
                        "/nonexistent-folder/facts.json.tmp: ",
                        0),
            0u)
      << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
}

// Under callgrind with collection off at start, only the bracketed search is counted, whether
// the simulation runs from the start (the caches as the builds left them) or starts with the
// search: the same instructions each way and each run, and far fewer than counting everything.
std::int64_t callgrind_instructions(const std::vector<std::string>& options,
                                    const std::string& program,
                                    const std::vector<std::string>& args) {
  temporary_path out("callgrind.out");
  std::vector<std::string> all = {"--tool=callgrind", "--cache-sim=yes",
                                  "--callgrind-out-file=" + out.path};
  all.insert(all.end(), options.begin(), options.end());
  all.push_back(testing_support::program_path(program));
  all.insert(all.end(), args.begin(), args.end());
  const program_output r = run_command("valgrind", all);
  if (r.status != 0) return -1;
  const std::string text = slurp(out.path);
  // The totals line: the summary line does not follow the collection's switches.
  const auto at = text.find("\ntotals: ");
  if (at == std::string::npos) return -1;
  return std::stoll(text.substr(at + 9));
}

TEST(Callgrind, CountsExactlyTheSearchAndTheSameEachRun) {
  if (run_command("valgrind", {"--version"}).status != 0) GTEST_SKIP() << "valgrind is absent";
  if (testing_support::sanitized_build) GTEST_SKIP() << "valgrind cannot run a sanitized build";
  const std::vector<std::string> args = {"value_cnt", "16000",       "query_cnt",
                                         "2000",      "build_order", "1"};
  for (const char* program : {"vbp_randbin_int_seq", "fast_randbin_double"}) {
    const auto warm = callgrind_instructions({"--instr-atstart=yes", "--collect-atstart=no"},
                                             program, args);
    const auto again = callgrind_instructions({"--instr-atstart=yes", "--collect-atstart=no"},
                                              program, args);
    const auto cold = callgrind_instructions({"--instr-atstart=no", "--collect-atstart=no"},
                                             program, args);
    const auto everything = callgrind_instructions({}, program, args);
    ASSERT_GT(warm, 0) << program;
    EXPECT_EQ(warm, again) << program;
    EXPECT_EQ(warm, cold) << program;
    EXPECT_LT(warm * 5, everything) << program;
  }
}

// A team's program says to switch the instrumentation (its description's "callgrind" field),
// which holds for every thread: run so, each of its 8 threads counts its part of the search.
// Switching the main thread's collection instead would leave the team's threads at zero.
TEST(Callgrind, EveryThreadOfATeamCounts) {
  if (run_command("valgrind", {"--version"}).status != 0) GTEST_SKIP() << "valgrind is absent";
  if (testing_support::sanitized_build) GTEST_SKIP() << "valgrind cannot run a sanitized build";
  const std::string program = "vbp_btree_int_omp";
  ASSERT_NE(run_program(program, {}, 0, {{"SUITE_DESCRIBE", "1"}}).out.find(
                "\"callgrind\":\"start-stop\""),
            std::string::npos);
  temporary_path out("callgrind.out");
  const program_output r = run_command(
      "valgrind", {"--tool=callgrind", "--instr-atstart=no", "--separate-threads=yes",
                   "--callgrind-out-file=" + out.path, testing_support::program_path(program),
                   "value_cnt", "16000", "query_cnt", "2000", "build_order", "1"},
      0, {{"OMP_WAIT_POLICY", "passive"}});
  ASSERT_EQ(r.status, 0) << r.err;
  for (int thread = 1; thread <= 8; ++thread) {
    const std::string part = out.path + (thread < 10 ? "-0" : "-") + std::to_string(thread);
    const std::string text = slurp(part);
    std::remove(part.c_str());
    const auto at = text.find("\ntotals: ");
    ASSERT_NE(at, std::string::npos) << "thread " << thread;
    EXPECT_GT(std::stoll(text.substr(at + 9)), 0) << "thread " << thread;
  }
}

// Address-space limits in a band just before the search leave no room for the team's stacks:
// the program must say so in its own words, never end with the OpenMP runtime's line.
TEST(TeamStart, OutOfAddressSpaceIsTheProgramsOwnLine) {
  if (!testing_support::address_space_limits_work) GTEST_SKIP() << "sanitizer build";
  const std::string program = "gather_balbin_int_omp";
  const std::vector<std::string> args = {"value_cnt", "1000", "query_cnt", "2000000"};
  constexpr std::uint64_t mib = 1 << 20;
  auto run_at = [&](std::uint64_t limit) { return run_program(program, args, limit); };
  // The smallest limit (to 8 MiB) at which the run completes.
  std::uint64_t low = 16 * mib, high = 4096 * mib;
  ASSERT_EQ(run_at(high).status, 0);
  while (high - low > 8 * mib) {
    const std::uint64_t mid = (low + high) / 2;
    (run_at(mid).status == 0 ? high : low) = mid;
  }
  // Below it, through the band where the queries and results fit but the team's stacks (eight
  // threads of 8 MiB by default) may not.
  bool team_refused = false;
  for (std::uint64_t limit = high > 256 * mib ? high - 256 * mib : mib; limit < high;
       limit += 4 * mib) {
    const program_output r = run_at(limit);
    SCOPED_TRACE("limit " + std::to_string(limit / mib) + " MiB");
    // Too little for the loader to map the program: the run never began.
    if (r.status == 127 && r.err.find("error while loading") != std::string::npos) continue;
    EXPECT_EQ(r.err.find("libgomp"), std::string::npos) << r.err;
    if (r.status != 0) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err.rfind(program + ": error: out of memory while ", 0), 0u) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      if (r.err.find("starting 8 threads") != std::string::npos) team_refused = true;
    }
  }
  EXPECT_TRUE(team_refused) << "no limit fell in the band of the team's stacks";
}

}  // namespace
