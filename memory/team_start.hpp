// Whether an OpenMP team can start under the address-space limit (ulimit -v). When it cannot,
// the runtime ends the program with a line of its own ("libgomp: Thread creation failed"), so the
// driver asks first, just before the search, and says it in the suite's words instead. The team
// itself still starts inside the search.
#pragma once

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>

namespace memory {

// OMP_STACKSIZE / GOMP_STACKSIZE as the runtime reads them: a number with an optional B, K, M or
// G suffix, kilobytes when there is none. 0 when unset or unreadable.
inline std::uint64_t stack_size_from_env(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return 0;
  char* end = nullptr;
  const unsigned long long n = std::strtoull(text, &end, 10);
  while (std::isspace(static_cast<unsigned char>(*end))) ++end;
  switch (std::toupper(static_cast<unsigned char>(*end))) {
    case 'B':
      return n;
    case '\0':
    case 'K':
      return n << 10;
    case 'M':
      return n << 20;
    case 'G':
      return n << 30;
    default:
      return 0;
  }
}

// The stack of one team thread: the runtime's setting, else the threads' default.
inline std::uint64_t team_thread_stack_bytes() {
  for (const char* name : {"OMP_STACKSIZE", "GOMP_STACKSIZE"}) {
    if (const std::uint64_t n = stack_size_from_env(name)) return n;
  }
  std::size_t size = 0;
  pthread_attr_t attr;
  if (pthread_getattr_default_np(&attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }
  return size != 0 ? size : std::uint64_t{8} << 20;
}

// Address space a team of `threads` needs beyond the calling thread: a stack and a guard page
// for each new thread, and room for the runtime's own bookkeeping.
inline std::uint64_t team_start_bytes(int threads) {
  if (threads <= 1) return 0;
  const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  const auto others = static_cast<std::uint64_t>(threads - 1);
  return others * (team_thread_stack_bytes() + page) + (std::uint64_t{1} << 20);
}

// True when `bytes` more of address space can be mapped now. The reservation is released at
// once: it only asks the kernel whether the limit leaves room.
inline bool address_space_free(std::uint64_t bytes) {
  if (bytes == 0) return true;
  void* p = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return false;
  munmap(p, bytes);
  return true;
}

}  // namespace memory
