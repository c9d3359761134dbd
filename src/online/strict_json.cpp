/*
 * Text is read in one pass by a recursive-descent parser that builds a JNode tree and stops at the
 * first error. Its parse methods return false once error_ holds the message with its position, and
 * the outermost call turns that into the result's error. Values that are already parsed take
 * another way into the same tree, without positions, so the message helpers and the integer reader
 * serve both sources. The UTF-8 helpers at the end share one sequence decoder; the parser itself
 * copies string bytes without checking their encoding.
 */
#include "online/strict_json.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace pixmaron::online {

namespace {

// The root is at depth 0 and a container at depth 128 is refused, so 128 nested arrays or objects
// parse and the 129th fails. This bounds the recursion, and with it the stack that hostile or
// broken input can use.
constexpr int kMaxDepth = 128;

// One instance parses one text. It holds a view, so the text must outlive it. The parse methods
// expect leading white space to be skipped already, and they leave the cursor just behind the
// value they read.
class Parser {
 public:
  explicit Parser(std::string_view t) : t_(t) {}

  // One character is consumed before the trailing-characters error so that the position names the
  // first surplus character: "1 x" fails at column 3.
  Result<JNode, std::string> run() {
    skip_ws();
    JNode root;
    if (!parse_value(root, 0)) return err(error_);
    skip_ws();
    if (i_ < t_.size()) {
      advance();
      return fail_here("trailing characters");
    }
    return root;
  }

 private:
  std::string_view t_;
  size_t i_ = 0;
  // Column 0 means that nothing on this line has been consumed yet. Columns count bytes, so a
  // two-byte UTF-8 character advances them by 2.
  JPos pos_{1, 0};  // position of the last consumed character
  std::string error_;

  bool eof() const { return i_ >= t_.size(); }
  char peek() const { return t_[i_]; }
  // Consumption goes through here to keep i_ and pos_ in step. It does not check for the end of
  // the text, so callers test eof() first.
  char advance() {
    char c = t_[i_++];
    if (c == '\n') {
      pos_.line++;
      pos_.column = 0;
    } else {
      pos_.column++;
    }
    return c;
  }
  // The position is that of the last consumed character. Callers therefore consume an offending
  // character before failing, whereas errors at the end of the text point at the last character
  // there is.
  Err<std::string> fail_here(const std::string& msg) {
    error_ =
        msg + " at line " + std::to_string(pos_.line) + " column " + std::to_string(pos_.column);
    return err(error_);
  }
  bool fail(const std::string& msg) {
    (void)fail_here(msg);
    return false;
  }
  void skip_ws() {
    while (!eof()) {
      char c = peek();
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
        advance();
      else
        break;
    }
  }

  // The first byte alone selects the kind of value, and it is left unconsumed for the method
  // chosen. White space is not skipped here.
  bool parse_value(JNode& out, int depth) {
    if (eof()) return fail("EOF while parsing a value");
    char c = peek();
    switch (c) {
      case 'n':
        return parse_literal("null", out, JNode::Kind::Null, false);
      case 't':
        return parse_literal("true", out, JNode::Kind::Bool, true);
      case 'f':
        return parse_literal("false", out, JNode::Kind::Bool, false);
      case '"':
        out.kind = JNode::Kind::String;
        if (!parse_string(out.text)) return false;
        out.end = pos_;
        return true;
      case '[':
        return parse_array(out, depth);
      case '{':
        return parse_object(out, depth);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return parse_number(out);
        advance();
        return fail("expected value");
    }
  }

  // Matching byte by byte puts the error on the first wrong letter: "nulx" fails at column 4. What
  // follows a complete word is the caller's concern, so "nullx" fails as trailing characters.
  bool parse_literal(std::string_view word, JNode& out, JNode::Kind kind, bool b) {
    for (char w : word) {
      if (eof()) return fail("EOF while parsing a value");
      if (advance() != w) return fail("expected ident");
    }
    out.kind = kind;
    out.boolean = b;
    out.end = pos_;
    return true;
  }

