/*
 * Entry point: hands argc and argv to the harness driver for fast_randbin_double.
 */
#include "programs/fast_randbin_double/program.hpp"

int main(int argc, char** argv) {
  return harness::run_program<programs::fast_randbin_double>(argc, argv);
}
