// A small strict JSON reader for the records that the online services read from servers and from
// their own files. Unlike a general-purpose DOM it keeps members in document order, keeps
// duplicate keys (so that a record reader can refuse them), records where each value ends (for
// the " at line L column C" suffix of reader messages) and tells integers from other numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace pixmaron::online {

struct JPos {
  int line = 1;
  int column = 0;
};

struct JNode {
  enum class Kind { Null, Bool, Integer, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::string text;  // string value, or the number as written
  double number = 0;
  std::vector<JNode> items;
  std::vector<std::pair<std::string, JNode>> members;  // document order, duplicates kept
  // Where the value ends (the position of its last character); no position for values that did
  // not come from text.
  std::optional<JPos> end;

  bool is_null() const { return kind == Kind::Null; }
};

// Parses one JSON text: exactly one value, with only space, tab, CR and LF around it. Errors carry
// the position suffix.
Result<JNode, std::string> parse_strict_json(std::string_view text);

// Converts an already-parsed value (command arguments). Object members come out in ascending byte
// order of their keys, which is the order the argument object keeps them in.
JNode from_json(const json& v);

// How reader messages name a value: "null", "boolean `true`", "integer `5`", "floating point
// `1.5`", "string \"x\"", "sequence", "map".
std::string describe_node(const JNode& n);
// "invalid type: <found>, expected <what>".
std::string invalid_type_message(const JNode& n, std::string_view expected);
// Appends " at line L column C" when the node has a position.
std::string with_position(std::string message, const JNode& n);

// Reads a 64-bit unsigned integer with the reader's wording ("expected u64").
Result<uint64_t, std::string> read_u64(const JNode& n);

// Removes leading and trailing characters with the Unicode White_Space property from UTF-8 text.
std::string trim_unicode_whitespace(std::string_view s);
// Replaces every invalid UTF-8 sequence by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
bool valid_utf8(std::string_view bytes);

}  // namespace pixmaron::online
