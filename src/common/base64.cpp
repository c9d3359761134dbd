/*
 * Turns bytes into padded base64 and back, and words the reason when a text is refused. Encoding
 * appends to the caller's string, three input bytes at a time, through a pair table built on first
 * use. Decoding uses a reverse table derived from the same alphabet string and gives up at the
 * first fault without saying which. describe_base64_fault scans the text again on its own, so its
 * rules must stay in step with the decoder's.
 */
#include "common/base64.hpp"

#include <cstring>

namespace pixmaron {

static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

namespace {

// Every 12-bit value as its two output characters, so that three input bytes take two lookups.
struct PairTable {
  // The upper six bits pick the first character and the lower six the second: 0x4d6 splits into 19
  // and 22, giving "TW".
  char pairs[4096][2];
  PairTable() {
    for (int i = 0; i < 4096; ++i) {
      pairs[i][0] = kAlphabet[i >> 6];
      pairs[i][1] = kAlphabet[i & 63];
    }
  }
};
const PairTable& pair_table() {
  static const PairTable t;
  return t;
}

}  // namespace

void base64_append(std::string& out, const uint8_t* data, size_t len) {
  const auto& t = pair_table().pairs;
  // The old length is kept as an offset because resize may move the buffer. Four input bytes add
  // (4 + 2) / 3 * 4 = 8 characters.
  const size_t at = out.size();
  out.resize(at + (len + 2) / 3 * 4);
  char* o = out.data() + at;
  size_t i = 0;
  for (; i + 3 <= len; i += 3, o += 4) {
    const uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
    std::memcpy(o, t[v >> 12], 2);
    std::memcpy(o + 2, t[v & 0xfff], 2);
  }
  if (i < len) {
    uint32_t v = uint32_t(data[i]) << 16;
    if (i + 1 < len) v |= uint32_t(data[i + 1]) << 8;
    o[0] = kAlphabet[(v >> 18) & 63];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = i + 1 < len ? kAlphabet[(v >> 6) & 63] : '=';
    o[3] = '=';
  }
}

std::string base64_encode(const uint8_t* data, size_t len) {
  std::string out;
  base64_append(out, data, len);
  return out;
}

std::optional<size_t> base64_decode_into(std::string_view s, uint8_t* out) {
  static int8_t table[256];
  static bool init = [] {
    // -1 marks bytes outside the alphabet, '=' included, so padding before the last group fails
    // like any bad symbol.
    for (auto& t : table) t = -1;
    for (int i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
    return true;
  }();
  (void)init;
  if (s.size() % 4 != 0) return std::nullopt;
  size_t o = 0;
  const auto* in = reinterpret_cast<const uint8_t*>(s.data());
  // Every group but the last has no padding: four table lookups, one check, three bytes.
  const size_t body = s.empty() ? 0 : s.size() - 4;
  for (size_t i = 0; i < body; i += 4, o += 3) {
    const int a = table[in[i]], b = table[in[i + 1]], c = table[in[i + 2]], d = table[in[i + 3]];
    // -1 has its sign bit set and OR keeps it, so one test covers all four lookups.
    if ((a | b | c | d) < 0) return std::nullopt;
    const uint32_t v = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6) | uint32_t(d);
    out[o] = uint8_t(v >> 16);
    out[o + 1] = uint8_t(v >> 8);
    out[o + 2] = uint8_t(v);
  }
  for (size_t i = body; i < s.size(); i += 4) {
    int pad = 0;
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s[i + k];
      if (c == '=') {
        // Padding only at the end of the last group.
        if (k < 2) return std::nullopt;
        ++pad;
        v <<= 6;
        continue;
      }
      if (pad) return std::nullopt;
      int8_t d = table[static_cast<uint8_t>(c)];
      if (d < 0) return std::nullopt;
      v = (v << 6) | static_cast<uint32_t>(d);
    }
    out[o++] = static_cast<uint8_t>(v >> 16);
    if (pad < 2) out[o++] = static_cast<uint8_t>(v >> 8);
    if (pad < 1) out[o++] = static_cast<uint8_t>(v);
    // Non-canonical trailing bits are refused.
    if (pad == 1 && (v & 0xff) != 0) return std::nullopt;
    // Two symbols carry 12 bits but only 8 are output: "QQ==" gives 0x410000 and passes, "QR=="
    // gives 0x411000 and fails. The byte is already in `out` by then.
    if (pad == 2 && (v & 0xffff) != 0) return std::nullopt;
  }
  return o;
}

std::optional<std::vector<uint8_t>> base64_decode(std::string_view s) {
  if (s.size() % 4 != 0) return std::nullopt;
  std::vector<uint8_t> out(s.size() / 4 * 3);
  auto n = base64_decode_into(s, out.data());
  if (!n) return std::nullopt;
  out.resize(*n);
  return out;
}

std::string describe_base64_fault(std::string_view text) {
  size_t padding_at = text.find('=');
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool in_alphabet = std::string_view(kAlphabet).find(c) != std::string_view::npos;
    if (c == '=' || in_alphabet) {
      // A symbol after padding is blamed on the first '=' (byte 61): "QQ=Q" reports offset 2.
      if (in_alphabet && padding_at < i) {
        return "Invalid symbol 61, offset " + std::to_string(padding_at) + ".";
      }
      continue;
    }
    return "Invalid symbol " + std::to_string(static_cast<unsigned char>(c)) + ", offset " +
           std::to_string(i) + ".";
  }
  if (text.size() % 4 == 1) return "Invalid input length.";
  if (text.size() % 4 != 0 ||
      (padding_at != std::string_view::npos && text.size() - padding_at > 2)) {
    return "Invalid padding.";
  }
  // Reached by elimination, so the text must be one the decoder refused. What remains is non-zero
  // spare bits in the last symbol: "QR==" reports symbol 82, offset 1.
  size_t last = padding_at == std::string_view::npos ? text.size() - 1 : padding_at - 1;
  return "Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[last])) +
         ", offset " + std::to_string(last) + ".";
}

}  // namespace pixmaron
