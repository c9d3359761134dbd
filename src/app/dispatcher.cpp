#include "app/dispatcher.hpp"

#include <cmath>
#include <map>
#include <mutex>

#include "shell/runtime.hpp"

namespace pixmaron::app {

namespace {

using T = ArgType;
constexpr auto S = CommandKind::Sync;
constexpr auto A = CommandKind::Async;

ArgSpec req(const char* k, ArgType t) { return {k, t, false, nullptr}; }
ArgSpec opt(const char* k, ArgType t) { return {k, t, true, nullptr}; }
ArgSpec rec(const char* k, const char* type) { return {k, T::Record, false, type}; }
ArgSpec opt_rec(const char* k, const char* type) { return {k, T::Record, true, type}; }

const char* kCont = "CaptureContinuation";
const char* kLegacy = "LegacyCaptureContinuation";

std::vector<CommandSpec> build_table() {
  return {
      {"check_screen_permission", S, {}, false, 1},
      {"request_screen_permission", S, {}, false, 1},
      {"check_accessibility_permission", S, {}, false, 1},
      {"request_accessibility_permission", S, {}, false, 1},
      {"open_screen_recording_settings", S, {}, false, 1},
      {"open_accessibility_settings", S, {}, false, 1},
      {"ocr_get_info", S, {}, false, 1},
      {"ocr_scan_image", S, {req("imageBase64", T::Text)}, false, 1},
      {"convert_to_webp", A, {req("imageData", T::Text), opt("quality", T::Float64)}, false, 1},
      {"get_desktop_dir", S, {}, false, 1},
      {"get_pictures_dir", S, {}, false, 1},
      {"show_window", S, {}, false, 1},
      {"hide_window", S, {}, false, 1},
      {"hide_to_tray", S, {}, false, 1},
      {"mark_main_window_ready", S, {}, false, 1},
      {"set_close_to_tray", S, {req("value", T::Bool)}, false, 1},
      {"set_start_minimized", A, {req("value", T::Bool)}, false, 1},
      {"check_settings_storage", A, {}, false, 1},
      {"write_support_trace", A, {req("event", T::Text), opt("detail", T::Text)}, false, 1},
      {"update_tray_language", S, {req("language", T::Text)}, false, 1},
      {"update_tray_shortcuts", S, {rec("shortcuts", "ShortcutMap")}, false, 1},
      {"update_shortcuts", S, {rec("config", "HotkeyConfig")}, false, 1},
      {"set_printscreen_enabled", S, {req("enabled", T::Bool)}, false, 1},
      {"global_shortcuts_support", A, {}, false, 1},
      {"save_file", A, {req("path", T::Text), req("data", T::Bytes), opt("overwrite", T::Bool)}, false, 1},
      {"save_image_pixels", A,
       {req("path", T::Text), req("pixels", T::Bytes), req("width", T::Uint32), req("height", T::Uint32),
        req("format", T::Text), opt("quality", T::Float64), opt("overwrite", T::Bool)},
       false, 1},
      {"prepare_image_pixels", A,
       {req("id", T::Text), req("pixels", T::Bytes), req("width", T::Uint32), req("height", T::Uint32),
        req("format", T::Text), opt("quality", T::Float64)},
       false, 1},
      {"save_prepared_image", A,
       {req("id", T::Text), req("path", T::Text), req("format", T::Text), opt("quality", T::Float64),
        opt("overwrite", T::Bool)},
       false, 1},
      {"acquire_capture", A, {req("requestId", T::Uuid), rec("action", "CaptureAction")}, false, 2},
      {"capture_status", S, {}, false, 2},
      {"transition_capture", S, {req("requestId", T::Uuid), rec("next", "CapturePhase")}, false, 2},
      {"cancel_capture", A, {req("requestId", T::Uuid)}, false, 2},
      {"acknowledge_legacy_consumer", A,
       {rec("continuation", kLegacy), rec("outcome", "LegacyConsumerOutcome")}, true, 2},
      {"capture_session_view", S, {req("sessionId", T::Uuid)}, true, 2},
      {"begin_finalize", S,
       {req("sessionId", T::Uuid), req("operationId", T::Uuid), rec("kind", "FinalizeKind")}, true, 2},
      {"install_finalized_png", S,
       {req("sessionId", T::Uuid), req("operationId", T::Uuid), req("png", T::Bytes)}, true, 2},
      {"recover_finalize", S, {req("sessionId", T::Uuid), req("operationId", T::Uuid)}, true, 2},
      {"cancel_quick_markup_session", A, {req("sessionId", T::Uuid)}, true, 2},
      {"complete_quick_markup_copy", A, {req("sessionId", T::Uuid), req("operationId", T::Uuid)}, true, 2},
      {"complete_quick_markup_save", A, {req("sessionId", T::Uuid), req("operationId", T::Uuid)}, true, 2},
      {"capture_fullscreen", A, {rec("continuation", kLegacy), opt("uncompressed", T::Bool)}, false, 3},
      {"capture_monitor", A,
       {rec("continuation", kLegacy), req("monitorId", T::Uint32), opt("uncompressed", T::Bool)}, false, 3},
      {"capture_region", A,
       {rec("continuation", kLegacy), req("x", T::Int32), req("y", T::Int32), req("width", T::Uint32),
        req("height", T::Uint32)},
       false, 3},
      {"capture_region_from_monitor", A,
       {rec("continuation", kLegacy), req("x", T::Int32), req("y", T::Int32), req("width", T::Uint32),
        req("height", T::Uint32), req("monitorId", T::Uint32)},
       false, 3},
      {"capture_window", A, {rec("continuation", kLegacy), req("windowId", T::Uint32)}, false, 3},
      {"native_capture_window", A, {rec("continuation", kLegacy)}, false, 3},
      {"capture_all_monitors_combined", A, {rec("continuation", kLegacy), opt("uncompressed", T::Bool)}, false, 3},
      {"get_windows", A, {}, false, 3},
      {"get_window_thumbnail", A, {req("windowId", T::Uint32), req("maxSize", T::Uint32)}, false, 3},
      {"get_monitors", S, {}, false, 3},
      {"get_monitors_with_dpi", S, {}, false, 3},
      {"get_cursor_monitor", S, {}, false, 3},
      {"is_wayland_session", S, {}, false, 3},
      {"check_wayland", S, {}, false, 3},
      {"show_overlay_window_all_monitors", A, {rec("continuation", kCont)}, false, 4},
      {"show_overlay_window_on_monitor", A, {req("monitorId", T::Uint32), rec("continuation", kCont)}, false, 4},
      {"get_overlay_capture_continuation", S, {}, true, 4},
      {"get_overlay_monitor_for_window", S, {req("windowLabel", T::Text), rec("continuation", kCont)}, true, 4},
      {"get_screenshot_data", S, {req("windowLabel", T::Text), rec("continuation", kCont)}, true, 4},
      {"take_screenshot_data", S, {req("windowLabel", T::Text), rec("continuation", kCont)}, true, 4},
      {"clear_screenshot_data", S, {req("windowLabel", T::Text), rec("continuation", kCont)}, true, 4},
      {"take_screenshot_region", A,
       {req("windowLabel", T::Text), rec("continuation", kCont), req("x", T::Int32), req("y", T::Int32),
        req("width", T::Uint32), req("height", T::Uint32)},
       true, 4},
      {"get_overlay_cover_gesture", S, {req("windowLabel", T::Text), rec("continuation", kCont)}, true, 4},
      {"promote_overlay_to_quick_markup", A,
       {req("sessionId", T::Uuid), req("windowLabel", T::Text), rec("crop", "PixelRect")}, true, 4},
      {"close_overlay_window", A, {req("windowLabel", T::Text), rec("continuation", kCont)}, true, 4},
      {"close_overlay_capture", A, {rec("continuation", kCont)}, false, 4},
      {"show_countdown_window", A, {req("seconds", T::Uint32), rec("continuation", kCont)}, false, 4},
      {"close_countdown_window", A, {rec("continuation", kCont)}, false, 4},
      {"show_pin_window", A,
       {req("imageBase64", T::Text), req("width", T::Uint32), req("height", T::Uint32)}, false, 4},
      {"get_pin_data", S, {req("label", T::Text)}, false, 4},
      {"close_pin_window", S, {req("label", T::Text)}, false, 4},
      {"close_all_pins", S, {}, false, 4},
      {"show_thumbnail_window", S, {}, false, 4},
      {"copy_image_to_clipboard", A,
       {req("base64Data", T::Text), opt("requireAcknowledgedOwner", T::Bool), opt("operationId", T::Text)},
       false, 6},
      {"copy_image_pixels_to_clipboard", A,
       {req("pixels", T::Bytes), req("width", T::Uint32), req("height", T::Uint32)}, false, 6},
      {"copy_prepared_image_to_clipboard", A, {req("id", T::Text)}, false, 6},
      {"clipboard_image_capability", S, {opt("requireAcknowledgedOwner", T::Bool)}, false, 6},
      {"stop_clipboard_operation", S, {req("operationId", T::Text)}, false, 6},
      {"read_clipboard_image", A, {}, false, 6},
      {"request_restart", A, {}, false, 6},
      {"start_gif_recording", S,
       {rec("continuation", kLegacy), opt("monitorId", T::Int32), req("x", T::Int32), req("y", T::Int32),
        req("width", T::Uint32), req("height", T::Uint32), opt("fps", T::Uint32), opt("maxSeconds", T::Uint32)},
       false, 7},
      {"stop_gif_recording", A, {rec("continuation", kLegacy)}, false, 7},
      {"cancel_gif_recording", A, {rec("continuation", kLegacy)}, false, 7},
      {"save_recorded_gif", A, {req("recordingId", T::Uuid), req("path", T::Text), opt("overwrite", T::Bool)}, false, 7},
      {"release_recorded_gif", S, {req("recordingId", T::Uuid)}, false, 7},
      {"get_recording_status", S, {}, false, 7},
      {"start_scroll_capture", S,
       {rec("continuation", kLegacy), opt("monitorId", T::Int32), req("x", T::Int32), req("y", T::Int32),
        req("width", T::Uint32), req("height", T::Uint32)},
       false, 7},
      {"stop_scroll_capture", A, {rec("continuation", kLegacy)}, false, 7},
      {"cancel_scroll_capture", A, {rec("continuation", kLegacy)}, false, 7},
      {"get_scroll_capture_status", S, {}, false, 7},
      {"cleanup_scroll_capture_result", S, {req("path", T::Text)}, false, 7},
      {"show_recording_toolbar", S,
       {req("regionX", T::Int32), req("regionY", T::Int32), req("regionWidth", T::Uint32),
        req("regionHeight", T::Uint32)},
       false, 7},
      {"close_recording_toolbar", S, {}, false, 7},
      {"show_recording_border", S,
       {req("regionX", T::Float64), req("regionY", T::Float64), req("regionWidth", T::Float64),
        req("regionHeight", T::Float64)},
       false, 7},
      {"close_recording_border", S, {}, false, 7},
      {"show_scrolling_toolbar", S,
       {req("regionX", T::Float64), req("regionY", T::Float64), req("regionWidth", T::Float64),
        req("regionHeight", T::Float64)},
       false, 7},
      {"close_scrolling_toolbar", S, {}, false, 7},
      {"upload_to_cloud", A, {req("base64Data", T::Text), req("provider", T::Text)}, false, 8},
      {"delete_cloud_upload", A, {req("deleteHash", T::Text), req("provider", T::Text)}, false, 8},
      {"add_upload_history", A, {rec("record", "UploadRecord")}, false, 8},
      {"get_upload_history", A, {}, false, 8},
      {"clear_upload_history", A, {}, false, 8},
      {"translate_text", A,
       {req("text", T::Text), req("targetLang", T::Text), opt("provider", T::Text),
        opt_rec("aiConfig", "AiProviderConfig")},
       false, 8},
      {"detect_language", A, {req("text", T::Text)}, false, 8},
      {"test_ai_connection", A, {rec("config", "AiProviderConfig")}, false, 8},
      {"show_translation_popup", S,
       {req("regionX", T::Int32), req("regionY", T::Int32), req("regionWidth", T::Uint32),
        req("regionHeight", T::Uint32), opt("loading", T::Bool)},
       false, 8},
      {"close_translation_popup", S, {}, false, 8},
      {"credential_get", A, {req("name", T::Text)}, false, 5},
      {"credential_set", A, {req("name", T::Text), req("secret", T::Text)}, false, 5},
      {"credential_delete", A, {req("name", T::Text)}, false, 5},
      {"credential_store_status", A, {}, false, 5},
  };
}

struct Registry {
  std::mutex mu;
  std::map<std::string, CommandBody, std::less<>> bodies;
  std::map<std::string, RecordReader, std::less<>> readers;
};
Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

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
      return invalid_type(v, name);
    }
    case T::Float64:
      if (!v.is_number()) return invalid_type(v, "f64");
      return std::nullopt;
    case T::Bytes: {
      if (v.is_binary()) return std::nullopt;  // a typed array's bytes, read by the bridge
      if (!v.is_array()) return invalid_type(v, "a sequence");
      for (const auto& e : v) {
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
      RecordReader reader;
      {
        std::lock_guard lk(registry().mu);
        auto it = registry().readers.find(a.record);
        if (it != registry().readers.end()) reader = it->second;
      }
      if (!reader) return std::string("no reader for ") + a.record;
      return reader(v);
    }
  }
  return std::nullopt;
}

