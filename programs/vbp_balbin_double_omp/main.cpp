/*
 * Entry point: the harness driver runs vbp_balbin_double_omp; its result becomes the exit status.
 */
#include "programs/vbp_balbin_double_omp/program.hpp"

int main(int argc, char** argv) {
  return harness::run_program<programs::vbp_balbin_double_omp>(argc, argv);
}
