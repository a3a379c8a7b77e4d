/*
 * Entry point: runs peer_sorted_array_double through the harness driver with argc and argv.
 */
#include "programs/peer_sorted_array_double/program.hpp"

int main(int argc, char** argv) {
  return harness::run_program<programs::peer_sorted_array_double>(argc, argv);
}
