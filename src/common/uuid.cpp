/*
 * Makes random UUIDs and converts them to and from text. The two parsers pick the form by length
 * alone, strip any wrapper and leave the checking of digits and hyphens to parse_digits().
 * uuid_parse_error() looks at the text afresh, so it is meant for text that a parser has already
 * refused.
 */
#include "common/uuid.hpp"

#include <random>

#include "common/random.hpp"

namespace pixmaron {

namespace {
int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hyphens are expected before bytes 4, 6, 8 and 10, which are text positions 8, 13, 18 and 23.
std::optional<Uuid> parse_digits(std::string_view s, bool hyphens) {
  Uuid u;
  size_t pos = 0;
  for (int i = 0; i < 16; ++i) {
    if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) {
      if (pos >= s.size() || s[pos] != '-') return std::nullopt;
      ++pos;
    }
    if (pos + 2 > s.size()) return std::nullopt;
    int h = hexval(s[pos]), l = hexval(s[pos + 1]);
    if (h < 0 || l < 0) return std::nullopt;
    u.bytes[i] = static_cast<uint8_t>(h * 16 + l);
    pos += 2;
  }
  // Text left over after the sixteenth byte is refused.
  if (pos != s.size()) return std::nullopt;
  return u;
}
}  // namespace

Uuid Uuid::v4() {
  Uuid u;
  fill_random(u.bytes.data(), u.bytes.size());
  // The high half of byte 6 carries the version, so 0xab becomes 0x4b.
  u.bytes[6] = static_cast<uint8_t>((u.bytes[6] & 0x0f) | 0x40);
  // The top two bits of byte 8 carry the variant: 0xff becomes 0xbf.
  u.bytes[8] = static_cast<uint8_t>((u.bytes[8] & 0x3f) | 0x80);
  return u;
}

std::optional<Uuid> Uuid::parse_hyphenated(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  return parse_digits(text, true);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() == 36) return parse_digits(text, true);
  if (text.size() == 32) return parse_digits(text, false);
  if (text.size() == 38 && text.front() == '{' && text.back() == '}')
    return parse_digits(text.substr(1, 36), true);
  // The prefix takes 9 of the 45 characters and is matched in lower case only.
  if (text.size() == 45 && text.substr(0, 9) == "urn:uuid:") return parse_digits(text.substr(9), true);
  return std::nullopt;
}

std::string Uuid::str() const {
  static const char* hex = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(hex[bytes[i] >> 4]);
    s.push_back(hex[bytes[i] & 15]);
  }
  return s;
}

bool Uuid::is_nil() const {
  for (auto b : bytes)
    if (b) return false;
  return true;
}

std::string uuid_parse_error(std::string_view text) {
  if (text.empty()) return "UUID parsing failed: invalid length: expected length 32 for simple format, found 0";
  size_t n = text.size();
  // These are the lengths parse() takes, so a refusal at one of them is about content.
  if (n != 32 && n != 36 && n != 38 && n != 45)
    return "UUID parsing failed: invalid length: expected length 32 for simple format, found " +
           std::to_string(n);
  return "UUID parsing failed: invalid character or group in `" + std::string(text) + "`";
}

}  // namespace pixmaron