CommandResult run_body(const CommandSpec& spec, const CommandBody& body, shell::App* app,
                       const std::string& label, json args, bool bytes_payload) {
  if (auto e = check_arguments(spec, args, bytes_payload)) return err(json(*e));
  CommandContext ctx;
  ctx.app = app;
  ctx.window_label = label;
  // Moved, not copied: a byte argument may be tens of megabytes.
  ctx.args = args.is_object() ? std::move(args) : json::object();
  try {
    return body(ctx);
  } catch (const std::exception& e) {
    return err(json(std::string("command ") + spec.name + " failed: " + e.what()));
  }
}

}  // namespace

std::vector<uint8_t> CommandContext::bytes(std::string_view key) const {
  const auto& a = args.at(key);
  if (a.is_binary()) return a.get_binary();
  std::vector<uint8_t> out;
  out.reserve(a.size());
  for (const auto& e : a) out.push_back(static_cast<uint8_t>(e.get<int>()));
  return out;
}

std::vector<uint8_t> CommandContext::take_bytes(std::string_view key) {
  auto it = args.find(key);
  if (it != args.end() && it->is_binary()) {
    std::vector<uint8_t> out = std::move(static_cast<std::vector<uint8_t>&>(it->get_binary()));
    *it = json::binary({});
    return out;
  }
  return bytes(key);
}

