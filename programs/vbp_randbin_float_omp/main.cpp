/*
 * Entry point: the harness driver runs vbp_randbin_float_omp and returns its status.
 */
#include "programs/vbp_randbin_float_omp/program.hpp"

int main(int argc, char** argv) {
  return harness::run_program<programs::vbp_randbin_float_omp>(argc, argv);
}
