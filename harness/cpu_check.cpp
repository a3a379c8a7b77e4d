// Refuses to run on a processor without AVX2 or POPCNT. This file is compiled without the
// suite's ISA flags and runs before any other static initialiser, so no AVX2 instruction can
// execute first.
#include <unistd.h>

#include <cstdio>

namespace {

__attribute__((constructor(101))) void require_avx2_and_popcnt() {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("popcnt")) {
    std::fputs(
        "error: this processor lacks AVX2 or POPCNT, which every program of the suite needs\n",
        stderr);
    _exit(3);
  }
}

}  // namespace
