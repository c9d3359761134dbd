/*
 * Writes the helper's status line, reads it back on the parent's side, and formats payload
 * identities and trace details. A line is built as one flat JSON object, sent under the lock of
 * standard output, and later split by a small strict reader into key and value pairs, from which
 * the verdict is drawn. Category names come from one table used in both directions, so the two
 * sides agree on them.
 */
#include "clipboard/helper_protocol.hpp"

#include <cstdio>
#include <map>

#include "common/json.hpp"

namespace pixmaron::clipboard {

namespace {
// Indexed by the numeric value of the category, so the order must be that of the enum: entry 2 is
// PermissionDenied. A category added there needs its name at the same place here.
constexpr const char* kCategoryNames[] = {
    "invalidOperationId", "invalidPayload", "permissionDenied", "unsupported", "spawnFailed",
    "nativeFailure",      "unexpectedEof",  "wrongOperationId", "timedOut",    "shutdown",
    "reapFailed",         "busy",           "internal",
};

// Digits only, after at most one plus sign; an empty text, a lone plus, a minus or a space gives
// nullopt.
std::optional<uint64_t> parse_u64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so v cannot wrap. With v at 1844674407370955161 a next digit 5
    // still fits, giving 18446744073709551615, while a 6 lowers the bound to 1844674407370955160
    // and is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// A reader for the one flat object of the status line: string keys, values that are strings or
// null. Anything else (other value types, nesting, malformed text) is refused, which is what the
// classification needs: such a line is never a valid answer.
class FlatObjectReader {
 public:
  explicit FlatObjectReader(std::string_view s) : s_(s) {}

  // Keys in order of appearance; a null value is stored as nullopt.
  bool read(std::vector<std::pair<std::string, std::optional<std::string>>>& out) {
    ws();
    if (!eat('{')) return false;
    ws();
    if (eat('}')) return finish();
    for (;;) {
      std::string key;
      if (!string(key)) return false;
      ws();
      if (!eat(':')) return false;
      ws();
      std::optional<std::string> value;
      if (peek() == '"') {
        std::string v;
        if (!string(v)) return false;
        value = std::move(v);
      } else if (s_.substr(i_, 4) == "null") {
        // What follows the four letters needs no check here: in nullx the x is neither a comma nor
        // a closing brace, so the line is refused below.
        i_ += 4;
      } else {
        return false;
      }
      out.emplace_back(std::move(key), std::move(value));
      ws();
      if (eat(',')) {
        ws();
        continue;
      }
      if (eat('}')) return finish();
      return false;
    }
  }

