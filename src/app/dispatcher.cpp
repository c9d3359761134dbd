/*
 * Looks up a command by name, checks its JSON arguments against the declared list and runs its
 * body. A call enters through invoke_handler, which finds the table entry and hands it to
 * run_body, either directly or inside a spawned task. The body is reached only after
 * check_arguments has accepted the arguments, so bodies can rely on the declared types. The result
 * then goes to the invocation's responder as a resolve or a reject.
 */
#include "app/dispatcher.hpp"

#include <cmath>
#include <map>

#include "shell/runtime.hpp"

namespace pixmaron::app {

namespace {

using core::CommandContext;
using core::CommandResult;
using T = ArgType;

// Returns the reason a value is refused, or nullopt when it fits. It converts nothing, and
// check_arguments puts the key and command name in front of the reason.
std::optional<std::string> check_value(const ArgSpec& a, const json& v) {
  switch (a.type) {
    case T::Text:
      if (!v.is_string()) return invalid_type(v, "a string");
      return std::nullopt;
    case T::Uuid: {
      if (!v.is_string()) return invalid_type(v, "a UUID string");
      auto s = v.get<std::string>();
      if (!Uuid::parse(s)) return uuid_parse_error(s);
      return std::nullopt;
    }
    case T::Bool:
      if (!v.is_boolean()) return invalid_type(v, "a boolean");
      return std::nullopt;
    case T::Int32:
    case T::Uint32: {
      const char* name = a.type == T::Int32 ? "i32" : "u32";
      int64_t lo = a.type == T::Int32 ? INT32_MIN : 0;
      int64_t hi = a.type == T::Int32 ? INT32_MAX : UINT32_MAX;
      // Must come before the signed test, because is_number_integer is also true for unsigned
      // values. Read as int64_t, 18446744073709551615 would become -1 and pass as an i32.
      if (v.is_number_unsigned()) {
        if (v.get<uint64_t>() > static_cast<uint64_t>(hi))
          return "invalid value: integer `" + v.dump() + "`, expected " + name;
        return std::nullopt;
      }
      if (v.is_number_integer()) {
        int64_t n = v.get<int64_t>();
        if (n < lo || n > hi) return "invalid value: integer `" + v.dump() + "`, expected " + name;
        return std::nullopt;
      }
      // Floats end here even when whole: 3.0 is refused for an i32.
      return invalid_type(v, name);
    }
    case T::Float64:
      if (!v.is_number()) return invalid_type(v, "f64");
      return std::nullopt;
    case T::Bytes: {
      if (v.is_binary()) return std::nullopt;  // a typed array's bytes, read by the bridge
      if (!v.is_array()) return invalid_type(v, "a sequence");
      for (const auto& e : v) {
        // 255 passes, 256 and -1 are reported as out of range, and 1.5 as a wrong type. An empty
        // array is accepted.
        bool ok = (e.is_number_unsigned() && e.get<uint64_t>() <= 255) ||
                  (e.is_number_integer() && e.get<int64_t>() >= 0 && e.get<int64_t>() <= 255);
        if (!ok) {
          if (e.is_number_integer() || e.is_number_unsigned())
            return "invalid value: integer `" + e.dump() + "`, expected u8";
          return invalid_type(e, "u8");
        }
      }
      return std::nullopt;
    }
    case T::Record: {
      core::RecordReader reader = core::record_reader(a.record);
      if (!reader) return std::string("no reader for ") + a.record;
      return reader(v);
    }
  }
  return std::nullopt;
}

CommandResult run_body(const CommandSpec& spec, shell::App* app, const std::string& label, json args,
                       bool bytes_payload) {
  if (auto e = check_arguments(spec, args, bytes_payload)) return err(json(*e));
  CommandContext ctx;
  ctx.app = app;
  ctx.window_label = label;
  // Moved, not copied: a byte argument may be tens of megabytes.
  ctx.args = args.is_object() ? std::move(args) : json::object();
  // A std::exception from the body becomes an error result, so the caller still gets an answer.
  try {
    return spec.body(ctx);
  } catch (const std::exception& e) {
    return err(json(std::string("command ") + spec.name + " failed: " + e.what()));
  }
}

}  // namespace

const CommandSpec* find_command(std::string_view name) {
  // Built once, on the first call. The entries point into command_table(), so that vector must not
  // change afterwards. std::less<> lets a string_view be looked up without building a string.
  static const std::map<std::string, const CommandSpec*, std::less<>> index = [] {
    std::map<std::string, const CommandSpec*, std::less<>> m;
    for (const auto& c : command_table()) m[c.name] = &c;
    return m;
  }();
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

std::optional<std::string> check_arguments(const CommandSpec& spec, const json& args,
                                           bool bytes_payload) {
  for (const auto& a : spec.args) {
    auto fail = [&](const std::string& reason) {
      return "invalid args `" + std::string(a.key) + "` for command `" + spec.name + "`: " + reason;
    };
    // Tested per declared argument, so a command without arguments still accepts a bytes payload.
    if (bytes_payload)
      return fail(std::string("command ") + spec.name + " expected a value for key " + a.key +
                  " but the IPC call used a bytes payload");
    const json* v = nullptr;
    if (args.is_object()) {
      auto it = args.find(a.key);
      if (it != args.end()) v = &*it;
    }
    // For an optional argument null counts as absent. For a required one, null goes on to
    // check_value like any other value. Keys the table does not declare are ignored.
    if (!v || (a.optional && v->is_null())) {
      if (a.optional) continue;
      return fail(std::string("command ") + spec.name + " missing required key " + a.key);
    }
    if (auto reason = check_value(a, *v)) return fail(*reason);
  }
  return std::nullopt;
}

bool has_body(std::string_view name) {
  const CommandSpec* spec = find_command(name);
  return spec && spec->body;
}

bool invoke_handler(shell::Invocation& inv) {
  const CommandSpec* spec = find_command(inv.command);
  if (!spec) return false;
  auto answer = [](const std::shared_ptr<shell::Responder>& r, CommandResult res) {
    if (res.ok())
      r->resolve(std::move(res).value());
    else
      r->reject(std::move(res).error());
  };
  if (spec->kind == CommandKind::Sync) {
    answer(inv.responder, run_body(*spec, shell::App::current(), inv.window_label,
                                   std::move(inv.args), inv.bytes_payload));
    return true;
  }
  // The task takes over the invocation, so the caller must not use inv after this. The lambda is
  // mutable because the arguments are moved out of its captured copy.
  shell::spawn([spec, inv = std::move(inv), answer]() mutable {
    answer(inv.responder, run_body(*spec, shell::App::current(), inv.window_label,
                                   std::move(inv.args), inv.bytes_payload));
  });
  return true;
}

// Takes args by const reference and copies them into run_body, so a test can reuse its JSON.
core::CommandResult dispatch_for_test(const std::string& name, const json& args,
                                      const std::string& window_label) {
  const CommandSpec* spec = find_command(name);
  if (!spec) return err(json("Command " + name + " not found"));
  return run_body(*spec, shell::App::current(), window_label, args, false);
}

}  // namespace pixmaron::app
