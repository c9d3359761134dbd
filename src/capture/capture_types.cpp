/*
 * Turns capture enums and records into JSON and text, reads some of them back from JSON and builds
 * the coordinator's error values. The enum number is the shared key: it picks a name from a table,
 * and the position of a matched name is cast back to the enum, so tables and enums must keep one
 * order. An error is filled by its named constructor; fields_of then lists the fields its code
 * uses, and both output forms print that list. Readers stop at the first problem and return its
 * reason, which the registrations at the end pass to the command table.
 */
#include "capture/capture_types.hpp"

#include <array>
#include <cstdio>

#include "core/command.hpp"

namespace pixmaron::capture {

namespace {

// Position is meaning here: "gif" stands at index 7 because CaptureAction::Gif is 7. A new action
// needs its name at its own number in both action tables and a larger array size; a size raised
// without a name still compiles and leaves an empty name at the end.
constexpr std::array<std::string_view, 10> kActionJson = {
    "screen", "region", "window", "quick", "ocr", "translate", "beautify", "gif", "scroll", "markup"};
constexpr std::array<std::string_view, 10> kActionText = {
    "Screen", "Region", "Window", "Quick", "Ocr", "Translate", "Beautify", "Gif", "Scroll", "Markup"};
// Read in both directions: json_name indexes it by phase, and read_capture_phase casts the matched
// index back to a phase. A swap of two entries would therefore still round-trip here but send
// pages the wrong phase name.
constexpr std::array<std::string_view, 7> kPhaseJson = {
    "delayed", "capturing", "selecting", "annotating", "finalizing", "pendingIndeterminate",
    "cancelled"};
constexpr std::array<std::string_view, 7> kPhaseText = {
    "Delayed", "Capturing", "Selecting", "Annotating", "Finalizing", "PendingIndeterminate",
    "Cancelled"};
// An unknown outcome name is answered with this list in this order, so the order shows in error
// text too.
constexpr std::array<std::string_view, 4> kOutcomeJson = {"delivered", "deliveryFailed",
                                                          "startupFailed", "permissionDenied"};
constexpr std::array<std::string_view, 4> kOutcomeText = {"Delivered", "DeliveryFailed",
                                                          "StartupFailed", "PermissionDenied"};
constexpr std::array<std::string_view, 2> kKindJson = {"copy", "save"};
constexpr std::array<std::string_view, 2> kKindText = {"Copy", "Save"};
// Index order is the execution order of CleanupStep, from ClearOverlayBytes (0) to RestoreFocus
// (3).
constexpr std::array<std::string_view, 4> kStepJson = {"clearOverlayBytes", "removePayload",
                                                       "stopCaptureWorker", "restoreFocus"};
constexpr std::array<std::string_view, 4> kStepText = {"ClearOverlayBytes", "RemovePayload",
                                                       "StopCaptureWorker", "RestoreFocus"};
// Error codes have no second table: text_name derives the upper camel case form from these
// entries. Each entry must therefore be non-empty and start with a lower-case ASCII letter.
constexpr std::array<std::string_view, 32> kCodeJson = {
    "staleRequest",
    "staleSession",
    "invalidTransition",
    "invalidAction",
    "invalidSourceBounds",
    "invalidCrop",
    "emptySourcePng",
    "invalidWindowLabel",
    "activeWindowImmutable",
    "conflictingWindowLabel",
    "unauthorizedWindow",
    "unauthorizedLegacyCaller",
    "sessionNotReady",
    "finalizationInProgress",
    "finalizationOperationMismatch",
    "finalizationKindMismatch",
    "finalizationNotActive",
    "finalizedPngNotReady",
    "finalizedPngAlreadyInstalled",
    "emptyFinalizedPng",
    "markupNotRepresentable",
    "legacyActionMismatch",
    "legacyTerminalNotAllowed",
    "conflictingTerminal",
    "pendingWorkerInProgress",
    "pendingWorkerMismatch",
    "cleanupNotReserved",
    "cleanupIdMismatch",
    "cleanupIncomplete",
    "cleanupStepNotRequired",
    "cleanupStepFailed",
    "internal",
};

// Looks a name up by enum number, with N deduced from the table so the bound follows its size.
template <size_t N>
std::string_view at(const std::array<std::string_view, N>& names, uint8_t i) {
  // An enum can hold a number without an enumerator after a cast; such a value prints as "?"
  // instead of reading past the table.
  return i < N ? names[i] : std::string_view("?");
}

// "expected `a` or `b`" for two names, "expected one of `a`, `b`, `c`" for more.
std::string expected_list(const std::string_view* names, size_t n) {
  // Of the lists read here only the finalize kinds have two names and take the short form,
  // "expected `copy` or `save`"; the others hold four to ten.
  std::string out = n == 2 ? "expected " : "expected one of ";
  for (size_t i = 0; i < n; ++i) {
    if (i) out += n == 2 ? " or " : ", ";
    out += "`";
    out += names[i];
    out += "`";
  }
  return out;
}

// Reads an enumeration: a string naming a variant, or an object with that name as its single
// key and null as its value.
Result<uint8_t, std::string> read_enum(const json& v, const std::string_view* names, size_t n) {
  // Both pointers refer into v and are used only within this call, so no string is copied before
  // the comparison. A null content marks the plain string form.
  const std::string* name = nullptr;
  const json* content = nullptr;
  if (v.is_string()) {
    name = v.get_ptr<const std::string*>();
  } else if (v.is_object()) {
    // An empty object fails here as well, which is what lets the next lines dereference begin().
    if (v.size() != 1) return err(std::string("invalid value: map, expected map with a single key"));
    name = &v.begin().key();
    content = &v.begin().value();
  } else {
    return err(core::invalid_type(v, "string or map"));
  }
  // The index of the match is the result, so callers must pass names in enum order. With the
  // action list, "quick" and {"quick": null} both give 3.
  for (size_t i = 0; i < n; ++i) {
    if (*name == names[i]) {
      // The name is matched before the value is judged: {"quick": 1} complains about the value,
      // while {"nope": 1} falls through to the unknown variant message.
      if (content && !content->is_null()) return err(core::invalid_type(*content, "unit variant"));
      return static_cast<uint8_t>(i);
    }
  }
  return err("unknown variant `" + *name + "`, " + expected_list(names, n));
}

// Accepts whole numbers from 0 to 4294967295. A float such as 1.0 is a type error, even though its
// value is whole.
Result<uint32_t, std::string> read_u32(const json& v) {
  // The unsigned test comes first so that a number above the int64 range never reaches
  // get<int64_t>. The second test admits non-negative numbers that are stored as signed.
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0)) {
    auto x = v.get<uint64_t>();
    if (x <= 0xffffffffULL) return static_cast<uint32_t>(x);
  }
  // Reached by integers of the wrong size, such as -1 or 4294967296; they get a range message that
  // quotes the value, not a type message.
  if (v.is_number_integer())
    return err("invalid value: " + core::describe_json_value(v) + ", expected u32");
  return err(core::invalid_type(v, "u32"));
}

