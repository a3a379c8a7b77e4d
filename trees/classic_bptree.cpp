/*
 * Holds the forced-failure test hook, null by default, and the handler that reports and exits.
 */
#include "trees/classic_bptree.hpp"

namespace classic {

namespace classic_detail {

fail_hook allocation_fails = nullptr;

void allocation_failed(const char* what) {
  // perror adds the errno text, which is ENOMEM when forced_failure faked the failure.
  std::perror(what);
  std::exit(1);
}

}  // namespace classic_detail

}  // namespace classic
