// machine_probe: measures what this machine's memory and one core can do at best, and prints it
// as one JSON object, so the runner can set a lower bound beside every measured time.
//
//   machine_probe [--dram-bytes B]
//       every figure: per working set (first level, second level, last level, DRAM) the
//       dependent-load latency and the time per line of independent loads with and without
//       software prefetch; one core's streaming bandwidth; nanoseconds per instruction.
//   machine_probe --kernel dependent|independent|independent_prefetch --bytes B
//                 [--loads N] [--repeat R]
//       one kernel at one working set, its timed loop bracketed by callgrind's client requests,
//       so a run under callgrind counts exactly the timed loads.
//
// The independent loads compute each address with a few multiplies and shifts (about 15
// instructions a load), which bounds their figures inside the first two levels at roughly one
// nanosecond; the bound uses only the last level's and DRAM's, where the misses dominate.
//
// Times are the thread's processor time, the best of several repetitions: the figures are
// limits, and on a shared machine every disturbance only makes a run slower.
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "machine/probe_kernels.hpp"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define PROBE_INSTRUMENTATION_ON() CALLGRIND_START_INSTRUMENTATION
#define PROBE_INSTRUMENTATION_OFF() CALLGRIND_STOP_INSTRUMENTATION
#define PROBE_ZERO_COUNTS() CALLGRIND_ZERO_STATS
#else
#define PROBE_INSTRUMENTATION_ON() ((void)0)
#define PROBE_INSTRUMENTATION_OFF() ((void)0)
#define PROBE_ZERO_COUNTS() ((void)0)
#endif

namespace {

using machine::line;
using machine::line_bytes;

constexpr std::size_t huge_page = std::size_t{1} << 21;
volatile std::uint64_t sink;  // keeps every kernel's result alive

[[noreturn]] void fail(int status, const std::string& message) {
  std::fprintf(stderr, "machine_probe: error: %s\n", message.c_str());
  std::exit(status);
}

double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The kernels are timed in this thread's processor time: a stall on memory counts (the thread
// holds the core while it waits), time spent descheduled by other work on the machine does not.
double cpu_s() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

bool power_of_two(std::uint64_t x) { return x != 0 && (x & (x - 1)) == 0; }
std::uint64_t floor_power_of_two(std::uint64_t x) {
  std::uint64_t p = 1;
  while (p <= x / 2) p *= 2;
  return p;
}
unsigned log2_exact(std::uint64_t x) {
  unsigned b = 0;
  while ((std::uint64_t{1} << b) < x) ++b;
  return b;
}

// ---- the machine's caches, from sysfs --------------------------------------------------------

struct cache_sizes {
  std::uint64_t l1d = 0, l2 = 0, llc = 0;
  bool from_sysfs = false;
};

std::optional<std::string> read_line(const std::string& path) {
  std::ifstream in(path);
  std::string s;
  if (!in || !std::getline(in, s)) return std::nullopt;
  return s;
}

// "32K", "1024K", "32M" or a plain byte count.
std::uint64_t parse_size(const std::string& s) {
  char* end = nullptr;
  const unsigned long long v = std::strtoull(s.c_str(), &end, 10);
  if (end == s.c_str()) return 0;
  switch (*end) {
    case 'K':
      return v << 10;
    case 'M':
      return v << 20;
    case 'G':
      return v << 30;
    default:
      return v;
  }
}

cache_sizes read_cache_sizes() {
  cache_sizes c;
  int llc_level = 0;
  for (int i = 0; i < 16; ++i) {
    const std::string dir = "/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(i) + "/";
    const auto level = read_line(dir + "level");
    const auto type = read_line(dir + "type");
    const auto size = read_line(dir + "size");
    if (!level || !type || !size) continue;
    if (*type == "Instruction") continue;
    const int lv = std::atoi(level->c_str());
    const std::uint64_t bytes = parse_size(*size);
    if (bytes == 0) continue;
    if (lv == 1) c.l1d = bytes;
    if (lv == 2) c.l2 = bytes;
    if (lv >= 2 && lv >= llc_level) {
      llc_level = lv;
      c.llc = bytes;
    }
  }
  c.from_sysfs = c.l1d != 0 && c.l2 != 0 && c.llc != 0;
  // Without sysfs: a common modern core, so the working sets still fall in distinct levels.
  if (!c.from_sysfs) c = {32768, 1 << 20, 32 << 20, false};
  return c;
}

std::uint64_t available_memory_bytes() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  std::uint64_t kb = 0;
  std::string unit;
  while (in >> key >> kb) {
    std::getline(in, unit);
    if (key == "MemAvailable:") return kb << 10;
  }
  return 0;
}

// ---- the buffer: 2 MiB aligned, advised for huge pages before its first touch ----------------