// Debug-style quoting of text inside the text form of errors.
std::string quoted(const std::string& s) {
  // Works byte by byte. Bytes from 0x80 up are copied as they are, so UTF-8 text stays readable;
  // the loop variable is unsigned because a signed char would make those bytes negative and send
  // them into the control character branch.
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += "\"";
  return out;
}

// Gives the nested text of an invalidCrop error, for example "PixelRect { x: 0, y: 0, width: 10,
// height: 5 }"; the JSON form of the same field comes from to_json.
std::string rect_text(const PixelRect& r) {
  return "PixelRect { x: " + std::to_string(r.x) + ", y: " + std::to_string(r.y) +
         ", width: " + std::to_string(r.width) + ", height: " + std::to_string(r.height) + " }";
}
std::string bounds_text(const SourceBounds& b) {
  return "SourceBounds { width: " + std::to_string(b.width) + ", height: " +
         std::to_string(b.height) + " }";
}

// Shared by the general and the legacy continuation. C supplies the result type and its action
// enum, record is the type name shown in messages, and actions decides which action names are
// accepted.
template <class C, size_t N>
Result<C, std::string> read_continuation(const json& v, const char* record,
                                         const std::array<std::string_view, N>& actions) {
  const std::string expecting = std::string("struct ") + record;
  const json *rq = nullptr, *ss = nullptr, *ac = nullptr;
  if (v.is_array()) {
    // The array form is positional: request id, session id, action. It must have exactly three
    // elements, whereas unknown extra keys in the object form are ignored.
    if (v.size() != 3)
      return err("invalid length " + std::to_string(v.size()) + ", expected " + expecting +
                 " with 3 elements");
    rq = &v[0];
    ss = &v[1];
    ac = &v[2];
  } else if (v.is_object()) {
    // Returns a pointer into v, or null when the key is absent. A key whose value is null is
    // found, and then fails in the reader for that value.
    auto find = [&](const char* key) -> const json* {
      auto it = v.find(key);
      return it == v.end() ? nullptr : &*it;
    };
    rq = find("requestId");
    ss = find("sessionId");
    ac = find("action");
    // Fields are read in key order of the object; a missing one is reported after the others.
    if (!rq) return err(std::string("missing field `requestId`"));
    // All three keys are looked up before a value is parsed, so an object with a malformed
    // requestId and no sessionId reports the missing field.
    if (!ss) return err(std::string("missing field `sessionId`"));
    if (!ac) return err(std::string("missing field `action`"));
  } else {
    return err(core::invalid_type(v, expecting));
  }
  // Values are parsed in a fixed order whatever the input's key order, and the first bad one ends
  // the read. With two bad ids only the request id is reported.
  auto r = read_uuid(*rq);
  if (!r) return err(r.error());
  auto s = read_uuid(*ss);
  if (!s) return err(s.error());
  auto a = read_enum(*ac, actions.data(), actions.size());
  if (!a) return err(a.error());
  C c;
  c.request_id = *r;
  c.session_id = *s;
  // The list index becomes the enum value of whichever action type C has. This holds for the
  // legacy type because its numbers equal those of the general one.
  c.action = static_cast<decltype(c.action)>(*a);
  return c;
}

}  // namespace

