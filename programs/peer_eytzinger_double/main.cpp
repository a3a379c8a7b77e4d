/*
 * Entry point: hands the command line to the harness driver for peer_eytzinger_double.
 */
#include "programs/peer_eytzinger_double/program.hpp"

int main(int argc, char** argv) {
  return harness::run_program<programs::peer_eytzinger_double>(argc, argv);
}