const std::vector<CommandSpec>& command_table() {
  static const std::vector<CommandSpec> table = build_table();
  return table;
}

const CommandSpec* find_command(std::string_view name) {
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
    if (bytes_payload)
      return fail(std::string("command ") + spec.name + " expected a value for key " + a.key +
                  " but the IPC call used a bytes payload");
    const json* v = nullptr;
    if (args.is_object()) {
      auto it = args.find(a.key);
      if (it != args.end()) v = &*it;
    }
    if (!v || (a.optional && v->is_null())) {
      if (a.optional) continue;
      return fail(std::string("command ") + spec.name + " missing required key " + a.key);
    }
    if (auto reason = check_value(a, *v)) return fail(*reason);
  }
  return std::nullopt;
}

bool attach_command(std::string_view name, CommandBody body) {
  if (!find_command(name)) return false;
  std::lock_guard lk(registry().mu);
  registry().bodies[std::string(name)] = std::move(body);
  return true;
}

bool attach_record_reader(std::string_view type_name, RecordReader reader) {
  std::lock_guard lk(registry().mu);
  registry().readers[std::string(type_name)] = std::move(reader);
  return true;
}

detail::Registrar::Registrar(std::string_view name, CommandBody body) {
  if (!attach_command(name, std::move(body)))
    std::fprintf(stderr, "internal: command %.*s is not in the command table\n",
                 static_cast<int>(name.size()), name.data());
}
detail::RecordRegistrar::RecordRegistrar(std::string_view type_name, RecordReader reader) {
  attach_record_reader(type_name, std::move(reader));
}