std::optional<LegacyCaptureAction> to_legacy_action(CaptureAction a) {
  // Without this test the cast would turn 9 into a LegacyCaptureAction with no enumerator, since
  // the legacy numbers end at 8 (Scroll).
  if (a == CaptureAction::Markup) return std::nullopt;
  return static_cast<LegacyCaptureAction>(static_cast<uint8_t>(a));
}

std::string_view json_name(CaptureAction a) { return at(kActionJson, uint8_t(a)); }
std::string_view text_name(CaptureAction a) { return at(kActionText, uint8_t(a)); }
// Legacy actions borrow the general tables through to_action, so a legacy and a general action of
// the same number cannot print differently.
std::string_view json_name(LegacyCaptureAction a) { return json_name(to_action(a)); }
std::string_view text_name(LegacyCaptureAction a) { return text_name(to_action(a)); }
std::string_view json_name(CapturePhase p) { return at(kPhaseJson, uint8_t(p)); }
std::string_view text_name(CapturePhase p) { return at(kPhaseText, uint8_t(p)); }
std::string_view json_name(LegacyConsumerOutcome o) { return at(kOutcomeJson, uint8_t(o)); }
std::string_view text_name(LegacyConsumerOutcome o) { return at(kOutcomeText, uint8_t(o)); }
std::string_view json_name(FinalizeKind k) { return at(kKindJson, uint8_t(k)); }
std::string_view text_name(FinalizeKind k) { return at(kKindText, uint8_t(k)); }
std::string_view json_name(CleanupStep s) { return at(kStepJson, uint8_t(s)); }
std::string_view text_name(CleanupStep s) { return at(kStepText, uint8_t(s)); }
std::string_view json_name(CoordinatorErrorCode c) { return at(kCodeJson, uint8_t(c)); }
std::string_view text_name(CoordinatorErrorCode c) {
  // Built on the first call and kept for the life of the program, because the function returns a
  // view: a string made for each call would be gone before the caller reads it. Initialisation of
  // a function static is thread-safe.
  static const std::array<std::string, 32> names = [] {
    std::array<std::string, 32> out;
    for (size_t i = 0; i < 32; ++i) {
      out[i] = std::string(kCodeJson[i]);
      // Moves the first letter to upper case by its distance from 'a': 's' is 18 letters on, which
      // gives 'S', so "staleRequest" becomes "StaleRequest".
      out[i][0] = static_cast<char>(out[i][0] - 'a' + 'A');
    }
    return out;
  }();
  auto i = uint8_t(c);
  return i < 32 ? std::string_view(names[i]) : std::string_view("?");
}

