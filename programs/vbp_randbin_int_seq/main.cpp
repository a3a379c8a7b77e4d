/*
 * Entry point: runs vbp_randbin_int_seq through the harness driver with the command line.
 */
#include "programs/vbp_randbin_int_seq/program.hpp"

int main(int argc, char** argv) {
  return harness::run_program<programs::vbp_randbin_int_seq>(argc, argv);
}