struct huge_buffer {
  void* map = nullptr;
  std::size_t map_bytes = 0;
  line* lines = nullptr;
  std::size_t bytes = 0;

  explicit huge_buffer(std::size_t want) {
    map_bytes = want + huge_page;
    map = mmap(nullptr, map_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) {
      map = nullptr;
      return;
    }
    const auto start = (reinterpret_cast<std::uintptr_t>(map) + huge_page - 1) & ~(huge_page - 1);
    lines = reinterpret_cast<line*>(start);
    bytes = want;
    madvise(lines, bytes, MADV_HUGEPAGE);
  }
  huge_buffer(const huge_buffer&) = delete;
  huge_buffer& operator=(const huge_buffer&) = delete;
  ~huge_buffer() {
    if (map != nullptr) munmap(map, map_bytes);
  }
  explicit operator bool() const { return map != nullptr; }

  // The share of the buffer the kernel backed with huge pages (AnonHugePages of its mappings).
  double huge_page_share() const {
    std::ifstream in("/proc/self/smaps");
    std::string l;
    const auto lo = reinterpret_cast<std::uintptr_t>(lines), hi = lo + bytes;
    bool inside = false;
    std::uint64_t huge_kb = 0;
    while (std::getline(in, l)) {
      unsigned long long a = 0, b = 0;
      if (std::sscanf(l.c_str(), "%llx-%llx ", &a, &b) == 2 && l.find(':') > l.find('-')) {
        inside = a < hi && b > lo;
      } else if (inside && l.rfind("AnonHugePages:", 0) == 0) {
        huge_kb += std::strtoull(l.c_str() + 14, nullptr, 10);
      }
    }
    return std::min(1.0, static_cast<double>(huge_kb << 10) / static_cast<double>(bytes));
  }
};

// ---- timed kernels ---------------------------------------------------------------------------

enum class kernel { dependent, independent, independent_prefetch };
constexpr const char* kernel_names[] = {"dependent", "independent", "independent_prefetch"};

// One working set: `n` lines linked into a random cycle, on which each kernel runs, carrying its
// position from run to run so that no repetition replays the one before it.
class working_set {
 public:
  working_set(line* lines, std::size_t n) : lines_(lines), n_(n), bits_(log2_exact(n)) {
    machine::link_random_cycle(lines, n, 0x5eed0000 + n);
    at_ = lines;
  }

  std::size_t bytes() const { return n_ * line_bytes; }

  // Brings the working set into the caches it fits in, and its pages into the TLBs and the
  // page-walk caches (on a virtual machine, first touches after the guest's own are slow for a
  // while): one independent pass over every line, then the kernel's own run over up to 2^20.
  void warm(kernel k) {
    sink = machine::independent_loads<false>(lines_, bits_, 0, n_);
    run(k, std::min<std::size_t>(n_, std::size_t{1} << 20));
  }

  void run(kernel k, std::size_t loads) {
    switch (k) {
      case kernel::dependent:
        at_ = machine::chase(at_, loads);
        sink = reinterpret_cast<std::uintptr_t>(at_);
        break;
      case kernel::independent:
        sink = machine::independent_loads<false>(lines_, bits_, first_, loads);
        break;
      case kernel::independent_prefetch:
        sink = machine::independent_loads<true>(lines_, bits_, first_, loads);
        break;
    }
    first_ += loads;
  }

  // Seconds for `loads` loads.
  double timed(kernel k, std::size_t loads) {
    const double t0 = cpu_s();
    run(k, loads);
    return cpu_s() - t0;
  }

 private:
  line* lines_;
  std::size_t n_;
  unsigned bits_;
  const line* at_ = nullptr;
  std::uint64_t first_ = 0;
};

// How many units of work a timed callable (taking a count, returning seconds) needs for one run
// of about `target_s`.
template <class Timed>
std::size_t calibrate(Timed timed, double target_s) {
  std::size_t count = 1024;
  double t = timed(count);
  while (t < target_s / 8 && count < (std::size_t{1} << 40)) {
    count *= 2;
    t = timed(count);
  }
  return static_cast<std::size_t>(static_cast<double>(count) * target_s / std::max(t, 1e-9)) + 1;
}

// The best time per unit over rounds: every figure gets one run per round, and the rounds take
// turns, so a disturbance of a few hundred milliseconds on this shared machine spoils one run
// of each figure rather than all runs of one.
struct best_of_rounds {
  std::size_t count = 0;
  double best_ns = 1e300;
  template <class Timed>
  void sample(Timed timed) {
    best_ns = std::min(best_ns, timed(count) * 1e9 / static_cast<double>(count));
  }
};

constexpr int rounds = 7;
constexpr double target_run_s = 0.02;

void print_number(double v) { std::printf("%.6g", v); }