// ---- error constructors ----

using E = CaptureCoordinatorError;
using C = CoordinatorErrorCode;

namespace {
// Fields not set by the caller keep the defaults of the struct. They look like real values (phase
// Delayed, action Screen), so read a field only when the code says it is used.
E make(C code) {
  E e;
  e.code = code;
  return e;
}
// With one id given, id_b is a default Uuid, and fields_of does not print it for the single-id
// codes.
E with_ids(C code, Uuid a, Uuid b = {}) {
  E e = make(code);
  e.id_a = a;
  e.id_b = b;
  return e;
}
}  // namespace

E E::stale_request(Uuid id) { return with_ids(C::StaleRequest, id); }
E E::stale_session(Uuid id) { return with_ids(C::StaleSession, id); }
E E::invalid_transition(CapturePhase from, CapturePhase next) {
  E e = make(C::InvalidTransition);
  e.phase_a = from;
  e.phase_b = next;
  return e;
}
E E::invalid_action(CaptureAction action) {
  E e = make(C::InvalidAction);
  e.action = action;
  return e;
}
E E::invalid_source_bounds(uint32_t width, uint32_t height) {
  E e = make(C::InvalidSourceBounds);
  e.width = width;
  e.height = height;
  return e;
}
E E::invalid_crop(PixelRect crop, SourceBounds bounds) {
  E e = make(C::InvalidCrop);
  e.crop = crop;
  e.bounds = bounds;
  return e;
}
E E::empty_source_png() { return make(C::EmptySourcePng); }
E E::invalid_window_label() { return make(C::InvalidWindowLabel); }
E E::active_window_immutable() { return make(C::ActiveWindowImmutable); }
// Both labels are strings, so the order matters: the lease's label goes to text_a and the source's
// to text_b, and fields_of prints them under those roles.
E E::conflicting_window_label(std::string lease_label, std::string source_label) {
  E e = make(C::ConflictingWindowLabel);
  e.text_a = std::move(lease_label);
  e.text_b = std::move(source_label);
  return e;
}
E E::unauthorized_window(std::optional<std::string> active_label, std::string caller_label) {
  E e = make(C::UnauthorizedWindow);
  e.opt_label = std::move(active_label);
  e.text_b = std::move(caller_label);
  return e;
}
// The caller's label goes to text_b, as in unauthorized_window, and text_a stays empty.
E E::unauthorized_legacy_caller(std::string caller_label) {
  E e = make(C::UnauthorizedLegacyCaller);
  e.text_b = std::move(caller_label);
  return e;
}
E E::session_not_ready(Uuid id) { return with_ids(C::SessionNotReady, id); }
E E::finalization_in_progress(Uuid id) { return with_ids(C::FinalizationInProgress, id); }
// The expected id is stored first. fields_of reads id_a as "expected" and id_b as "actual" for the
// mismatch codes on operation, worker and cleanup ids.
E E::finalization_operation_mismatch(Uuid expected, Uuid actual) {
  return with_ids(C::FinalizationOperationMismatch, expected, actual);
}
E E::finalization_kind_mismatch(FinalizeKind expected, FinalizeKind actual) {
  E e = make(C::FinalizationKindMismatch);
  e.kind_a = expected;
  e.kind_b = actual;
  return e;
}
E E::finalization_not_active(Uuid id) { return with_ids(C::FinalizationNotActive, id); }
E E::finalized_png_not_ready(Uuid id) { return with_ids(C::FinalizedPngNotReady, id); }
E E::finalized_png_already_installed(Uuid id) {
  return with_ids(C::FinalizedPngAlreadyInstalled, id);
}
E E::empty_finalized_png() { return make(C::EmptyFinalizedPng); }
E E::markup_not_representable() { return make(C::MarkupNotRepresentable); }
E E::legacy_action_mismatch(CaptureAction expected, LegacyCaptureAction actual) {
  E e = make(C::LegacyActionMismatch);
  e.action = expected;
  e.legacy_action = actual;
  return e;
}
// Reuses phase_a, which is the "from" phase of an invalid transition, for the phase in which the
// outcome was refused; phase_b is unused here.
E E::legacy_terminal_not_allowed(LegacyCaptureAction action, LegacyConsumerOutcome outcome,
                                 CapturePhase phase) {
  E e = make(C::LegacyTerminalNotAllowed);
  e.legacy_action = action;
  e.outcome = outcome;
  e.phase_a = phase;
  return e;
}
E E::conflicting_terminal() { return make(C::ConflictingTerminal); }
E E::pending_worker_in_progress(Uuid id) { return with_ids(C::PendingWorkerInProgress, id); }
E E::pending_worker_mismatch(Uuid expected, Uuid actual) {
  return with_ids(C::PendingWorkerMismatch, expected, actual);
}
E E::cleanup_not_reserved(Uuid id) { return with_ids(C::CleanupNotReserved, id); }
E E::cleanup_id_mismatch(Uuid expected, Uuid actual) {
  return with_ids(C::CleanupIdMismatch, expected, actual);
}
E E::cleanup_incomplete(Uuid session_id, Uuid cleanup_id) {
  return with_ids(C::CleanupIncomplete, session_id, cleanup_id);
}
E E::cleanup_step_not_required(CleanupStep step) {
  E e = make(C::CleanupStepNotRequired);
  e.step = step;
  return e;
}
// The step tells which clean-up action failed and the message tells why. The message shares text_a
// with internal().
E E::cleanup_step_failed(CleanupStep step, std::string message) {
  E e = make(C::CleanupStepFailed);
  e.step = step;
  e.text_a = std::move(message);
  return e;
}
E E::internal(std::string message) {
  E e = make(C::Internal);
  e.text_a = std::move(message);
  return e;
}

