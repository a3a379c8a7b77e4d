// Compile-time constants of one VBP program: the layout's shape and the search's work split.
#pragma once

#include <bit>

#include "vbp/vbp_kernels.hpp"

namespace vbp {

// The numbers of one VBP program, by name: write them with designated initialisers.
struct shape {
  int page_bits_from;     // page bits are the bit length of this (19 -> 5, 255 -> 8, ...)
  int fan_out;            // 8 (SIMD nodes of 3 binary levels) or 16 (4 binary levels)
  int page_slots;         // key slots of a page record before the slack of lanes - 1 entries
  int page_stack_factor;  // the page task stack holds this x height entries
  int threads = 0;        // OpenMP team size of the search; 0 for a sequential search
  int batch = 0;          // queries per batch of a parallel search (a sequential search runs
                          // `sequential_batches` batches of an equal share each)
  bool count_comparisons = false;  // the search counts kernel steps for the count report
};

// Kernel: one of the kernel_* types of vbp_kernels.hpp (key type and lanes).
template <class Kernel, shape S>
struct config {
  using kernel = Kernel;
  using key_type = typename Kernel::key_type;
  static constexpr int lanes = Kernel::lanes;
  static constexpr int page_bits =
      static_cast<int>(std::bit_width(static_cast<unsigned>(S.page_bits_from)));
  static constexpr int fan_out = S.fan_out;
  static constexpr int node_depth = std::countr_zero(static_cast<unsigned>(S.fan_out));  // d
  static constexpr int page_slots = S.page_slots;
  static constexpr int simd_entries = S.page_slots + Kernel::lanes - 1;
  static constexpr int threads = S.threads;
  static constexpr int batch_size = S.batch;
  static constexpr int sequential_batches = 8;
  // What the search's answered count rests on: the team size (a sequential search is one
  // thread) and the batch whose whole multiples are answered (a sequential search answers
  // sequential_batches equal batches, so whole multiples of sequential_batches).
  static constexpr int team_threads = threads == 0 ? 1 : threads;
  static constexpr int answer_batch = threads == 0 ? sequential_batches : batch_size;
  static constexpr int page_stack_factor = S.page_stack_factor;
  static constexpr bool count_comparisons = S.count_comparisons;

  // SIMD levels of a full page, and the node tasks one page can need.
  static constexpr int full_levels = (page_bits + node_depth - 1) / node_depth;
  static constexpr int node_pool_size = [] {
    int total = 0, level_nodes = 1;
    for (int j = 0; j < full_levels; ++j, level_nodes *= fan_out) total += level_nodes;
    return total;
  }();
  static constexpr int node_stack_size = full_levels * fan_out;

  static_assert(fan_out == 8 || fan_out == 16);
  static_assert((1 << (node_depth - 1)) <= lanes, "a binary level of a node must fit one vector");
  static_assert(full_levels <= 5, "a page record has room for 5 SIMD levels");
  static_assert((1 << page_bits) - 1 <= page_slots, "a full page must fit the record");
  // An inner page pushes at most 2^page_bits child pages, so the stack never overflows.
  static_assert(page_stack_factor >= (1 << page_bits));
  static_assert(threads == 0 || batch_size > 0, "a parallel search needs a batch size");
};

}  // namespace vbp
