// The machine probe's kernels: what one core's memory and execution units can do at best, so
// that a search's costs (instructions, misses per query) can be turned into a time it cannot
// beat. Each kernel is a small function over cache lines; the optional visitor sees every line a
// kernel loads, so the tests can check which lines it touches (the probe passes none).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace machine {

inline constexpr std::size_t line_bytes = 64;

// One cache line; its first word links it to the next line of a chase.
struct alignas(line_bytes) line {
  const line* next;
  std::uint64_t pad[7];
};
static_assert(sizeof(line) == line_bytes);

struct no_visit {
  void operator()(const line*) const {}
};

// splitmix64: small, fast, and good enough to shuffle lines.
struct split_mix {
  std::uint64_t state;
  std::uint64_t operator()() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform enough in [0, bound) for bound < 2^32 (multiply-shift; the bias is immaterial here).
  std::uint64_t below(std::uint64_t bound) { return ((*this)() >> 32) * bound >> 32; }
};

// Links lines[0..n) into one random cycle (Sattolo's shuffle: every cyclic order is equally
// likely, and no line points to itself unless n == 1), so a chase over it visits every line once
// per turn in an order that no prefetcher can guess. n < 2^32.
inline void link_random_cycle(line* lines, std::size_t n, std::uint64_t seed) {
  for (std::size_t i = 0; i < n; ++i) lines[i].next = &lines[i];
  split_mix rng{seed};
  for (std::size_t i = n; i-- > 1;) std::swap(lines[i].next, lines[rng.below(i)].next);
}

// Dependent loads: each address is the value of the previous load, so one miss is outstanding at
// a time and the time per step is the load-to-use latency. Returns where the chase stopped.
template <class Visit = no_visit>
const line* chase(const line* p, std::size_t steps, Visit visit = {}) {
  for (std::size_t i = 0; i < steps; ++i) {
    p = p->next;
    visit(p);
  }
  return p;
}

// A bijection of [0, 2^bits) that looks random: multiplies by odd constants and xor-shifts, each
// invertible modulo 2^bits. The independent loads use it to compute their addresses from a
// counter, with no index array to read (whose own misses would blur the count) and no
// dependence between loads. bits in [1, 63].
inline std::uint64_t scatter(std::uint64_t i, unsigned bits) {
  const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
  const unsigned shift = (bits + 1) / 2;
  std::uint64_t x = (i * 0x9E3779B97F4A7C15ull) & mask;
  x ^= x >> shift;
  x = (x * 0xD6E8FEB86659FD93ull) & mask;
  return x ^ (x >> shift);
}

// How far ahead the prefetching variant asks for its lines: enough to cover a DRAM latency at
// the rate the loads retire.
inline constexpr std::uint64_t prefetch_distance = 64;

// Independent loads: `count` lines of the 2^bits at `lines`, the ones at positions
// first, first + 1, ... of the scatter order (wrapping), so count == 2^bits touches every line
// once. No load depends on another, so the core keeps as many misses in flight as it can.
// Returns the sum of the loaded words, which keeps the loads alive.
template <bool Prefetch, class Visit = no_visit>
std::uint64_t independent_loads(const line* lines, unsigned bits, std::uint64_t first,
                                std::size_t count, Visit visit = {}) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if constexpr (Prefetch)
      __builtin_prefetch(lines + scatter(first + i + prefetch_distance, bits));
    std::uint64_t at = scatter(first + i, bits);
    // An empty statement the vectorizer cannot see through: vectorized, the loop would emulate
    // 64-bit multiplies in vector lanes and load lane by lane, which is not the plain load loop
    // this is meant to time.
    asm("" : "+r"(at));
    const line* l = lines + at;
    visit(l);
    sum += reinterpret_cast<std::uintptr_t>(l->next);
  }
  return sum;
}

// One core's streaming read: sums `count` words in order (the compiler vectorizes it).
inline std::uint64_t stream_sum(const std::uint64_t* words, std::size_t count) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += words[i];
  return sum;
}

// The core's best instruction rate: independent register adds, six chains of two per iteration,
// and the loop's own decrement and branch. Written in assembly so that the instruction count is
// known exactly rather than left to the compiler.
inline constexpr std::uint64_t add_chain_instructions_per_iteration = 14;

// Returns the sum of the six chains: 12 * iterations.
inline std::uint64_t add_chains(std::uint64_t iterations) {
  if (iterations == 0) return 0;
  std::uint64_t a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
  asm volatile(
      "1:\n\t"
      "add $1, %[a]\n\tadd $1, %[b]\n\tadd $1, %[c]\n\t"
      "add $1, %[d]\n\tadd $1, %[e]\n\tadd $1, %[f]\n\t"
      "add $1, %[a]\n\tadd $1, %[b]\n\tadd $1, %[c]\n\t"
      "add $1, %[d]\n\tadd $1, %[e]\n\tadd $1, %[f]\n\t"
      "sub $1, %[n]\n\t"
      "jnz 1b\n\t"
      : [a] "+r"(a), [b] "+r"(b), [c] "+r"(c), [d] "+r"(d), [e] "+r"(e), [f] "+r"(f),
        [n] "+r"(iterations)
      :
      : "cc");
  return a + b + c + d + e + f;
}

// The same rate where a search spends it: a search mixes loads, vector and scalar work, which
// issue on different ports, so it can retire more per cycle than adds alone (which share the
// scalar ports). Per iteration: three independent scalar adds, two independent vector adds, two
// loads from one L1 line, and the loop's decrement and branch.
inline constexpr std::uint64_t mixed_issue_instructions_per_iteration = 9;

// Returns a + b + c (each 1 per iteration) plus the loaded words (line[0] and line[1] per
// iteration): 3 * iterations + (line[0] + line[1]) * iterations, in 64-bit arithmetic.
inline std::uint64_t mixed_issue(std::uint64_t iterations, const std::uint64_t* line) {
  if (iterations == 0) return 0;
  std::uint64_t a = 0, b = 0, c = 0, x = 0, y = 0, n = iterations;
  std::uint64_t sum = 0;
  asm volatile(
      "vpxor %%ymm0, %%ymm0, %%ymm0\n\t"
      "vpxor %%ymm1, %%ymm1, %%ymm1\n\t"
      "vpcmpeqq %%ymm2, %%ymm2, %%ymm2\n\t"
      "1:\n\t"
      "add $1, %[a]\n\tadd $1, %[b]\n\tadd $1, %[c]\n\t"
      "vpsubq %%ymm2, %%ymm0, %%ymm0\n\tvpsubq %%ymm2, %%ymm1, %%ymm1\n\t"
      "mov (%[p]), %[x]\n\tmov 8(%[p]), %[y]\n\t"
      "sub $1, %[n]\n\t"
      "jnz 1b\n\t"
      "add %[x], %[sum]\n\tadd %[y], %[sum]\n\t"
      "vzeroupper\n\t"
      : [a] "+r"(a), [b] "+r"(b), [c] "+r"(c), [x] "+r"(x), [y] "+r"(y), [n] "+r"(n),
        [sum] "+r"(sum)
      : [p] "r"(line)
      : "cc", "memory", "xmm0", "xmm1", "xmm2");
  // The loads land in x and y each iteration; what the loop kept of them is the last pair.
  return a + b + c + sum * iterations;
}

}  // namespace machine