// ---- JSON and text forms of the error ----

namespace {

// One field of a variant: JSON key, JSON value, text field name, text value.
struct Field {
  // The keys are bare pointers, so they must be string literals or otherwise outlive the Field.
  const char* json_key;
  ordered_json value;
  const char* text_key;
  std::string text;
};

// The one place that knows which members belong to which code. The order of the returned fields is
// the order in both output forms, and a new code with data needs a case here or its data is
// silently left out.
std::vector<Field> fields_of(const E& e) {
  auto uuid = [](const char* jk, const char* tk, const Uuid& u) {
    return Field{jk, u.str(), tk, u.str()};
  };
  auto phase = [](const char* jk, const char* tk, CapturePhase p) {
    return Field{jk, std::string(json_name(p)), tk, std::string(text_name(p))};
  };
  auto kind = [](const char* jk, const char* tk, FinalizeKind k) {
    return Field{jk, std::string(json_name(k)), tk, std::string(text_name(k))};
  };
  // The JSON value keeps the raw string, since the JSON writer does its own escaping; only the
  // text form is quoted here.
  auto text = [](const char* jk, const char* tk, const std::string& s) {
    return Field{jk, s, tk, quoted(s)};
  };
  auto step = [](CleanupStep s) {
    return Field{"step", std::string(json_name(s)), "step", std::string(text_name(s))};
  };
  switch (e.code) {
    // Codes are grouped by the role of their id, not by topic: the same id_a is a request,
    // session, operation or worker id depending on the code.
    case C::StaleRequest: return {uuid("requestId", "request_id", e.id_a)};
    case C::StaleSession:
    case C::SessionNotReady:
    case C::FinalizationNotActive:
    case C::CleanupNotReserved: return {uuid("sessionId", "session_id", e.id_a)};
    case C::InvalidTransition:
      return {phase("from", "from", e.phase_a), phase("next", "next", e.phase_b)};
    case C::InvalidAction:
      return {Field{"action", std::string(json_name(e.action)), "action",
                    std::string(text_name(e.action))}};
    case C::InvalidSourceBounds:
      // Sizes stay numbers in JSON and become digits only in the text form.
      return {Field{"width", e.width, "width", std::to_string(e.width)},
              Field{"height", e.height, "height", std::to_string(e.height)}};
    case C::InvalidCrop:
      return {Field{"crop", to_json(e.crop), "crop", rect_text(e.crop)},
              Field{"sourceBounds", to_json(e.bounds), "source_bounds", bounds_text(e.bounds)}};
    case C::ConflictingWindowLabel:
      return {text("leaseWindowLabel", "lease_window_label", e.text_a),
              text("sourceWindowLabel", "source_window_label", e.text_b)};
    case C::UnauthorizedWindow:
      // The key is present even without an active window: JSON shows null and text shows None,
      // while a label "main" appears in text as Some("main").
      return {Field{"activeWindowLabel",
                    e.opt_label ? ordered_json(*e.opt_label) : ordered_json(nullptr),
                    "active_window_label",
                    e.opt_label ? "Some(" + quoted(*e.opt_label) + ")" : std::string("None")},
              text("callerWindowLabel", "caller_window_label", e.text_b)};
    case C::UnauthorizedLegacyCaller:
      return {text("callerWindowLabel", "caller_window_label", e.text_b)};
    case C::FinalizationInProgress:
    case C::FinalizedPngNotReady:
    case C::FinalizedPngAlreadyInstalled: return {uuid("operationId", "operation_id", e.id_a)};
    case C::FinalizationOperationMismatch:
    case C::PendingWorkerMismatch:
    case C::CleanupIdMismatch:
      return {uuid("expected", "expected", e.id_a), uuid("actual", "actual", e.id_b)};
    case C::FinalizationKindMismatch:
      return {kind("expected", "expected", e.kind_a), kind("actual", "actual", e.kind_b)};
    case C::LegacyActionMismatch:
      return {Field{"expected", std::string(json_name(e.action)), "expected",
                    std::string(text_name(e.action))},
              Field{"actual", std::string(json_name(e.legacy_action)), "actual",
                    std::string(text_name(e.legacy_action))}};
    case C::LegacyTerminalNotAllowed:
      // The action comes from legacy_action, not from action, which this constructor leaves at its
      // default.
      return {Field{"action", std::string(json_name(e.legacy_action)), "action",
                    std::string(text_name(e.legacy_action))},
              Field{"outcome", std::string(json_name(e.outcome)), "outcome",
                    std::string(text_name(e.outcome))},
              phase("phase", "phase", e.phase_a)};
    case C::PendingWorkerInProgress: return {uuid("workerId", "worker_id", e.id_a)};
    case C::CleanupIncomplete:
      return {uuid("sessionId", "session_id", e.id_a), uuid("cleanupId", "cleanup_id", e.id_b)};
    case C::CleanupStepNotRequired: return {step(e.step)};
    case C::CleanupStepFailed: return {step(e.step), text("message", "message", e.text_a)};
    case C::Internal: return {text("message", "message", e.text_a)};
    // Codes without data, such as emptySourcePng and conflictingTerminal, end here and print as
    // the bare code.
    default: return {};
  }
}

}  // namespace

