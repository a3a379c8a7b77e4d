// Batches handed out to an OpenMP team, with running out of memory kept inside the team. No
// exception may leave a parallel region (it would end the program), so a thread that fails to
// allocate skips the batches it has left, the team still completes its worksharing loop, and
// std::bad_alloc is thrown again on the calling thread once the team is done.
#pragma once

#include <omp.h>

#include <cstdint>
#include <new>
#include <optional>

namespace memory {

// Sets the team size to threads, then runs body(scratch, b) for every b in [0, batches) with
// guided scheduling and chunk size 1; each thread makes its own scratch with make_scratch().
template <class MakeScratch, class Body>
void for_each_batch_on_team(int threads, std::int64_t batches, MakeScratch&& make_scratch,
                            Body&& body) {
  omp_set_num_threads(threads);
  bool out_of_memory = false;
#pragma omp parallel
  {
    bool failed = false;
    std::optional<decltype(make_scratch())> scratch;
    try {
      scratch.emplace(make_scratch());
    } catch (const std::bad_alloc&) {
      failed = true;
    }
#pragma omp for schedule(guided, 1)
    for (std::int64_t b = 0; b < batches; ++b) {
      if (failed) continue;
      try {
        body(*scratch, b);
      } catch (const std::bad_alloc&) {
        failed = true;
      }
    }
    if (failed) {
#pragma omp atomic write
      out_of_memory = true;
    }
  }
  if (out_of_memory) throw std::bad_alloc();
}

}  // namespace memory
