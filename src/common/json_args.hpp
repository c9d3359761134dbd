// Wording of argument type errors shared by the command dispatcher and the shell's own
// operations, and the nesting check that every bridge message passes before it is parsed.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace pixmaron {

// "string \"x\"", "integer `5`", "floating point `1.0`", "sequence", "map", ...
std::string describe_json_value(const json& v);
// "invalid type: <described value>, expected <expected>"
std::string invalid_type(const json& v, std::string_view expected);

// True when the JSON text nests arrays and objects deeper than `limit` levels. Brackets inside
// strings do not count; the text need not be valid JSON.
bool json_nesting_exceeds(std::string_view text, size_t limit);

}  // namespace pixmaron