ordered_json E::to_json() const {
  ordered_json out = ordered_json::object();
  // Written first so that the tag leads the object. No field may use the key "code", because the
  // assignment below would overwrite the tag.
  out["code"] = std::string(json_name(code));
  for (auto& f : fields_of(*this)) out[f.json_key] = f.value;
  return out;
}

// invalid_source_bounds(0, 600) becomes "InvalidSourceBounds { width: 0, height: 600 }", and
// conflicting_terminal() becomes "ConflictingTerminal" without braces.
std::string E::text() const {
  std::string out(text_name(code));
  auto fields = fields_of(*this);
  if (fields.empty()) return out;
  out += " { ";
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ", ";
    out += fields[i].text_key;
    out += ": ";
    out += fields[i].text;
  }
  out += " }";
  return out;
}

// ---- writers ----

ordered_json to_json(const PixelRect& r) {
  return ordered_json{{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}};
}
ordered_json to_json(const SourceBounds& b) {
  return ordered_json{{"width", b.width}, {"height", b.height}};
}
ordered_json to_json(const CaptureContinuation& c) {
  return ordered_json{{"requestId", c.request_id.str()},
                      {"sessionId", c.session_id.str()},
                      {"action", std::string(json_name(c.action))}};
}
// Goes through general(), so a page sees the same shape for both continuation types.
ordered_json to_json(const LegacyCaptureContinuation& c) { return to_json(c.general()); }