  // Follows the JSON grammar by hand, because strtod alone would also accept forms such as "1." or
  // hexadecimal. After a leading 0 no more digits are taken: in "01" the number ends at 0 and the
  // caller then trips over the 1.
  bool parse_number(JNode& out) {
    size_t start = i_;
    bool is_float = false;
    if (peek() == '-') advance();
    if (eof()) return fail("EOF while parsing a value");
    if (peek() == '0') {
      advance();
    } else if (peek() >= '1' && peek() <= '9') {
      while (!eof() && peek() >= '0' && peek() <= '9') advance();
    } else {
      advance();
      return fail("invalid number");
    }
    if (!eof() && peek() == '.') {
      is_float = true;
      advance();
      if (eof() || !(peek() >= '0' && peek() <= '9')) {
        if (!eof()) advance();
        return fail("invalid number");
      }
      while (!eof() && peek() >= '0' && peek() <= '9') advance();
    }
    if (!eof() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      advance();
      if (!eof() && (peek() == '+' || peek() == '-')) advance();
      if (eof() || !(peek() >= '0' && peek() <= '9')) {
        if (!eof()) advance();
        return fail("invalid number");
      }
      while (!eof() && peek() >= '0' && peek() <= '9') advance();
    }
    // The spelling is kept beside the double because a double cannot hold every 64-bit integer
    // exactly; read_u64 works from this text.
    out.text = std::string(t_.substr(start, i_ - start));
    out.number = std::strtod(out.text.c_str(), nullptr);
    out.kind = JNode::Kind::Integer;
    if (is_float) {
      out.kind = JNode::Kind::Float;
    } else {
      // Integers beyond the 64-bit ranges are read as floating point numbers.
      bool neg = out.text[0] == '-';
      // The conversions serve as range tests and their values are discarded. 18446744073709551615
      // stays an integer, while 18446744073709551616 becomes a Float, as does a negative number
      // below -9223372036854775808.
      if (neg) {
        int64_t v;
        auto r = std::from_chars(out.text.data(), out.text.data() + out.text.size(), v);
        if (r.ec != std::errc()) out.kind = JNode::Kind::Float;
      } else {
        uint64_t v;
        auto r = std::from_chars(out.text.data(), out.text.data() + out.text.size(), v);
        if (r.ec != std::errc()) out.kind = JNode::Kind::Float;
      }
    }
    out.end = pos_;
    return true;
  }

  // Expects a code point up to 0x10FFFF that is not a surrogate, which parse_string ensures by
  // joining pairs first. For example, 0x20AC takes the three-byte branch and gives E2 82 AC.
  static void put_utf8(std::string& s, uint32_t cp) {
    if (cp < 0x80) {
      s += char(cp);
    } else if (cp < 0x800) {
      s += char(0xC0 | (cp >> 6));
      s += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      s += char(0xE0 | (cp >> 12));
      s += char(0x80 | ((cp >> 6) & 0x3F));
      s += char(0x80 | (cp & 0x3F));
    } else {
      s += char(0xF0 | (cp >> 18));
      s += char(0x80 | ((cp >> 12) & 0x3F));
      s += char(0x80 | ((cp >> 6) & 0x3F));
      s += char(0x80 | (cp & 0x3F));
    }
  }

