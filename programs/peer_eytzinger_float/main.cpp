/*
 * Entry point: the harness driver runs peer_eytzinger_float and returns its status.
 */
#include "programs/peer_eytzinger_float/program.hpp"

int main(int argc, char** argv) {
  return harness::run_program<programs::peer_eytzinger_float>(argc, argv);
}
