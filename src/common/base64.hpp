// RFC 4648 base64 with padding (standard alphabet).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pixmaron {
std::string base64_encode(const uint8_t* data, size_t len);
// Appends the encoding of `data` to `out` (a prefix such as a data URL's stays in place).
void base64_append(std::string& out, const uint8_t* data, size_t len);
inline std::string base64_encode(const std::vector<uint8_t>& d) { return base64_encode(d.data(), d.size()); }
inline std::string base64_encode(std::string_view d) {
  return base64_encode(reinterpret_cast<const uint8_t*>(d.data()), d.size());
}
// Strict decoding: standard alphabet, padding required, no whitespace. None on any fault.
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text);
// The same into `out`, which has room for text.size() / 4 * 3 bytes; the number written.
std::optional<size_t> base64_decode_into(std::string_view text, uint8_t* out);
// The decoder's description of why a text is not canonical padded base64.
std::string describe_base64_fault(std::string_view text);
}  // namespace pixmaron