 private:
  // Only white space may follow the closing brace, which lets the line feed through but refuses a
  // second object.
  bool finish() {
    ws();
    return i_ == s_.size();
  }
  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  bool eat(char c) {
    if (peek() != c || i_ >= s_.size()) return false;
    ++i_;
    return true;
  }
  void ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
  }
  bool hex4(uint32_t& v) {
    if (i_ + 4 > s_.size()) return false;
    v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s_[i_++];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= static_cast<uint32_t>(c - 'A' + 10);
      else
        return false;
    }
    return true;
  }
  // Appends one code point as one to four bytes; 0x20AC becomes E2 82 AC. The caller has already
  // refused lone surrogates, and a pair cannot exceed 0x10FFFF, so there is no range check.
  static void utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  bool string(std::string& out) {
    if (!eat('"')) return false;
    while (i_ < s_.size()) {
      // Unsigned, since with a signed char the bytes of non-ASCII text would be negative and fail
      // the control character test below.
      unsigned char c = static_cast<unsigned char>(s_[i_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') {
        out.push_back(static_cast<char>(c));
        continue;
      }
      if (i_ >= s_.size()) return false;
      char e = s_[i_++];
      switch (e) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          uint32_t cp;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t lo;
            if (!eat('\\') || !eat('u') || !hex4(lo) || lo < 0xDC00 || lo > 0xDFFF) return false;
            // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          utf8(out, cp);
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }

  std::string_view s_;
  size_t i_ = 0;
};
}  // namespace

const char* clipboard_category_name(Category c) { return kCategoryNames[static_cast<size_t>(c)]; }

std::optional<Category> clipboard_category_from_name(std::string_view name) {
  for (size_t i = 0; i < std::size(kCategoryNames); ++i)
    if (name == kCategoryNames[i]) return static_cast<Category>(i);
  return std::nullopt;
}

// 2049:131 gives device 2049 and inode 131. Exactly one colon, with a number on each side, is
// accepted.
std::optional<PayloadIdentity> parse_payload_identity(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto dev = text.substr(0, colon), ino = text.substr(colon + 1);
  if (dev.empty() || ino.empty() || ino.find(':') != std::string_view::npos) return std::nullopt;
  auto d = parse_u64(dev), n = parse_u64(ino);
  if (!d || !n) return std::nullopt;
  return PayloadIdentity{*d, *n};
}

std::string format_payload_identity(const PayloadIdentity& id) {
  return std::to_string(id.device) + ":" + std::to_string(id.inode);
}

std::string format_helper_status(const Uuid& operation_id, std::string_view event,
                                 std::optional<Category> category) {
  ordered_json ack;
  ack["event"] = std::string(event);
  ack["operationId"] = operation_id.str();
  if (category) ack["category"] = clipboard_category_name(*category);
  return ack.dump();
}

void write_helper_status(const Uuid& operation_id, std::string_view event,
                         std::optional<Category> category) {
  std::string line = format_helper_status(operation_id, event, category);
  line.push_back('\n');
  // One lock spans write and flush, so output of other threads cannot land inside the line; the
  // unlocked calls need it held. The flush hands the line over at once, as standard output to a
  // pipe is otherwise buffered.
  flockfile(stdout);
  fwrite_unlocked(line.data(), 1, line.size(), stdout);
  fflush_unlocked(stdout);
  funlockfile(stdout);
}

// Anything malformed, unknown or repeated counts as UnexpectedEof. ready_accepted is set here but
// not cleared, so the caller must start it at false.
HelperVerdict parse_helper_message(std::string_view line, const Uuid& expected, bool& line_received,
                                   bool& ready_accepted) {
  line_received = true;
  const HelperVerdict eof{false, Category::UnexpectedEof};
  std::vector<std::pair<std::string, std::optional<std::string>>> fields;
  if (!FlatObjectReader(line).read(fields)) return eof;

  std::optional<std::string> event, operation_id;
  bool category_seen = false;
  std::optional<Category> category;  // none when absent or null
  for (auto& [key, value] : fields) {
    if (key == "event") {
      if (event || !value) return eof;
      event = *value;
    } else if (key == "operationId") {
      if (operation_id || !value) return eof;
      operation_id = *value;
    } else if (key == "category") {
      // A flag of its own, because a null category leaves the value empty and a second one would
      // go unnoticed.
      if (category_seen) return eof;
      category_seen = true;
      if (value) {
        category = clipboard_category_from_name(*value);
        if (!category) return eof;
      }
    } else {
      return eof;
    }
  }
  if (!event || !operation_id) return eof;
  // Checked before the event, so a well-formed failed line for another operation reports
  // WrongOperationId and not its own category.
  if (*operation_id != expected.str()) return {false, Category::WrongOperationId};
  // A failure must name its category and a ready line must not have one; otherwise the line is no
  // answer.
  if (*event == "failed") return category ? HelperVerdict{false, *category} : eof;
  if (*event == "ready" && !category) {
    ready_accepted = true;
    return {true, Category::UnexpectedEof};
  }
  return eof;
}

uint64_t duration_ms(std::chrono::nanoseconds d) {
  // A negative duration would turn into a huge number in the unsigned cast. 1999999 ns gives 1.
  if (d.count() < 0) return 0;
  return static_cast<uint64_t>(d.count()) / 1000000u;
}

std::string helper_trace_detail(std::string_view phase, std::chrono::nanoseconds duration,
                                const std::optional<Uuid>& operation_id,
                                std::optional<Category> category) {
  std::string d = "phase=";
  d += phase;
  d += " duration_ms=";
  d += std::to_string(duration_ms(duration));
  if (operation_id) d += " operation_id=" + operation_id->str();
  if (category) d += std::string(" category=") + clipboard_category_name(*category);
  return d;
}

}  // namespace pixmaron::clipboard