ordered_json to_json(const CaptureLease& l) {
  ordered_json out = ordered_json::object();
  out["requestId"] = l.request_id.str();
  out["sessionId"] = l.session_id.str();
  out["action"] = std::string(json_name(l.action));
  out["phase"] = std::string(json_name(l.phase));
  // A lease without a window still carries the key, with null, so readers need not test whether it
  // exists.
  out["activeWindowLabel"] =
      l.active_window_label ? ordered_json(*l.active_window_label) : ordered_json(nullptr);
  return out;
}

// The label should be valid UTF-8, because dump() throws on a string that is not.
std::string lease_json_text(const CaptureLease& l) { return to_json(l).dump(); }

ordered_json to_json(const AcquireCaptureResult& r) {
  using S = AcquireCaptureResult::Status;
  switch (r.status) {
    case S::Acquired:
      return ordered_json{{"status", "acquired"}, {"lease", to_json(r.lease)}};
    case S::ExistingSession:
      return ordered_json{{"status", "existingSession"}, {"lease", to_json(r.lease)}};
    case S::CaptureBusy:
    default:
      // A busy answer describes the capture that holds the coordinator without its request and
      // session ids. Sharing this branch with default also gives an unexpected status a complete
      // object.
      return ordered_json{
          {"status", "captureBusy"},
          {"action", std::string(json_name(r.lease.action))},
          {"phase", std::string(json_name(r.lease.phase))},
          {"windowLabel", r.lease.active_window_label ? ordered_json(*r.lease.active_window_label)
                                                      : ordered_json(nullptr)}};
  }
}

ordered_json to_json(const CaptureReleaseResult& r) {
  // The pending form needs both released == false and a lease. If either is absent the answer is
  // "released", which keeps the dereference below valid.
  if (r.released || !r.lease) return ordered_json{{"status", "released"}};
  return ordered_json{{"status", "pendingIndeterminate"}, {"lease", to_json(*r.lease)}};
}

ordered_json to_json(const QuickMarkupSessionView& v) {
  // The image is sent as an array of numbers, one per byte: the leading PNG bytes 0x89 0x50 become
  // [137,80]. The text is therefore several times larger than the image.
  ordered_json png = ordered_json::array();
  for (uint8_t b : v.png) png.push_back(b);
  return ordered_json{
      {"sessionId", v.session_id.str()},
      {"png", std::move(png)},
      {"sourceBounds", to_json(v.source_bounds)},
      {"crop", v.crop ? to_json(*v.crop) : ordered_json(nullptr)},
      {"activeWindowLabel",
       v.active_window_label ? ordered_json(*v.active_window_label) : ordered_json(nullptr)}};
}

// ---- readers ----

Result<Uuid, std::string> read_uuid(const json& v) {
  // A value that is not a string is a type error; a string that does not parse gets the message
  // below, which quotes it.
  if (!v.is_string()) return err(core::invalid_type(v, "a formatted UUID string"));
  auto u = Uuid::parse(v.get_ref<const std::string&>());
  if (!u)
    return err("invalid value: " + core::describe_json_value(v) +
               ", expected a formatted UUID string");
  return *u;
}

Result<CaptureContinuation, std::string> read_capture_continuation(const json& v) {
  return read_continuation<CaptureContinuation>(v, "CaptureContinuation", kActionJson);
}

Result<LegacyCaptureContinuation, std::string> read_legacy_capture_continuation(const json& v) {
  // The names before "markup", in the same order, so that an index is still the enum value
  // ("scroll" is 8). "markup" is thus refused as an unknown variant, and the message lists only
  // these nine.
  static constexpr std::array<std::string_view, 9> legacy = {
      "screen", "region", "window", "quick", "ocr", "translate", "beautify", "gif", "scroll"};
  return read_continuation<LegacyCaptureContinuation>(v, "LegacyCaptureContinuation", legacy);
}

