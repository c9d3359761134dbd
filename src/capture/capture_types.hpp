// The vocabulary of capture sessions: actions, phases, outcomes, continuations, pixel rectangles,
// lease snapshots, acquisition and release results, and the coordinator's structured error, with
// their JSON forms (sent to pages) and text forms (trace details and plain error messages).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"

namespace pixmaron::capture {

// ---- enumerations (stored as one byte; JSON names lower camel case, text names upper) ----

enum class CaptureAction : uint8_t {
  // These numbers are indexes into the name tables of capture_types.cpp and are what the cast from
  // a parsed name yields. Renumbering or inserting an action means changing the tables and
  // LegacyCaptureAction together with it.
  Screen = 0,
  Region = 1,
  Window = 2,
  Quick = 3,
  Ocr = 4,
  Translate = 5,
  Beautify = 6,
  Gif = 7,
  Scroll = 8,
  Markup = 9,
};

// The same list without Markup, numbered alike; converts to CaptureAction by its number.
enum class LegacyCaptureAction : uint8_t {
  // Must equal the CaptureAction number of the same name, since conversions are plain casts in
  // both directions. Markup being last there is what keeps this list free of gaps.
  Screen = 0,
  Region = 1,
  Window = 2,
  Quick = 3,
  Ocr = 4,
  Translate = 5,
  Beautify = 6,
  Gif = 7,
  Scroll = 8,
};

// PendingIndeterminate is also the status name a release result reports when the lease is
// retained. The numbers index the phase tables, so an eighth phase needs an eighth name in each.
enum class CapturePhase : uint8_t {
  Delayed = 0,
  Capturing = 1,
  Selecting = 2,
  Annotating = 3,
  Finalizing = 4,
  PendingIndeterminate = 5,
  Cancelled = 6,
};

// Numbered like its name tables; the reader casts the position of the matched name to this type.
enum class LegacyConsumerOutcome : uint8_t {
  Delivered = 0,
  DeliveryFailed = 1,
  StartupFailed = 2,
  PermissionDenied = 3,
};

enum class FinalizeKind : uint8_t { Copy = 0, Save = 1 };

// Clean-up steps in their order of execution.
enum class CleanupStep : uint8_t {
  ClearOverlayBytes = 0,
  RemovePayload = 1,
  StopCaptureWorker = 2,
  RestoreFocus = 3,
};

// Valid for every legacy enumerator, so it needs no optional result, unlike to_legacy_action.
inline constexpr CaptureAction to_action(LegacyCaptureAction a) {
  return static_cast<CaptureAction>(static_cast<uint8_t>(a));
}
// Compares by number, so Gif equals Gif as 7 equals 7, and Markup (9) equals no legacy enumerator.
// The language also derives the reversed order and != from it.
inline constexpr bool operator==(CaptureAction a, LegacyCaptureAction b) {
  return static_cast<uint8_t>(a) == static_cast<uint8_t>(b);
}
// Markup has no legacy form.
std::optional<LegacyCaptureAction> to_legacy_action(CaptureAction a);

// The returned views point to storage that lasts for the whole program, so they may be kept. A
// number outside the enumeration gives "?".
std::string_view json_name(CaptureAction a);
std::string_view text_name(CaptureAction a);
std::string_view json_name(LegacyCaptureAction a);
std::string_view text_name(LegacyCaptureAction a);
std::string_view json_name(CapturePhase p);
std::string_view text_name(CapturePhase p);
std::string_view json_name(LegacyConsumerOutcome o);
std::string_view text_name(LegacyConsumerOutcome o);
std::string_view json_name(FinalizeKind k);
std::string_view text_name(FinalizeKind k);
std::string_view json_name(CleanupStep s);
std::string_view text_name(CleanupStep s);

// ---- records ----

struct PixelRect {
  // Unsigned 32-bit, so a negative position cannot be stored. Add x and width in a wider type
  // where the sum can pass 4294967295.
  uint32_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

struct SourceBounds {
  uint32_t width = 0, height = 0;
  friend bool operator==(const SourceBounds&, const SourceBounds&) = default;
};

// The three values that name one capture. Equality needs all of them, so the right ids with
// another action do not match.
struct CaptureContinuation {
  Uuid request_id;
  Uuid session_id;
  CaptureAction action = CaptureAction::Screen;
  friend bool operator==(const CaptureContinuation&, const CaptureContinuation&) = default;
};

// A continuation that can never name a Quick Markup capture.
struct LegacyCaptureContinuation {
  Uuid request_id;
  Uuid session_id;
  LegacyCaptureAction action = LegacyCaptureAction::Screen;
  // Widens without loss. The way back can fail, because to_legacy_action has no value for Markup.
  CaptureContinuation general() const { return {request_id, session_id, to_action(action)}; }
  friend bool operator==(const LegacyCaptureContinuation&,
                         const LegacyCaptureContinuation&) = default;
};

// The coordinator's lease as commands return it.
struct CaptureLease {
  // A snapshot that owns its strings: it does not follow later phase or window changes, so a
  // decision that depends on the current phase must not rest on an old copy.
  Uuid request_id;
  Uuid session_id;
  CaptureAction action = CaptureAction::Screen;
  CapturePhase phase = CapturePhase::Delayed;
  // Empty while no window label is set; JSON then shows null.
  std::optional<std::string> active_window_label;
  friend bool operator==(const CaptureLease&, const CaptureLease&) = default;
};

// Set status and lease together: a default object claims Acquired with a default lease.
struct AcquireCaptureResult {
  enum class Status { Acquired, ExistingSession, CaptureBusy };
  Status status = Status::Acquired;
  CaptureLease lease;  // Acquired, ExistingSession; for CaptureBusy only action, phase, label
};

struct CaptureReleaseResult {
  // released and lease must agree: true without a lease, or false with one. The factories below
  // keep this pairing, and the JSON writer treats a missing lease as released.
  bool released = true;              // false: the lease is retained as pendingIndeterminate
  std::optional<CaptureLease> lease;  // present when not released
  static CaptureReleaseResult release() { return {}; }
  // Fills the members by position, so their declaration order matters here.
  static CaptureReleaseResult pending(CaptureLease l) { return {false, std::move(l)}; }
};

// Owns a full copy of the image bytes, so copying the view copies the image; pass it by reference
// or move it.
struct QuickMarkupSessionView {
  Uuid session_id;
  std::vector<uint8_t> png;
  SourceBounds source_bounds;
  std::optional<PixelRect> crop;
  std::optional<std::string> active_window_label;
};

// ---- the coordinator's structured error ----

enum class CoordinatorErrorCode : uint8_t {
  // Numbered without gaps from 0, because the code indexes the name table directly.
  StaleRequest = 0,
  StaleSession,
  InvalidTransition,
  InvalidAction,
  InvalidSourceBounds,
  InvalidCrop,
  EmptySourcePng,
  InvalidWindowLabel,
  ActiveWindowImmutable,
  ConflictingWindowLabel,
  UnauthorizedWindow,
  UnauthorizedLegacyCaller,
  SessionNotReady,
  FinalizationInProgress,
  FinalizationOperationMismatch,
  FinalizationKindMismatch,
  FinalizationNotActive,
  FinalizedPngNotReady,
  FinalizedPngAlreadyInstalled,
  EmptyFinalizedPng,
  MarkupNotRepresentable,
  LegacyActionMismatch,
  LegacyTerminalNotAllowed,
  ConflictingTerminal,
  PendingWorkerInProgress,
  PendingWorkerMismatch,
  CleanupNotReserved,
  CleanupIdMismatch,
  CleanupIncomplete,
  CleanupStepNotRequired,
  CleanupStepFailed,
  // The explicit 31 pins the last code to the last of 32 table slots. A code added before it
  // without raising this number would share 31 and fail to compile as a duplicate case in
  // fields_of.
  Internal = 31,
};

std::string_view json_name(CoordinatorErrorCode c);
std::string_view text_name(CoordinatorErrorCode c);

// One value of the tagged error. Build it with the named constructors; each variant uses only
// the fields its constructor sets.
struct CaptureCoordinatorError {
  // A default error is an internal one with an empty message.
  CoordinatorErrorCode code = CoordinatorErrorCode::Internal;
  // In a mismatch id_a is the expected id and id_b the actual one; in cleanupIncomplete they are
  // the session and the cleanup id; otherwise only id_a is used.
  Uuid id_a, id_b;  // request/session/operation/worker id; expected/actual; session/cleanup
  // An invalid transition uses both, from and next; legacyTerminalNotAllowed uses only phase_a.
  CapturePhase phase_a = CapturePhase::Delayed, phase_b = CapturePhase::Delayed;
  CaptureAction action = CaptureAction::Screen;
  LegacyCaptureAction legacy_action = LegacyCaptureAction::Screen;
  LegacyConsumerOutcome outcome = LegacyConsumerOutcome::Delivered;
  FinalizeKind kind_a = FinalizeKind::Copy, kind_b = FinalizeKind::Copy;
  CleanupStep step = CleanupStep::ClearOverlayBytes;
  // The caller's label is in text_b for both unauthorized errors; messages are in text_a.
  std::string text_a, text_b;         // labels or message
  // Kept apart from text_a so that no active window and an empty label stay distinct.
  std::optional<std::string> opt_label;  // unauthorizedWindow's active window label
  uint32_t width = 0, height = 0;
  PixelRect crop;
  SourceBounds bounds;

