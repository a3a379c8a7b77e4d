// A small JSON reader for the programs' descriptions and facts files: objects, strings, numbers,
// true, false and null; enough to check what the programs write, strictly.
#pragma once

#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace testing_support {

// Parses one JSON text into a tree of json values by recursive descent. parse starts value at
// index 0; value dispatches on the first non-blank character and recurses for object members,
// while string_at, expect and skip all move one shared index forward in place. Each node sets kind
// and only the field that kind uses, and objects keep members in a std::map, so member order is
// lost. Arrays are not read, and any malformed text throws std::runtime_error.
struct json {
  enum class type { null, boolean, number, string, object } kind = type::null;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::map<std::string, json> members;

  bool has(const std::string& key) const { return members.count(key) != 0; }
  // An absent member throws rather than yielding null, so callers check has first.
  const json& operator[](const std::string& key) const {
    const auto it = members.find(key);
    if (it == members.end()) throw std::runtime_error("no member " + key);
    return it->second;
  }

  // The whole text must be one value (surrounding white space allowed); throws otherwise.
  static json parse(const std::string& s) {
    std::size_t i = 0;
    json v = value(s, i);
    skip(s, i);
    if (i != s.size()) throw std::runtime_error("text after the JSON value");
    return v;
  }

 private:
  static void skip(const std::string& s, std::size_t& i) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  }
  static void expect(const std::string& s, std::size_t& i, const std::string& word) {
    if (s.compare(i, word.size(), word) != 0) throw std::runtime_error("expected " + word);
    i += word.size();
  }
  static std::string string_at(const std::string& s, std::size_t& i) {
    expect(s, i, "\"");
    std::string out;
    while (i < s.size() && s[i] != '"') {
      if (static_cast<unsigned char>(s[i]) < 0x20) throw std::runtime_error("control character");
      if (s[i] == '\\') {
        ++i;
        // A backslash at the very end stops the loop, and the closing expect then throws.
        if (i >= s.size()) break;
        const char e = s[i];
        if (e == 'u') {
          out += static_cast<char>(std::strtol(s.substr(i + 1, 4).c_str(), nullptr, 16));
          // Moves only past three of the four hex digits; the loop's ++i skips the last.
          i += 4;
        } else {
          out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
        }
      } else {
        out += s[i];
      }
      ++i;
    }
    expect(s, i, "\"");
    return out;
  }
  static json value(const std::string& s, std::size_t& i) {
    skip(s, i);
    json v;
    if (i >= s.size()) throw std::runtime_error("unexpected end");
    if (s[i] == '{') {
      v.kind = type::object;
      ++i;
      skip(s, i);
      // The comma expression consumes the closing brace and returns the empty object.
      if (i < s.size() && s[i] == '}') return ++i, v;
      for (;;) {
        skip(s, i);
        const std::string key = string_at(s, i);
        if (v.members.count(key)) throw std::runtime_error("member " + key + " twice");
        skip(s, i);
        expect(s, i, ":");
        v.members[key] = value(s, i);
        skip(s, i);
        // After a comma the loop requires another quoted name, so a trailing comma throws inside
        // string_at.
        if (i < s.size() && s[i] == ',') {
          ++i;
          continue;
        }
        expect(s, i, "}");
        return v;
      }
    }
    if (s[i] == '"') {
      v.kind = type::string;
      v.text = string_at(s, i);
    } else if (s.compare(i, 4, "true") == 0 || s.compare(i, 5, "false") == 0) {
      v.kind = type::boolean;
      v.boolean = s[i] == 't';
      i += v.boolean ? 4 : 5;
    } else if (s.compare(i, 4, "null") == 0) {
      // kind keeps its default, null.
      i += 4;
    } else {
      const char* begin = s.c_str() + i;
      char* end = nullptr;
      v.number = std::strtod(begin, &end);
      // An end pointer unchanged means strtod read nothing, so the text at i starts no value (for
      // example '[').
      if (end == begin) throw std::runtime_error("not a JSON value at " + s.substr(i, 20));
      v.kind = type::number;
      i += static_cast<std::size_t>(end - begin);
    }
    return v;
  }
};

}  // namespace testing_support
