// The capture coordinator: at most one capture lease at a time. Pages acquire the lease, move it
// through its phases and end it; every capture, overlay, recording and Quick Markup command checks
// its continuation against it (lease_checks.hpp). The lease leaves only through the clean-up
// engine (capture_cleanup.hpp) once every reserved clean-up step has completed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_types.hpp"
#include "common/guarded.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"

namespace pixmaron::shell {
class App;
}
namespace pixmaron::core {
struct CommandContext;
}

namespace pixmaron::capture {

// The capture worker a lease waits for.
struct PendingWorker {
  CaptureAction action = CaptureAction::Screen;
  Uuid worker_id;
};

struct QuickMarkupFinalization {
  FinalizeKind kind = FinalizeKind::Copy;
  Uuid operation_id;
  bool delivery_started = false;
};

// The Quick Markup session held by a markup lease after promotion.
struct QuickMarkupSession {
  std::vector<uint8_t> source_png;
  std::optional<std::string> previous_focus;
  std::optional<std::string> active_window_label;
  std::map<Uuid, std::vector<uint8_t>> installed_pngs;
  Uuid session_id;
  Uuid request_id;
  SourceBounds source_bounds;
  std::optional<PixelRect> crop;
  std::optional<QuickMarkupFinalization> finalization;
};

// What one clean-up must do; built once when the terminal event is recorded.
struct CleanupPlan {
  std::optional<std::string> owned_window_label;
  std::optional<std::string> previous_focus;
  Uuid request_id;
  std::optional<Uuid> lease_session_id;
  std::optional<Uuid> worker_id;
  std::optional<Uuid> payload_operation_id;
  bool clear_overlay_bytes = true;
  bool stop_capture_worker = false;
  bool restore_focus = false;
  CaptureAction action = CaptureAction::Screen;
  Uuid session_id;
  Uuid cleanup_id;

  bool needs(CleanupStep step) const;
  friend bool operator==(const CleanupPlan&, const CleanupPlan&) = default;
};

// How a capture ended.
struct TerminalOutcome {
  enum class Kind : uint8_t { Cancelled = 0, LegacyConsumer = 1, PendingWorkerEnded = 2,
                              QuickMarkupFinalized = 3 };
  Kind kind = Kind::Cancelled;
  Uuid request_id;                  // Cancelled, LegacyConsumer, PendingWorkerEnded
  Uuid session_id;                  // LegacyConsumer, QuickMarkupFinalized
  CaptureAction action = CaptureAction::Screen;  // LegacyConsumer, PendingWorkerEnded
  LegacyConsumerOutcome consumer_outcome = LegacyConsumerOutcome::Delivered;
  Uuid worker_id;                   // PendingWorkerEnded
  Uuid operation_id;                // QuickMarkupFinalized
  FinalizeKind finalize_kind = FinalizeKind::Copy;

  static TerminalOutcome cancelled(Uuid request_id);
  static TerminalOutcome legacy_consumer(CaptureAction action, Uuid request_id, Uuid session_id,
                                         LegacyConsumerOutcome outcome);
  static TerminalOutcome pending_worker_ended(Uuid request_id, Uuid worker_id,
                                              CaptureAction action);
  static TerminalOutcome quick_markup_finalized(Uuid session_id, Uuid operation_id,
                                                FinalizeKind kind);
  friend bool operator==(const TerminalOutcome&, const TerminalOutcome&) = default;
};

// The terminal event, its clean-up reservation and the steps completed so far.
struct TerminalRecord {
  TerminalOutcome outcome;
  CleanupPlan plan;
  uint8_t completed = 0;  // one bit per CleanupStep
  bool done(CleanupStep s) const { return completed & (1u << static_cast<unsigned>(s)); }
  void mark(CleanupStep s) { completed |= static_cast<uint8_t>(1u << static_cast<unsigned>(s)); }
};

struct ActiveLease {
  std::optional<std::string> active_window_label;
  Uuid request_id;
  Uuid session_id;
  CapturePhase phase = CapturePhase::Delayed;
  CaptureAction action = CaptureAction::Screen;
  std::optional<QuickMarkupSession> quick_markup_session;
  std::optional<std::string> previous_focus;  // "x11:0x…"
  std::optional<TerminalRecord> terminal;
  std::optional<PendingWorker> pending_worker;
};

struct ReleasedCleanup {
  Uuid session_id;
  Uuid cleanup_id;
  friend bool operator==(const ReleasedCleanup&, const ReleasedCleanup&) = default;
};

// Managed state behind one mutex (registered as Guarded<CaptureCoordinator>): no lease at start.
struct CaptureCoordinator {
  std::optional<ActiveLease> lease;
  std::optional<ReleasedCleanup> released_cleanup;
};

using CoordinatorLock = Guarded<CaptureCoordinator>::Guard;

// The only way to reach the coordinator. A lock left poisoned by a failed holder is let go at
// once and answered with internal "capture coordinator lock poisoned".
CoordResult<CoordinatorLock> lock_capture_coordinator(Guarded<CaptureCoordinator>& coordinator);

// The coordinator registered with the application; without an application (bodies run directly
// by tests) a process-wide one. Null only when the application has none registered.
std::shared_ptr<Guarded<CaptureCoordinator>> capture_coordinator_state(shell::App* app);
// The same for a command body: the coordinator of the body's application, or the error value
// internal "capture coordinator is not registered".
Result<std::shared_ptr<Guarded<CaptureCoordinator>>, json> coordinator_of(
    core::CommandContext& ctx);

std::optional<CaptureLease> snapshot_lease(const CaptureCoordinator& c);
CaptureLease snapshot_lease(const ActiveLease& l);

// ---- the commands (also attached to the dispatcher) ----

CoordResult<AcquireCaptureResult> acquire_capture(shell::App* app,
                                                  Guarded<CaptureCoordinator>& coordinator,
                                                  const Uuid& request_id, CaptureAction action);
CoordResult<CaptureLease> transition_capture(Guarded<CaptureCoordinator>& coordinator,
                                             const Uuid& request_id, CapturePhase next);
CoordResult<std::optional<CaptureLease>> capture_status(Guarded<CaptureCoordinator>& coordinator);

// The focus token of `xprop -root _NET_ACTIVE_WINDOW` output: "x11:0x…" for a usable non-zero
// window id in its last word, otherwise none.
std::optional<std::string> focus_token_from_xprop(const std::string& output);
// Parses "0x…" digits (one optional leading '+', hexadecimal, non-zero, at most 64 bits).
std::optional<uint64_t> parse_nonzero_hex_window(std::string_view digits);

}  // namespace pixmaron::capture
