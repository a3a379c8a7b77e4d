/*
 * Entry point: the harness driver runs gather_balbin_int_omp and returns its status.
 */
#include "programs/gather_balbin_int_omp/program.hpp"

int main(int argc, char** argv) {
  return harness::run_program<programs::gather_balbin_int_omp>(argc, argv);
}
