// Compile-time constants of one VBP program: the layout's shape and the search's work split.
#pragma once

#include <bit>

#include "vbp/vbp_kernels.hpp"

namespace vbp {

// Kernel: one of the kernel_* types of vbp_kernels.hpp (key type and lanes).
// PageBitsOf: page bits are the bit length of this constant (19 -> 5, 255 -> 8, ...).
// FanOut: 8 (SIMD nodes of 3 binary levels) or 16 (4 binary levels).
// PageSlots: key slots of a page record before the slack of lanes - 1 entries.
// Threads: OpenMP team size of the search, 0 for a sequential search.
// Batch: queries per batch of a parallel search; a sequential search runs `sequential_batches`
// batches of an equal share each.
// PageStackFactor: the page task stack holds PageStackFactor x height entries.
template <class Kernel, int PageBitsOf, int FanOut, int PageSlots, int Threads, int Batch,
          int PageStackFactor, bool CountComparisons = false, bool PrintStatistics = false>
struct config {
  using kernel = Kernel;
  using key_type = typename Kernel::key_type;
  static constexpr int lanes = Kernel::lanes;
  static constexpr int page_bits =
      static_cast<int>(std::bit_width(static_cast<unsigned>(PageBitsOf)));
  static constexpr int fan_out = FanOut;
  static constexpr int node_depth = std::countr_zero(static_cast<unsigned>(FanOut));  // d
  static constexpr int page_slots = PageSlots;
  static constexpr int simd_entries = PageSlots + Kernel::lanes - 1;
  static constexpr int threads = Threads;
  static constexpr int batch_size = Batch;
  static constexpr int sequential_batches = 8;
  static constexpr int page_stack_factor = PageStackFactor;
  static constexpr bool count_comparisons = CountComparisons;
  static constexpr bool print_statistics = PrintStatistics;

  // SIMD levels of a full page, and the node tasks one page can need.
  static constexpr int full_levels = (page_bits + node_depth - 1) / node_depth;
  static constexpr int node_pool_size = [] {
    int total = 0, level_nodes = 1;
    for (int j = 0; j < full_levels; ++j, level_nodes *= FanOut) total += level_nodes;
    return total;
  }();
  static constexpr int node_stack_size = full_levels * FanOut;

  static_assert(FanOut == 8 || FanOut == 16);
  static_assert((1 << (node_depth - 1)) <= lanes, "a binary level of a node must fit one vector");
  static_assert(full_levels <= 5, "a page record has room for 5 SIMD levels");
  static_assert((1 << page_bits) - 1 <= PageSlots, "a full page must fit the record");
  // An inner page pushes at most 2^page_bits child pages, so the stack never overflows.
  static_assert(PageStackFactor >= (1 << page_bits));
};

}  // namespace vbp