int run_all(std::optional<std::uint64_t> dram_bytes_asked) {
  const double start = now_s();
  const cache_sizes caches = read_cache_sizes();
  const std::uint64_t l1_set = std::min<std::uint64_t>(16384, floor_power_of_two(caches.l1d / 2));
  const std::uint64_t l2_set = floor_power_of_two(caches.l2 / 2);
  const std::uint64_t llc_set = floor_power_of_two(caches.llc / 2);
  // The smaller sets lie in their own huge pages after the DRAM set, so every set keeps its
  // cycle for all the rounds.
  const auto pages = [](std::uint64_t b) { return (b + huge_page - 1) & ~(huge_page - 1); };
  const std::uint64_t small_bytes = pages(l1_set) + pages(l2_set) + pages(llc_set);

  if (dram_bytes_asked && *dram_bytes_asked <= llc_set)
    fail(2, "--dram-bytes must be larger than the last-level working set of " +
                std::to_string(llc_set) + " bytes");
  // DRAM: 1 GiB, or less when memory is short, but always well beyond the last level.
  std::uint64_t dram_set = dram_bytes_asked.value_or(std::uint64_t{1} << 30);
  if (!dram_bytes_asked) {
    const std::uint64_t avail = available_memory_bytes();
    while (avail != 0 && dram_set > avail / 2 && dram_set > 4 * caches.llc) dram_set /= 2;
  }
  std::optional<huge_buffer> buffer;
  while (true) {
    buffer.emplace(dram_set + small_bytes);
    if (*buffer || dram_set <= 4 * caches.llc) break;
    dram_set /= 2;
  }
  if (!*buffer) fail(1, "out of memory for the " + std::to_string(dram_set) + "-byte buffer");

  const char* level_names[] = {"L1", "L2", "LLC", "DRAM"};
  line* const base = buffer->lines;
  line* const small = base + dram_set / line_bytes;
  std::optional<working_set> sets[4];
  sets[0].emplace(small, l1_set / line_bytes);
  sets[1].emplace(small + pages(l1_set) / line_bytes, l2_set / line_bytes);
  sets[2].emplace(small + (pages(l1_set) + pages(l2_set)) / line_bytes, llc_set / line_bytes);
  sets[3].emplace(base, dram_set / line_bytes);

  best_of_rounds figures[4][3];
  for (int lv = 0; lv < 4; ++lv)
    for (int k = 0; k < 3; ++k) {
      sets[lv]->warm(static_cast<kernel>(k));
      figures[lv][k].count = calibrate(
          [&](std::size_t c) { return sets[lv]->timed(static_cast<kernel>(k), c); }, target_run_s);
    }

  const auto* words = reinterpret_cast<const std::uint64_t*>(base);
  const std::size_t word_count = dram_set / sizeof(std::uint64_t);
  const auto stream_timed = [&](std::size_t) {
    const double t0 = cpu_s();
    sink = machine::stream_sum(words, word_count);
    return cpu_s() - t0;
  };
  best_of_rounds stream{word_count * sizeof(std::uint64_t)};
  const auto compute_timed = [](std::size_t c) {
    const double t0 = cpu_s();
    sink = machine::add_chains(c);
    return cpu_s() - t0;
  };
  best_of_rounds compute{calibrate(compute_timed, target_run_s)};
  alignas(64) static const std::uint64_t one_line[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const auto mixed_timed = [](std::size_t c) {
    const double t0 = cpu_s();
    sink = machine::mixed_issue(c, one_line);
    return cpu_s() - t0;
  };
  best_of_rounds mixed{calibrate(mixed_timed, target_run_s)};

  for (int r = 0; r < rounds; ++r) {
    for (int lv = 0; lv < 4; ++lv)
      for (int k = 0; k < 3; ++k) {
        const auto kk = static_cast<kernel>(k);
        if (lv < 3) sets[lv]->warm(kk);  // other sets ran in between
        figures[lv][k].sample([&](std::size_t c) { return sets[lv]->timed(kk, c); });
      }
    stream.sample(stream_timed);
    compute.sample(compute_timed);
    mixed.sample(mixed_timed);
  }
  const double huge_share = buffer->huge_page_share();
  const double stream_bytes_per_ns = 1.0 / stream.best_ns;
  // The core's best rate is the faster of the two loops: adds alone, or the mix a search issues.
  const double ns_per_instruction = std::min(
      compute.best_ns / static_cast<double>(machine::add_chain_instructions_per_iteration),
      mixed.best_ns / static_cast<double>(machine::mixed_issue_instructions_per_iteration));

  std::printf("{\"cache_sizes_bytes\":{\"L1d\":%llu,\"L2\":%llu,\"LLC\":%llu},",
              static_cast<unsigned long long>(caches.l1d),
              static_cast<unsigned long long>(caches.l2),
              static_cast<unsigned long long>(caches.llc));
  std::printf("\"cache_sizes_source\":\"%s\",\"levels\":[",
              caches.from_sysfs ? "sysfs" : "default");
  for (int lv = 0; lv < 4; ++lv) {
    std::printf("%s{\"name\":\"%s\",\"working_set_bytes\":%zu,", lv ? "," : "", level_names[lv],
                sets[lv]->bytes());
    for (int k = 0; k < 3; ++k) {
      std::printf("%s\"%s_ns_per_line\":", k ? "," : "", kernel_names[k]);
      print_number(figures[lv][k].best_ns);
    }
    std::printf("}");
  }
  std::printf("],\"stream_bytes_per_ns\":");
  print_number(stream_bytes_per_ns);
  std::printf(",\"ns_per_instruction\":");
  print_number(ns_per_instruction);
  std::printf(",\"dram_huge_page_share\":");
  print_number(huge_share);
  std::printf(",\"rounds\":%d,\"seconds\":", rounds);
  print_number(now_s() - start);
  std::printf("}\n");
  return 0;
}

int run_one(kernel k, std::uint64_t bytes, std::uint64_t loads, int repeat) {
  huge_buffer buffer(bytes);
  if (!buffer) fail(1, "out of memory for the " + std::to_string(bytes) + "-byte buffer");
  working_set set(buffer.lines, bytes / line_bytes);
  // Under callgrind: counted from here on, so the warming turn fills the simulated caches as it
  // fills the real ones (switching the instrumentation on empties them), but each repetition
  // zeroes the counts first, so the file holds exactly the last timed loop.
  PROBE_INSTRUMENTATION_ON();
  set.warm(k);
  double best = 1e300;
  for (int r = 0; r < repeat; ++r) {
    PROBE_ZERO_COUNTS();
    best = std::min(best, set.timed(k, loads));
  }
  PROBE_INSTRUMENTATION_OFF();
  std::printf(
      "{\"kernel\":\"%s\",\"working_set_bytes\":%llu,\"loads\":%llu,\"repeat\":%d,"
      "\"ns_per_line\":",
      kernel_names[static_cast<int>(k)], static_cast<unsigned long long>(bytes),
      static_cast<unsigned long long>(loads), repeat);
  print_number(best * 1e9 / static_cast<double>(loads));
  std::printf(",\"huge_page_share\":");
  print_number(buffer.huge_page_share());
  std::printf("}\n");
  return 0;
}

std::uint64_t parse_count(const char* option, const char* text) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (*text == '\0' || *text == '-' || *end != '\0' || errno != 0 || v == 0)
    fail(2, std::string(option) + " takes a positive whole number, not '" + text + "'");
  return v;
}

