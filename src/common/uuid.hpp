// UUIDs as 16-byte values. Text is always written as 36 lower-case characters (8-4-4-4-12); the
// reader accepts the hyphenated form in either case, and the other standard forms (simple,
// braced, urn) where a caller asks for the lenient reader.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pixmaron {

struct Uuid {
  std::array<uint8_t, 16> bytes{};

  static Uuid v4();
  static Uuid nil() { return Uuid{}; }
  // Hyphenated 8-4-4-4-12 form only, hex digits in either case.
  static std::optional<Uuid> parse_hyphenated(std::string_view text);
  // The standard text parser: hyphenated, 32-digit simple, {braced} and urn:uuid: forms.
  static std::optional<Uuid> parse(std::string_view text);
  std::string str() const;
  bool is_nil() const;

  friend bool operator==(const Uuid& a, const Uuid& b) { return a.bytes == b.bytes; }
  friend bool operator!=(const Uuid& a, const Uuid& b) { return !(a == b); }
  friend bool operator<(const Uuid& a, const Uuid& b) { return a.bytes < b.bytes; }
};

// Description of why text is not a UUID, in the wording used by argument errors.
std::string uuid_parse_error(std::string_view text);

}  // namespace pixmaron

template <>
struct std::hash<pixmaron::Uuid> {
  size_t operator()(const pixmaron::Uuid& u) const noexcept {
    uint64_t a = 0, b = 0;
    for (int i = 0; i < 8; ++i) a = (a << 8) | u.bytes[i];
    for (int i = 8; i < 16; ++i) b = (b << 8) | u.bytes[i];
    return std::hash<uint64_t>()(a ^ (b * 0x9e3779b97f4a7c15ULL));
  }
};
