// How command bodies meet the dispatcher. The description src/app/commands.txt fixes every
// command's name, kind, arguments and the file of its body; the build makes the dispatcher's
// table from it, and the subsystem writes the body with PIXMARON_COMMAND in that file. The
// dispatcher reads and checks the arguments before the body runs, so a body reads them without
// further checks through CommandContext.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/json_args.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"

namespace pixmaron::shell {
class App;
}

namespace pixmaron::core {

struct CommandContext {
  shell::App* app = nullptr;     // null only in unit tests that run bodies directly
  std::string window_label;      // the calling window
  json args = json::object();    // the invocation's JSON object (already checked)

  bool has(std::string_view key) const {
    auto it = args.find(key);
    return it != args.end() && !it->is_null();
  }
  std::string text(std::string_view key) const { return args.at(key).get<std::string>(); }
  std::optional<std::string> opt_text(std::string_view key) const {
    return has(key) ? std::optional(text(key)) : std::nullopt;
  }
  bool boolean(std::string_view key) const { return args.at(key).get<bool>(); }
  std::optional<bool> opt_bool(std::string_view key) const {
    return has(key) ? std::optional(boolean(key)) : std::nullopt;
  }
  int32_t i32(std::string_view key) const { return args.at(key).get<int32_t>(); }
  std::optional<int32_t> opt_i32(std::string_view key) const {
    return has(key) ? std::optional(i32(key)) : std::nullopt;
  }
  uint32_t u32(std::string_view key) const { return args.at(key).get<uint32_t>(); }
  std::optional<uint32_t> opt_u32(std::string_view key) const {
    return has(key) ? std::optional(u32(key)) : std::nullopt;
  }
  double f64(std::string_view key) const { return args.at(key).get<double>(); }
  std::optional<double> opt_f64(std::string_view key) const {
    return has(key) ? std::optional(f64(key)) : std::nullopt;
  }
  Uuid uuid(std::string_view key) const { return *Uuid::parse(text(key)); }
  std::vector<uint8_t> bytes(std::string_view key) const;
  // The same bytes, moved out of the arguments where the bridge delivered them as bytes.
  std::vector<uint8_t> take_bytes(std::string_view key);
  const json& record(std::string_view key) const { return args.at(key); }
};

// A body answers with its success value (any JSON, null for nothing) or its error value (a JSON
// string for text errors, an object for structured errors). Objects keep the order in which the
// body wrote their keys all the way to the page; a value built as `json` arrives sorted.
using CommandResult = Result<ordered_json, ordered_json>;

// Reader of a named record type: returns the reason when the value does not have the record's
// form. Registered by the module that owns the type.
using RecordReader = std::function<std::optional<std::string>(const json&)>;

bool attach_record_reader(std::string_view type_name, RecordReader reader);
// The reader registered for `type_name`; an empty function when no module registered one.
RecordReader record_reader(std::string_view type_name);

// Wording of the JSON reader's type errors ("invalid type: string \"x\", expected a boolean").
using ::pixmaron::describe_json_value;
using ::pixmaron::invalid_type;

namespace detail {
struct RecordRegistrar {
  RecordRegistrar(std::string_view type_name, RecordReader reader);
};
}  // namespace detail

#define PIXMARON_CAT2(a, b) a##b
#define PIXMARON_CAT(a, b) PIXMARON_CAT2(a, b)
// Usage: PIXMARON_COMMAND(set_close_to_tray) { ... return json(nullptr); }
// The body receives `CommandContext& ctx`. Its symbol has C linkage so that the generated table
// names it from its own namespace, whatever namespace the body is written in: a row without a
// body fails the link ("undefined reference to `pixmaron_command_<name>'"), two bodies of one
// command fail it too.
#define PIXMARON_COMMAND(name)                                                    \
  extern "C" ::pixmaron::core::CommandResult PIXMARON_CAT(pixmaron_command_, name)( \
      [[maybe_unused]] ::pixmaron::core::CommandContext & ctx)

#define PIXMARON_RECORD_READER(type_name, fn)                                              \
  static ::pixmaron::core::detail::RecordRegistrar PIXMARON_CAT(rec_registrar_, __LINE__)( \
      type_name, fn)

}  // namespace pixmaron::core