void usage_error(const std::string& what) {
  fail(2, what +
              " (usage: machine_probe [--dram-bytes B] | --kernel "
              "dependent|independent|independent_prefetch --bytes B [--loads N] [--repeat R])");
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<kernel> k;
  std::optional<std::uint64_t> bytes, dram_bytes, loads, repeat;
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    if (i + 1 >= argc) usage_error("option '" + opt + "' needs a value");
    const char* value = argv[++i];
    if (opt == "--kernel") {
      for (int j = 0; j < 3; ++j)
        if (std::strcmp(value, kernel_names[j]) == 0) k = static_cast<kernel>(j);
      if (!k) usage_error(std::string("unknown kernel '") + value + "'");
    } else if (opt == "--bytes") {
      bytes = parse_count("--bytes", value);
    } else if (opt == "--dram-bytes") {
      dram_bytes = parse_count("--dram-bytes", value);
    } else if (opt == "--loads") {
      loads = parse_count("--loads", value);
    } else if (opt == "--repeat") {
      repeat = parse_count("--repeat", value);
    } else {
      usage_error("unknown option '" + opt + "'");
    }
  }
  // Working sets are whole powers of two so the independent loads can scatter over them exactly.
  const auto check_set = [](const char* option, std::uint64_t b) {
    if (!power_of_two(b) || b < 4096 || b > (std::uint64_t{1} << 40))
      fail(2, std::string(option) + " must be a power of two from 4096 to 2^40, not " +
                  std::to_string(b));
  };
  if (k) {
    if (!bytes) usage_error("--kernel needs --bytes");
    if (dram_bytes) usage_error("--dram-bytes goes without --kernel");
    check_set("--bytes", *bytes);
    if (repeat && *repeat > 1000) fail(2, "--repeat is at most 1000");
    return run_one(*k, *bytes, loads.value_or(1 << 20), static_cast<int>(repeat.value_or(1)));
  }
  if (bytes || loads || repeat) usage_error("--bytes, --loads and --repeat go with --kernel");
  if (dram_bytes) check_set("--dram-bytes", *dram_bytes);
  return run_all(dram_bytes);
}