Result<PixelRect, std::string> read_pixel_rect(const json& v) {
  // These keys are in the order of the array form and of the PixelRect members, so slot i means
  // the same in all three.
  static const char* keys[4] = {"x", "y", "width", "height"};
  const json* vals[4] = {};
  if (v.is_array()) {
    if (v.size() != 4)
      return err("invalid length " + std::to_string(v.size()) +
                 ", expected struct PixelRect with 4 elements");
    for (int i = 0; i < 4; ++i) vals[i] = &v[i];
  } else if (v.is_object()) {
    for (int i = 0; i < 4; ++i) {
      auto it = v.find(keys[i]);
      // Every key must be found before a number is read: {"x": -1} reports the missing `y`, not
      // the negative x.
      if (it == v.end()) return err(std::string("missing field `") + keys[i] + "`");
      vals[i] = &*it;
    }
  } else {
    return err(core::invalid_type(v, "struct PixelRect"));
  }
  // Only the form and range of each number are checked. A width of 0 passes, and nothing here
  // compares the rectangle with the source image.
  uint32_t out[4];
  for (int i = 0; i < 4; ++i) {
    auto r = read_u32(*vals[i]);
    if (!r) return err(r.error());
    out[i] = *r;
  }
  return PixelRect{out[0], out[1], out[2], out[3]};
}

// The cast is valid because read_enum returns an index below the table size and the table follows
// the enum; the three readers below rely on the same match.
Result<CaptureAction, std::string> read_capture_action(const json& v) {
  auto r = read_enum(v, kActionJson.data(), kActionJson.size());
  if (!r) return err(r.error());
  return static_cast<CaptureAction>(*r);
}
Result<CapturePhase, std::string> read_capture_phase(const json& v) {
  auto r = read_enum(v, kPhaseJson.data(), kPhaseJson.size());
  if (!r) return err(r.error());
  return static_cast<CapturePhase>(*r);
}
Result<FinalizeKind, std::string> read_finalize_kind(const json& v) {
  auto r = read_enum(v, kKindJson.data(), kKindJson.size());
  if (!r) return err(r.error());
  return static_cast<FinalizeKind>(*r);
}
Result<LegacyConsumerOutcome, std::string> read_legacy_consumer_outcome(const json& v) {
  auto r = read_enum(v, kOutcomeJson.data(), kOutcomeJson.size());
  if (!r) return err(r.error());
  return static_cast<LegacyConsumerOutcome>(*r);
}

// ---- record readers for the command table ----

namespace {
// Adapts a typed reader to the command table's check: no value means the argument is acceptable,
// otherwise the string is the reason. The parsed record is thrown away, so a caller that needs it
// must run the reader again.
template <class T>
core::RecordReader reason_of(Result<T, std::string> (*reader)(const json&)) {
  return [reader](const json& v) -> std::optional<std::string> {
    auto r = reader(v);
    if (r) return std::nullopt;
    return r.error();
  };
}
}  // namespace

// The table uses the same functions as direct callers, so both accept the same input and give the
// same reason text.
PIXMARON_RECORD_READER("CaptureContinuation", reason_of(&read_capture_continuation));
// Differs from the entry above in its action list: a "markup" continuation passes there and is
// refused here.
PIXMARON_RECORD_READER("LegacyCaptureContinuation", reason_of(&read_legacy_capture_continuation));
PIXMARON_RECORD_READER("PixelRect", reason_of(&read_pixel_rect));
PIXMARON_RECORD_READER("CaptureAction", reason_of(&read_capture_action));
PIXMARON_RECORD_READER("CapturePhase", reason_of(&read_capture_phase));
PIXMARON_RECORD_READER("FinalizeKind", reason_of(&read_finalize_kind));
PIXMARON_RECORD_READER("LegacyConsumerOutcome", reason_of(&read_legacy_consumer_outcome));

}  // namespace pixmaron::capture
