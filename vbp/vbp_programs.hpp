// The constants of the seven VBP programs, by name.
#pragma once

#include "vbp/vbp_config.hpp"

namespace vbp {

using btree_int_omp = config<kernel_4x_int_128, shape{.page_bits_from = 19,
                                                      .fan_out = 8,
                                                      .page_slots = 32,
                                                      .page_stack_factor = 32,
                                                      .threads = 8,
                                                      .batch = 512}>;
using btree_int_stats =
    config<kernel_8x_int_256,
           shape{.page_bits_from = 19, .fan_out = 16, .page_slots = 32, .page_stack_factor = 32}>;
using balbin_double_omp = config<kernel_4x_double_256, shape{.page_bits_from = 255,
                                                             .fan_out = 8,
                                                             .page_slots = 512,
                                                             .page_stack_factor = 512,
                                                             .threads = 6,
                                                             .batch = 384}>;
using randbin_float_omp = config<kernel_4x_float_128, shape{.page_bits_from = 511,
                                                            .fan_out = 8,
                                                            .page_slots = 1024,
                                                            .page_stack_factor = 1024,
                                                            .threads = 2,
                                                            .batch = 128}>;
using balbin_int_omp = config<kernel_8x_int_256, shape{.page_bits_from = 1023,
                                                       .fan_out = 16,
                                                       .page_slots = 1024,
                                                       .page_stack_factor = 1024,
                                                       .threads = 2,
                                                       .batch = 128}>;
using balbin_double_seq = config<kernel_4x_double_256, shape{.page_bits_from = 255,
                                                             .fan_out = 8,
                                                             .page_slots = 512,
                                                             .page_stack_factor = 512,
                                                             .count_comparisons = true}>;
using randbin_int_seq =
    config<kernel_4x_int_128,
           shape{
               .page_bits_from = 511, .fan_out = 8, .page_slots = 1024, .page_stack_factor = 1024}>;

}  // namespace vbp
