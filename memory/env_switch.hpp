// On/off switches read from the environment (SUITE_VERIFY, SUITE_HUGE_PAGES, SUITE_DESCRIBE).
// Here at the ground because the layout arrays read one of them; the driver checks all of them
// before anything else, so a misspelt value is refused instead of silently read as on or off.
#pragma once

#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>

namespace memory {

// The meaning of one switch's text: on, off (unset or empty too), or nothing for any other text.
inline std::optional<bool> switch_value(const char* text) {
  if (text == nullptr || *text == '\0') return false;
  std::string v(text);
  for (auto& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (v == "1" || v == "yes" || v == "true" || v == "on") return true;
  if (v == "0" || v == "no" || v == "false" || v == "off") return false;
  return std::nullopt;
}

// The switch `name` from the environment, unset reading as `unset`; nothing when its text is
// neither an on nor an off spelling.
inline std::optional<bool> env_switch(const char* name, bool unset = false) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return unset;
  return switch_value(text);
}

// The one-line complaint about a switch whose text is neither on nor off.
inline std::string bad_switch_message(const char* name) {
  const char* text = std::getenv(name);
  return std::string(name) + "=" + (text != nullptr ? text : "") +
         " is neither on (1, yes, true, on) nor off (0, no, false, off)";
}

}  // namespace memory
