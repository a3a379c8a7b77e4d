/*
 * Entry point: the harness driver runs peer_std_map_int and returns its status.
 */
#include "programs/peer_std_map_int/program.hpp"

int main(int argc, char** argv) {
  return harness::run_program<programs::peer_std_map_int>(argc, argv);
}
