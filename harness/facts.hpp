// SUITE_FACTS_FILE=<path>: after a successful run, what the report leaves out goes to that file as
// one JSON object (the wall time of each phase, the structure's bytes, how much of the large
// layout arrays the kernel backed with huge pages), never on standard output. Written to
// <path>.tmp and renamed, so a reader sees a whole file or none.
#pragma once

#include <time.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "harness/clock.hpp"
#include "memory/layout_array.hpp"

namespace harness {

struct run_facts {
  const char* path = std::getenv("SUITE_FACTS_FILE");
  std::vector<std::pair<const char*, double>> phases_s;
  std::size_t structure_bytes = 0;
  std::size_t layout_array_bytes = 0;
  std::size_t huge_page_bytes = 0;
  std::int64_t answers_checked = -1;  // -1: not verified

  bool asked() const { return path != nullptr && *path != '\0'; }

  // The clock, read only when the facts were asked for: the count and statistics programs
  // read no clock otherwise.
  timespec now() const { return asked() ? clock_now() : timespec{}; }

  // The phase that began at `since` ends now; `since` moves on to now.
  void phase(const char* name, timespec& since) {
    if (!asked()) return;
    const timespec now = clock_now();
    phase(name, since, now);
    since = now;
  }
  void phase(const char* name, const timespec& begin, const timespec& end) {
    if (!asked()) return;
    // Whole nanoseconds first, so that the seconds print as the short decimal they are.
    const long long ns = (static_cast<long long>(end.tv_sec) - begin.tv_sec) * 1000000000LL +
                         (static_cast<long long>(end.tv_nsec) - begin.tv_nsec);
    phases_s.emplace_back(name, static_cast<double>(ns) / 1e9);
  }

  // The large layout arrays alive now, and their huge-page share (reads /proc/self/smaps).
  void read_huge_pages() {
    if (!asked()) return;
    layout_array_bytes = memory::large_arrays().total_bytes();
    huge_page_bytes = layout_array_bytes == 0 ? 0 : memory::huge_page_backed_bytes();
  }

  static std::string number(double v) {
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, r.ptr);
  }

  std::string json() const {
    std::string j = "{\"phases_s\":{";
    for (std::size_t i = 0; i < phases_s.size(); ++i) {
      if (i != 0) j += ",";
      (((j += '"') += phases_s[i].first) += "\":") += number(phases_s[i].second);
    }
    j += "},\"structure_bytes\":" + std::to_string(structure_bytes) +
         ",\"layout_array_bytes\":" + std::to_string(layout_array_bytes) +
         ",\"huge_page_bytes\":" + std::to_string(huge_page_bytes) + ",\"huge_page_share\":" +
         (layout_array_bytes == 0 ? std::string("null")
                                  : number(static_cast<double>(huge_page_bytes) /
                                           static_cast<double>(layout_array_bytes)));
    if (answers_checked >= 0) j += ",\"answers_checked\":" + std::to_string(answers_checked);
    return j + "}\n";
  }

  // Writes the file when SUITE_FACTS_FILE names one. Returns the problem as one line, if any.
  std::optional<std::string> write_if_asked() const {
    if (!asked()) return std::nullopt;
    const std::string target(path);
    const std::string temporary = target + ".tmp";
    const std::string text = json();
    std::FILE* f = std::fopen(temporary.c_str(), "w");
    if (f == nullptr)
      return "cannot write the facts file " + temporary + ": " + std::strerror(errno);
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    const int write_errno = errno;
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
      const int e = !written ? write_errno : errno;
      std::remove(temporary.c_str());
      return "cannot write the facts file " + temporary + ": " + std::strerror(e);
    }
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
      const int e = errno;
      std::remove(temporary.c_str());
      return "cannot rename the facts file " + temporary + " to " + target + ": " +
             std::strerror(e);
    }
    return std::nullopt;
  }
};

}  // namespace harness
