#pragma once
#include <nlohmann/json.hpp>

namespace pixmaron {
using json = nlohmann::json;
// Ordered objects keep the key order in which records are written, where a file or answer must
// be byte-for-byte stable.
using ordered_json = nlohmann::ordered_json;
}  // namespace pixmaron
