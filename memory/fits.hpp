// Refusing a layout that cannot fit before allocating it: where a layout's size is known up
// front, a request beyond the machine's physical memory fails at once with the figures, instead
// of after minutes of swapping or an allocation failure deep in the build.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace memory {

// Physical memory of the machine in bytes (0 if the system does not say).
inline std::uint64_t physical_bytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
}

// Thrown by require_fits; the driver prints what() and exits with status 1.
class too_large : public std::runtime_error {
 public:
  too_large(const std::string& what, std::uint64_t needed, std::uint64_t available)
      : std::runtime_error(what + " needs " + std::to_string(needed) + " bytes; this machine has " +
                           std::to_string(available) + " bytes of memory"),
        needed_bytes(needed),
        available_bytes(available) {}
  std::uint64_t needed_bytes;
  std::uint64_t available_bytes;
};

// what names the thing being sized, e.g. "the layout".
inline void require_fits(std::uint64_t needed, const char* what) {
  const std::uint64_t available = physical_bytes();
  if (available != 0 && needed > available) throw too_large(what, needed, available);
}

}  // namespace memory