  // Reads exactly four digits in either case, high digit first, so "20aC" gives 0x20AC. Surrogates
  // are left to the caller.
  bool read_hex4(uint32_t& v) {
    v = 0;
    for (int k = 0; k < 4; k++) {
      if (eof()) return fail("EOF while parsing a string");
      char c = advance();
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= uint32_t(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= uint32_t(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= uint32_t(c - 'A' + 10);
      else
        return fail("invalid escape");
    }
    return true;
  }

  // The cursor must be on the opening quote. Used for object keys as well as values; on failure
  // the output holds the part decoded so far.
  bool parse_string(std::string& out) {
    advance();  // opening quote
    out.clear();
    while (true) {
      if (eof()) return fail("EOF while parsing a string");
      char c = advance();
      if (c == '"') return true;
      // The cast matters where char is signed: bytes of 0x80 and above would be negative there and
      // be refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20)
        return fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (eof()) return fail("EOF while parsing a string");
      char e = advance();
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          uint32_t cp;
          if (!read_hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            // Looks ahead without consuming, so the error stays on the last hex digit of the first
            // half.
            if (i_ + 1 >= t_.size() || t_[i_] != '\\' || t_[i_ + 1] != 'u') {
              return fail("unexpected end of hex escape");
            }
            advance();
            advance();
            uint32_t lo;
            if (!read_hex4(lo)) return false;
            if (lo < 0xDC00 || lo > 0xDFFF) return fail("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          put_utf8(out, cp);
          break;
        }
        default:
          return fail("invalid escape");
      }
    }
  }

  // An item is parsed into a local node and moved in once it is complete.
  bool parse_array(JNode& out, int depth) {
    if (depth >= kMaxDepth) {
      advance();
      return fail("recursion limit exceeded");
    }
    advance();
    out.kind = JNode::Kind::Array;
    skip_ws();
    if (eof()) return fail("EOF while parsing a list");
    if (peek() == ']') {
      advance();
      out.end = pos_;
      return true;
    }
    while (true) {
      JNode item;
      if (!parse_value(item, depth + 1)) return false;
      out.items.push_back(std::move(item));
      skip_ws();
      if (eof()) return fail("EOF while parsing a list");
      char c = advance();
      if (c == ']') break;
      if (c != ',') return fail("expected `,` or `]`");
      skip_ws();
      // A closing bracket after a comma is caught here to get its own message; parse_value would
      // report it as "expected value". "[1,]" fails as a trailing comma at column 4.
      if (!eof() && peek() == ']') {
        advance();
        return fail("trailing comma");
      }
    }
    out.end = pos_;
    return true;
  }

  // The loop starts at a key with white space already skipped, both after the brace and after a
  // comma. Members are appended without looking for an equal key.
  bool parse_object(JNode& out, int depth) {
    if (depth >= kMaxDepth) {
      advance();
      return fail("recursion limit exceeded");
    }
    advance();
    out.kind = JNode::Kind::Object;
    skip_ws();
    if (eof()) return fail("EOF while parsing an object");
    if (peek() == '}') {
      advance();
      out.end = pos_;
      return true;
    }
    while (true) {
      if (eof()) return fail("EOF while parsing an object");
      if (peek() != '"') {
        advance();
        return fail("key must be a string");
      }
      std::string key;
      if (!parse_string(key)) return false;
      skip_ws();
      if (eof()) return fail("EOF while parsing an object");
      if (advance() != ':') return fail("expected `:`");
      skip_ws();
      JNode value;
      if (!parse_value(value, depth + 1)) return false;
      out.members.emplace_back(std::move(key), std::move(value));
      skip_ws();
      if (eof()) return fail("EOF while parsing an object");
      char c = advance();
      if (c == '}') break;
      if (c != ',') return fail("expected `,` or `}`");
      skip_ws();
      if (!eof() && peek() == '}') {
        advance();
        return fail("trailing comma");
      }
    }
    out.end = pos_;
    return true;
  }
};

// Gives the shortest text that reads back as the same double, with ".0" added when nothing else
// marks it as floating point: 5 becomes "5.0", while 1e+100 already has its exponent.
std::string format_float(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, r.ptr);
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

// Decodes one UTF-8 sequence at s[i]; returns its length, 0 when invalid.
size_t utf8_seq(std::string_view s, size_t i, uint32_t& cp) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  size_t len;
  uint32_t min;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
    min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
    min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid; this test also keeps the loop below
  // within bounds.
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; k++) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // The minimum refuses overlong forms: E0 80 80 decodes to 0, below 0x800. The other tests refuse
  // surrogates and values past the Unicode range. cp has been written by then, so callers must
  // look at the length first.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// Length of the longest prefix of an invalid sequence that a decoder replaces by one U+FFFD.
size_t invalid_prefix(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t len = 0;
  // The second byte has a narrower range after four lead bytes, which rules out overlong forms,
  // surrogates and values above 0x10FFFF as soon as it is read. ED A0 80 thus breaks off after ED,
  // and its three bytes are replaced one by one.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  // The result is at least 1, which guarantees progress in utf8_lossy. E2 82 41 gives 2: one
  // replacement stands for E2 82, and the 41 is decoded afresh as "A".
  size_t k = 1;
  for (; k < len && i + k < s.size(); k++) {
    unsigned char x = b(i + k);
    if (k == 1 ? (x < lo || x > hi) : ((x & 0xC0) != 0x80)) break;
  }
  return k;
}

// U+200B and U+FEFF are not in the set, so trimming keeps them.
bool is_white_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

}  // namespace

Result<JNode, std::string> parse_strict_json(std::string_view text) { return Parser(text).run(); }

// Number texts are produced here because the tree expects one beside the double. The end position
// stays unset throughout, and with_position then leaves messages as they are.
JNode from_json(const json& v) {
  JNode n;
  switch (v.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
      n.kind = JNode::Kind::Null;
      break;
    case json::value_t::boolean:
      n.kind = JNode::Kind::Bool;
      n.boolean = v.get<bool>();
      break;
    case json::value_t::number_integer:
      n.kind = JNode::Kind::Integer;
      n.text = std::to_string(v.get<int64_t>());
      n.number = double(v.get<int64_t>());
      break;
    case json::value_t::number_unsigned:
      n.kind = JNode::Kind::Integer;
      n.text = std::to_string(v.get<uint64_t>());
      n.number = double(v.get<uint64_t>());
      break;
    case json::value_t::number_float:
      n.kind = JNode::Kind::Float;
      n.number = v.get<double>();
      n.text = format_float(n.number);
      break;
    case json::value_t::string:
      n.kind = JNode::Kind::String;
      n.text = v.get<std::string>();
      break;
    case json::value_t::array:
      n.kind = JNode::Kind::Array;
      for (const auto& e : v) n.items.push_back(from_json(e));
      break;
    case json::value_t::object:
      n.kind = JNode::Kind::Object;
      for (auto it = v.begin(); it != v.end(); ++it)
        n.members.emplace_back(it.key(), from_json(*it));
      break;
    case json::value_t::binary:
      n.kind = JNode::Kind::Array;
      break;
  }
  return n;
}

std::string describe_node(const JNode& n) {
  switch (n.kind) {
    case JNode::Kind::Null:
      return "null";
    case JNode::Kind::Bool:
      return n.boolean ? "boolean `true`" : "boolean `false`";
    case JNode::Kind::Integer:
      return "integer `" + n.text + "`";
    case JNode::Kind::Float:
      return "floating point `" + format_float(n.number) + "`";
    case JNode::Kind::String:
      // The replace handler matters: by default dump throws on invalid UTF-8, which a parsed
      // string may contain.
      return "string " + json(n.text).dump(-1, ' ', false, json::error_handler_t::replace);
    case JNode::Kind::Array:
      return "sequence";
    case JNode::Kind::Object:
      return "map";
  }
  return "value";
}

std::string invalid_type_message(const JNode& n, std::string_view expected) {
  return "invalid type: " + describe_node(n) + ", expected " + std::string(expected);
}

std::string with_position(std::string message, const JNode& n) {
  if (n.end) {
    message +=
        " at line " + std::to_string(n.end->line) + " column " + std::to_string(n.end->column);
  }
  return message;
}

Result<uint64_t, std::string> read_u64(const JNode& n) {
  if (n.kind == JNode::Kind::Integer) {
    if (!n.text.empty() && n.text[0] == '-') {
      return err("invalid value: integer `" + n.text + "`, expected u64");
    }
    uint64_t v = 0;
    // The conversion result needs no check: both ways of building an Integer node keep it within
    // 64 bits, and negative text has been refused above. Larger numbers are Float nodes and get
    // the type error below.
    std::from_chars(n.text.data(), n.text.data() + n.text.size(), v);
    return v;
  }
  return err(invalid_type_message(n, "u64"));
}

// Trims whole code points from both ends and stops at an invalid byte, which is kept. Text made up
// of white space alone gives an empty string.
std::string trim_unicode_whitespace(std::string_view s) {
  size_t begin = 0, end = s.size();
  while (begin < end) {
    uint32_t cp;
    size_t len = utf8_seq(s, begin, cp);
    if (len == 0 || !is_white_space(cp)) break;
    begin += len;
  }
  while (end > begin) {
    // Step back to the start of the last sequence.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 &&
           end - start < 4)
      start--;
    uint32_t cp;
    size_t len = utf8_seq(s, start, cp);
    // The decoded sequence must end exactly at the end of the text. With a space followed by a
    // stray 0x80, the step back lands on the space, whose length of 1 does not reach the end, so
    // nothing is cut.
    if (len == 0 || start + len != end || !is_white_space(cp)) break;
    end = start;
  }
  return std::string(s.substr(begin, end - begin));
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  // This is a starting size, not a limit: one bad byte grows into the three bytes of U+FFFD.
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    uint32_t cp;
    size_t len = utf8_seq(bytes, i, cp);
    if (len) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      i += invalid_prefix(bytes, i);
    }
  }
  return out;
}

bool valid_utf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    uint32_t cp;
    size_t len = utf8_seq(bytes, i, cp);
    if (!len) return false;
    i += len;
  }
  return true;
}

}  // namespace pixmaron::online