  static CaptureCoordinatorError stale_request(Uuid request_id);
  static CaptureCoordinatorError stale_session(Uuid session_id);
  static CaptureCoordinatorError invalid_transition(CapturePhase from, CapturePhase next);
  static CaptureCoordinatorError invalid_action(CaptureAction action);
  static CaptureCoordinatorError invalid_source_bounds(uint32_t width, uint32_t height);
  static CaptureCoordinatorError invalid_crop(PixelRect crop, SourceBounds bounds);
  static CaptureCoordinatorError empty_source_png();
  static CaptureCoordinatorError invalid_window_label();
  static CaptureCoordinatorError active_window_immutable();
  static CaptureCoordinatorError conflicting_window_label(std::string lease_label,
                                                          std::string source_label);
  // Pass no label when the lease has no active window; the error then reports null for it.
  static CaptureCoordinatorError unauthorized_window(std::optional<std::string> active_label,
                                                     std::string caller_label);
  static CaptureCoordinatorError unauthorized_legacy_caller(std::string caller_label);
  static CaptureCoordinatorError session_not_ready(Uuid session_id);
  static CaptureCoordinatorError finalization_in_progress(Uuid operation_id);
  // Both parameters have the same type, so swapped arguments compile and merely report the two ids
  // the wrong way round.
  static CaptureCoordinatorError finalization_operation_mismatch(Uuid expected, Uuid actual);
  static CaptureCoordinatorError finalization_kind_mismatch(FinalizeKind expected,
                                                            FinalizeKind actual);
  static CaptureCoordinatorError finalization_not_active(Uuid session_id);
  static CaptureCoordinatorError finalized_png_not_ready(Uuid operation_id);
  static CaptureCoordinatorError finalized_png_already_installed(Uuid operation_id);
  static CaptureCoordinatorError empty_finalized_png();
  static CaptureCoordinatorError markup_not_representable();
  // The expected action is of the general type, so this error can also say that a Markup capture
  // was addressed by a legacy action.
  static CaptureCoordinatorError legacy_action_mismatch(CaptureAction expected,
                                                        LegacyCaptureAction actual);
  static CaptureCoordinatorError legacy_terminal_not_allowed(LegacyCaptureAction action,
                                                             LegacyConsumerOutcome outcome,
                                                             CapturePhase phase);
  static CaptureCoordinatorError conflicting_terminal();
  static CaptureCoordinatorError pending_worker_in_progress(Uuid worker_id);
  static CaptureCoordinatorError pending_worker_mismatch(Uuid expected, Uuid actual);
  static CaptureCoordinatorError cleanup_not_reserved(Uuid session_id);
  static CaptureCoordinatorError cleanup_id_mismatch(Uuid expected, Uuid actual);
  // Session first, then clean-up; the types do not catch a swap here either.
  static CaptureCoordinatorError cleanup_incomplete(Uuid session_id, Uuid cleanup_id);
  static CaptureCoordinatorError cleanup_step_not_required(CleanupStep step);
  static CaptureCoordinatorError cleanup_step_failed(CleanupStep step, std::string message);
  static CaptureCoordinatorError internal(std::string message);

