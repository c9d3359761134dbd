/*
 * Words JSON type errors by the kind of value found, and measures bracket depth in one pass over
 * raw text without building a value.
 */
#include "common/json_args.hpp"

#include <cmath>

namespace pixmaron {

std::string describe_json_value(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::string: return "string " + v.dump();
    case json::value_t::number_integer: return "integer `" + v.dump() + "`";
    case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case json::value_t::number_float: {
      double d = v.get<double>();
      std::string s = v.dump();
      // A whole number whose dump shows neither point nor exponent gets ".0", so that it does not
      // read as an integer.
      if (std::floor(d) == d && s.find('.') == std::string::npos && s.find('e') == std::string::npos)
        s += ".0";
      return "floating point `" + s + "`";
    }
    case json::value_t::array: return "sequence";
    // A typed array from a page: JSON would have carried it as an object.
    case json::value_t::object:
    case json::value_t::binary: return "map";
    default: return "value";
  }
}

std::string invalid_type(const json& v, std::string_view expected) {
  return "invalid type: " + describe_json_value(v) + ", expected " + std::string(expected);
}

bool json_nesting_exceeds(std::string_view text, size_t limit) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // The escaped character is skipped too, so the quote in \" does not end the string.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With a limit of 2, "[[" passes and the third bracket of "[[[" returns at once.
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The depth test above keeps a stray closing bracket from wrapping the unsigned count.
      --depth;
    }
  }
  return false;
}

}  // namespace pixmaron