bool has_body(std::string_view name) {
  std::lock_guard lk(registry().mu);
  return registry().bodies.count(name) > 0;
}

static CommandBody body_of(std::string_view name) {
  std::lock_guard lk(registry().mu);
  auto it = registry().bodies.find(name);
  return it == registry().bodies.end() ? CommandBody{} : it->second;
}

bool invoke_handler(shell::Invocation& inv) {
  const CommandSpec* spec = find_command(inv.command);
  if (!spec) return false;
  CommandBody body = body_of(inv.command);
  if (!body) return false;
  auto answer = [](const std::shared_ptr<shell::Responder>& r, CommandResult res) {
    if (res.ok())
      r->resolve(std::move(res).value());
    else
      r->reject(std::move(res).error());
  };
  if (spec->kind == CommandKind::Sync) {
    answer(inv.responder, run_body(*spec, body, shell::App::current(), inv.window_label,
                                   std::move(inv.args), inv.bytes_payload));
    return true;
  }
  shell::spawn([spec, body = std::move(body), inv = std::move(inv), answer]() mutable {
    answer(inv.responder, run_body(*spec, body, shell::App::current(), inv.window_label,
                                   std::move(inv.args), inv.bytes_payload));
  });
  return true;
}

CommandResult dispatch_for_test(const std::string& name, const json& args,
                                const std::string& window_label) {
  const CommandSpec* spec = find_command(name);
  CommandBody body = body_of(name);
  if (!spec || !body) return err(json("Command " + name + " not found"));
  return run_body(*spec, body, shell::App::current(), window_label, args, false);
}

}  // namespace pixmaron::app
