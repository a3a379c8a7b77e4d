// The one allocation helper for layout arrays and result arrays, so that every layout gets the
// same memory treatment and a comparison of layouts does not measure the allocator.
//
// Huge pages: a search reaches its arrays at random, a line or two per visit, so with 4 KiB pages
// nearly every visit of a large array also misses the TLB. Arrays of at least 2 MiB are therefore
// aligned to 2 MiB and advised for transparent huge pages before their first touch. The policy is
// on by default and read once from the environment: SUITE_HUGE_PAGES=0 (or another off spelling)
// turns it off for A/B runs. Source trees keep their ordinary allocations.
//
// The arrays of 2 MiB or more are also registered while they live, so that a run can tell how
// much of them the kernel actually backed with huge pages (huge_page_backed_bytes).
#pragma once

#include <sys/mman.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "memory/env_switch.hpp"

namespace memory {

inline constexpr std::size_t huge_page_bytes = std::size_t{1} << 21;

// SUITE_HUGE_PAGES unset, empty or an on spelling: huge pages on. The driver refuses a text that
// is neither on nor off before any array is made; should one get here, it reads as the default.
inline bool huge_pages_enabled() {
  static const bool enabled = memory::env_switch("SUITE_HUGE_PAGES", true).value_or(true);
  return enabled;
}

// The live layout arrays of huge_page_bytes or more. A fixed table, so registering never
// allocates: a layout makes a handful of large arrays; beyond the table's room the rest go
// uncounted.
struct large_array_registry {
  struct range {
    std::uintptr_t begin = 0, end = 0;
  };
  static constexpr int slots = 64;
  range ranges[slots];

  void add(const void* p, std::size_t bytes) {
    for (auto& r : ranges) {
      if (r.begin == 0) {
        r.begin = reinterpret_cast<std::uintptr_t>(p);
        r.end = r.begin + bytes;
        return;
      }
    }
  }
  void remove(const void* p) {
    for (auto& r : ranges) {
      if (r.begin == reinterpret_cast<std::uintptr_t>(p)) r = range{};
    }
  }
  std::size_t total_bytes() const {
    std::size_t total = 0;
    for (const auto& r : ranges) total += r.end - r.begin;
    return total;
  }
};

inline large_array_registry& large_arrays() {
  static large_array_registry registry;
  return registry;
}

// How many bytes of the mappings that hold the live large arrays the kernel backed with huge
// pages (AnonHugePages in /proc/self/smaps), each mapping counted once; at most the arrays'
// own bytes. 0 when smaps cannot be read.
inline std::size_t huge_page_backed_bytes() {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool overlaps = false;
  std::size_t backed = 0;
  while (std::getline(smaps, line)) {
    // A mapping starts with "begin-end perms ...", in hexadecimal; its fields follow.
    const auto dash = line.find('-');
    const auto space = line.find(' ');
    if (dash != std::string::npos && space != std::string::npos && dash < space &&
        std::isxdigit(static_cast<unsigned char>(line[0]))) {
      const std::uintptr_t begin = std::stoull(line.substr(0, dash), nullptr, 16);
      const std::uintptr_t end = std::stoull(line.substr(dash + 1, space - dash - 1), nullptr, 16);
      overlaps = false;
      for (const auto& r : large_arrays().ranges) {
        if (r.begin != 0 && r.begin < end && begin < r.end) overlaps = true;
      }
    } else if (overlaps && line.rfind("AnonHugePages:", 0) == 0) {
      backed += std::stoull(line.substr(14)) * 1024;  // in kB
    }
  }
  const std::size_t arrays = large_arrays().total_bytes();
  return backed < arrays ? backed : arrays;
}

// Bytes handed out through layout_array and not yet released, for memory reports and tests.
inline std::size_t& live_bytes() {
  static std::size_t bytes = 0;
  return bytes;
}

// An owned array of trivially copyable T; move-only. Its contents are either zero-filled or left
// for the owner to write, as the layout needs.
template <class T>
class layout_array {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  layout_array() = default;
  layout_array(const layout_array&) = delete;
  layout_array& operator=(const layout_array&) = delete;
  layout_array(layout_array&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
  layout_array& operator=(layout_array&& o) noexcept {
    if (this != &o) {
      release();
      data_ = std::exchange(o.data_, nullptr);
      size_ = std::exchange(o.size_, 0);
    }
    return *this;
  }
  ~layout_array() { release(); }

  // count elements, contents undefined until written. Throws std::bad_alloc.
  static layout_array uninitialized(std::size_t count) { return layout_array(count); }

  // count elements, every byte zero.
  static layout_array zeroed(std::size_t count) {
    layout_array a(count);
    if (count != 0) std::memset(static_cast<void*>(a.data_), 0, a.bytes());
    return a;
  }

  T* data() { return data_; }
  const T* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t bytes() const { return size_ * sizeof(T); }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  explicit operator bool() const { return data_ != nullptr; }

  void release() {
    if (data_ != nullptr) {
      live_bytes() -= bytes();
      if (bytes() >= huge_page_bytes) large_arrays().remove(data_);
      std::free(data_);
    }
    data_ = nullptr;
    size_ = 0;
  }

 private:
  explicit layout_array(std::size_t count) {
    if (count == 0) return;
    if (count > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    const std::size_t bytes = count * sizeof(T);
    void* p = nullptr;
    if (huge_pages_enabled() && bytes >= huge_page_bytes) {
      const std::size_t rounded = (bytes + huge_page_bytes - 1) & ~(huge_page_bytes - 1);
      p = std::aligned_alloc(huge_page_bytes, rounded);
      if (p != nullptr) madvise(p, rounded, MADV_HUGEPAGE);  // before the first touch
    } else {
      constexpr std::size_t align = alignof(T) > 64 ? alignof(T) : 64;  // whole cache lines
      p = std::aligned_alloc(align, (bytes + align - 1) & ~(align - 1));
    }
    if (p == nullptr) throw std::bad_alloc();
    data_ = static_cast<T*>(p);
    size_ = count;
    live_bytes() += bytes;
    if (bytes >= huge_page_bytes) large_arrays().add(p, bytes);
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace memory
