// Quick Markup sessions. A markup capture's overlay window promotes its selection into a session
// held by the lease; the window that hosts it then finalises the annotated image (annotating →
// finalizing → annotating), completes it by save or copy, or cancels it. Every rule here runs with
// the coordinator lock held by its caller unless it takes the lock itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_coordinator.hpp"
#include "capture/capture_types.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "shell/app.hpp"

namespace pixmaron::capture {

// ---- rules applied with the lock held ----

// The caller check shared by every command of a session window.
CoordStatus validate_markup_caller(const CaptureCoordinator& c, const Uuid& session_id,
                                   const std::string& caller_label);
// Closes the open finalisation and goes back to "annotating".
CoordStatus recover_finalization(CaptureCoordinator& c, const Uuid& session_id,
                                 const Uuid& operation_id);
// Records the completion of a finalisation and reserves its clean-up; a repeated identical
// completion answers the rest of the reserved plan.
CoordResult<CleanupPlan> complete_quick_markup_finalization(CaptureCoordinator& c,
                                                            const Uuid& session_id,
                                                            const Uuid& operation_id,
                                                            FinalizeKind kind,
                                                            const std::string& caller_label);

// What a promotion installs as the session.
struct QuickMarkupSessionInput {
  std::vector<uint8_t> source_png;
  std::optional<std::string> previous_focus;  // ignored: the lease's token is taken
  std::optional<std::string> window_label;
  SourceBounds source_bounds;
  std::optional<PixelRect> crop;
};
// Checks everything first, then binds the window, moves the lease to "annotating" and stores
// the new session.
CoordResult<QuickMarkupSession> install_quick_markup_session(CaptureCoordinator& c,
                                                             const CaptureContinuation& cont,
                                                             QuickMarkupSessionInput input);
// The crop lies inside the bounds and is not empty.
bool crop_fits(const PixelRect& crop, const SourceBounds& bounds);

QuickMarkupSessionView session_view(const Uuid& session_id, const QuickMarkupSession& s);

// ---- the synchronous commands (they take the lock) ----

CoordResult<QuickMarkupSessionView> capture_session_view(Guarded<CaptureCoordinator>& coordinator,
                                                         const Uuid& session_id,
                                                         const std::string& caller_label);
CoordStatus begin_finalize(Guarded<CaptureCoordinator>& coordinator, const Uuid& session_id,
                           const Uuid& operation_id, FinalizeKind kind,
                           const std::string& caller_label);
CoordStatus install_finalized_png(Guarded<CaptureCoordinator>& coordinator, const Uuid& session_id,
                                  const Uuid& operation_id, std::vector<uint8_t> png,
                                  const std::string& caller_label);
CoordStatus recover_finalize(Guarded<CaptureCoordinator>& coordinator, const Uuid& session_id,
                             const Uuid& operation_id, const std::string& caller_label);

// Records the capture worker of a markup lease before the session exists.
CoordStatus reserve_markup_pending_worker(Guarded<CaptureCoordinator>& coordinator,
                                          const CaptureContinuation& cont, const Uuid& worker_id);

inline constexpr const char* kWindowDestroyedOrigin = "quick-markup-window-destroyed";

// Runs on the task runtime after an overlay or the Quick Markup window was destroyed: cancels the
// capture that the window hosted, unless a finalisation is open.
void quick_markup_window_destroyed_cleanup(shell::App& app, const std::string& label);
// The same against a given coordinator (`app` may be null: no windows to close).
void quick_markup_window_destroyed_cleanup(shell::App* app,
                                           const std::shared_ptr<Guarded<CaptureCoordinator>>& c,
                                           const std::string& label);

}  // namespace pixmaron::capture
