// The machine probe's kernels do what their figures claim: the chase follows one cycle through
// every line, the independent loads touch exactly the lines asked, the stream and the compute
// kernel do the work they are timed for.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <set>
#include <vector>

#include "machine/probe_kernels.hpp"

namespace {

using machine::line;

struct counting_visit {
  const line* base;
  std::vector<int>* hits;
  void operator()(const line* l) const { ++(*hits)[static_cast<std::size_t>(l - base)]; }
};

TEST(MachineProbe, ChaseVisitsEveryLineOncePerTurnOfOneCycle) {
  for (std::size_t n : {2u, 3u, 7u, 64u, 1000u, 4096u}) {
    for (std::uint64_t seed : {1u, 2u, 99u}) {
      SCOPED_TRACE(testing::Message() << "n=" << n << " seed=" << seed);
      std::vector<line> lines(n);
      machine::link_random_cycle(lines.data(), n, seed);
      std::vector<int> hits(n, 0);
      // Two turns: every line exactly twice, and the chase is back where it began.
      const line* end = machine::chase(&lines[0], 2 * n, counting_visit{lines.data(), &hits});
      EXPECT_EQ(end, &lines[0]);
      for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(hits[i], 2) << "line " << i;
      // One cycle, not several: no line comes back to the start before a whole turn.
      const line* p = &lines[0];
      for (std::size_t s = 1; s < n; ++s) {
        p = p->next;
        ASSERT_NE(p, &lines[0]) << "back at the start after " << s << " of " << n << " steps";
      }
    }
  }
}

TEST(MachineProbe, ChaseOrderDependsOnTheSeed) {
  std::vector<line> a(256), b(256);
  machine::link_random_cycle(a.data(), a.size(), 1);
  machine::link_random_cycle(b.data(), b.size(), 2);
  int same = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    same += (a[i].next - a.data()) == (b[i].next - b.data());
  EXPECT_LT(same, 16);
  // Not the trivial cycle either: a chase in address order would be prefetched.
  int sequential = 0;
  for (std::size_t i = 0; i + 1 < a.size(); ++i) sequential += a[i].next == &a[i + 1];
  EXPECT_LT(sequential, 16);
}

TEST(MachineProbe, ScatterIsAPermutationOfTheLines) {
  for (unsigned bits = 1; bits <= 16; ++bits) {
    const std::uint64_t n = std::uint64_t{1} << bits;
    std::vector<bool> seen(n, false);
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::uint64_t x = machine::scatter(i, bits);
      ASSERT_LT(x, n);
      ASSERT_FALSE(seen[x]) << "bits=" << bits << " i=" << i;
      seen[x] = true;
    }
    // Wrapping: position i + n is position i.
    EXPECT_EQ(machine::scatter(n + 5, bits), machine::scatter(5, bits));
  }
}

template <bool Prefetch>
void check_independent_loads() {
  const unsigned bits = 10;
  const std::size_t n = std::size_t{1} << bits;
  std::vector<line> lines(n);
  for (std::size_t i = 0; i < n; ++i) lines[i].next = &lines[(i * 7) % n];
  struct run_case {
    std::uint64_t first;
    std::size_t count;
  };
  for (run_case c : {run_case{0, n}, run_case{0, 3 * n}, run_case{17, 100}, run_case{n - 3, 10},
                     run_case{5, 0}}) {
    SCOPED_TRACE(testing::Message() << "first=" << c.first << " count=" << c.count);
    std::vector<int> hits(n, 0);
    const std::uint64_t sum = machine::independent_loads<Prefetch>(
        lines.data(), bits, c.first, c.count, counting_visit{lines.data(), &hits});
    // The lines asked: scatter positions first .. first + count - 1, each once per pass.
    std::vector<int> want(n, 0);
    std::uint64_t want_sum = 0;
    for (std::size_t i = 0; i < c.count; ++i) {
      const std::uint64_t at = machine::scatter(c.first + i, bits);
      ++want[at];
      want_sum += reinterpret_cast<std::uintptr_t>(lines[at].next);
    }
    EXPECT_EQ(hits, want);
    EXPECT_EQ(sum, want_sum);  // the value loaded is the line's own word
    if (c.count % n == 0) {
      for (int h : hits) ASSERT_EQ(h, static_cast<int>(c.count / n));
    }
  }
}

TEST(MachineProbe, IndependentLoadsTouchExactlyTheLinesAsked) { check_independent_loads<false>(); }
TEST(MachineProbe, PrefetchingLoadsTouchExactlyTheLinesAsked) { check_independent_loads<true>(); }

TEST(MachineProbe, StreamSumsEveryWord) {
  for (std::size_t count : {0u, 1u, 7u, 64u, 1001u}) {
    std::vector<std::uint64_t> words(count);
    std::iota(words.begin(), words.end(), std::uint64_t{3});
    EXPECT_EQ(machine::stream_sum(words.data(), count),
              std::accumulate(words.begin(), words.end(), std::uint64_t{0}));
  }
}

TEST(MachineProbe, AddChainsRunsTheIterationsAsked) {
  for (std::uint64_t it : {0u, 1u, 2u, 1000u}) EXPECT_EQ(machine::add_chains(it), 12 * it);
}

TEST(MachineProbe, MixedIssueRunsTheIterationsAskedAndReadsTheLine) {
  alignas(64) const std::uint64_t line[8] = {5, 7, 0, 0, 0, 0, 0, 0};
  for (std::uint64_t it : {0u, 1u, 2u, 1000u})
    EXPECT_EQ(machine::mixed_issue(it, line), 3 * it + 12 * it);
}

}  // namespace