  // {"code": ..., fields...}
  ordered_json to_json() const;
  // StaleRequest { request_id: ... }
  std::string text() const;
};

inline constexpr const char* kCoordinatorLockPoisoned = "capture coordinator lock poisoned";

// Coordinator operations fail with the structured error, while the readers below fail with plain
// text. A function that returns this type must wrap a reader's reason, for example with
// internal().
template <class T>
using CoordResult = Result<T, CaptureCoordinatorError>;
using CoordStatus = Result<void, CaptureCoordinatorError>;

// ---- writers ----

ordered_json to_json(const PixelRect& r);
ordered_json to_json(const SourceBounds& b);
ordered_json to_json(const CaptureContinuation& c);
ordered_json to_json(const LegacyCaptureContinuation& c);
ordered_json to_json(const CaptureLease& l);
// The keys depend on the status: a lease object for acquired and existingSession, loose action,
// phase and windowLabel for captureBusy.
ordered_json to_json(const AcquireCaptureResult& r);
ordered_json to_json(const CaptureReleaseResult& r);
ordered_json to_json(const QuickMarkupSessionView& v);
// The same records as text with the keys in their documented order.
std::string lease_json_text(const CaptureLease& l);

// ---- readers (the reason text on failure, in the JSON reader's wording) ----

Result<CaptureContinuation, std::string> read_capture_continuation(const json& v);
// Returns the narrower type, so code that receives it needs no further test for Markup.
Result<LegacyCaptureContinuation, std::string> read_legacy_capture_continuation(const json& v);
// Takes an object or an array of four numbers in the order x, y, width, height.
Result<PixelRect, std::string> read_pixel_rect(const json& v);
Result<CaptureAction, std::string> read_capture_action(const json& v);
Result<CapturePhase, std::string> read_capture_phase(const json& v);
Result<FinalizeKind, std::string> read_finalize_kind(const json& v);
Result<LegacyConsumerOutcome, std::string> read_legacy_consumer_outcome(const json& v);
Result<Uuid, std::string> read_uuid(const json& v);

}  // namespace pixmaron::capture
