// Allocation of the layout's large arrays. The search reaches pages and values at random, one
// or two cache lines per visit, so with 4 KiB pages nearly every visit of a large layout also
// misses the TLB; asking for transparent huge pages on these arrays removes most of those misses.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace vbp {

// Advises huge pages for the 2 MiB-aligned interior of [data, data + bytes), if there is one.
inline void advise_huge_pages(void* data, std::size_t bytes) {
  constexpr std::uintptr_t huge = std::uintptr_t{1} << 21;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + huge - 1) & ~(huge - 1);
  const std::uintptr_t last = (begin + bytes) & ~(huge - 1);
  if (first < last) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// An array of count elements made with array new, advised for huge pages before anything is
// written to it (so that the first touch already maps huge pages), then zero-filled.
template <class T>
T* new_zeroed_array(std::size_t count) {
  static_assert(std::is_trivially_copyable_v<T>);
  T* data = new T[count];
  advise_huge_pages(data, count * sizeof(T));
  std::memset(static_cast<void*>(data), 0, count * sizeof(T));
  return data;
}

// An array of count elements made with array new and advised for huge pages, left for the
// caller to fill.
template <class T>
T* new_array(std::size_t count) {
  T* data = new T[count];
  advise_huge_pages(data, count * sizeof(T));
  return data;
}

}  // namespace vbp
