/*
 * Ends a session by copy, save or cancel: each path reserves a clean-up plan under the coordinator
 * lock, releases the lock and then runs the plan. A copy has an extra stage in front, in which it
 * claims the delivery under the lock, delivers to the clipboard without it, and locks again to
 * record the completion or reopen the session. The lease can change in between, so the second
 * locked step repeats its checks. Coordinator errors are reduced to a small payload that tells the
 * page whether the session stays locked.
 */
#include "capture_flow/quick_markup_completion.hpp"

#include "capture/capture_cleanup.hpp"
#include "capture/capture_lifecycle.hpp"
#include "capture/quick_markup.hpp"
#include "clipboard/clipboard_commands.hpp"
#include "clipboard/helper_protocol.hpp"
#include "common/base64.hpp"
#include "core/command.hpp"
#include "core/support_trace.hpp"

namespace pixmaron::capture {

namespace {
using CE = CaptureCoordinatorError;
using P = CapturePhase;
using clipboard::Category;

// Keeps a copy of the plan, runs the clean-up under `origin` after the lock is gone, and hands
// a failed run to the background retry.
FinalizeResult run_plan(shell::App* app,
                        const std::shared_ptr<Guarded<CaptureCoordinator>>& coordinator,
                        const CleanupPlan& plan, const char* origin,
                        std::optional<Uuid> operation_id) {
  auto r = run_capture_cleanup(app, plan, *coordinator, origin);
  if (r.ok()) return CaptureReleaseResult::release();
  // The outcome is already reserved by now and a failed run does not take it back. The caller gets
  // an error with sessionLocked true while the retry goes on with the same plan.
  schedule_cleanup_retry(app, coordinator, plan, origin);
  return err(finalize_error_from_coordinator(r.error(), operation_id, true));
}

// Locks and applies the completion rule; the plan or the mapped error (session locked).
Result<CleanupPlan, QuickMarkupFinalizeErrorPayload> complete_locked(
    Guarded<CaptureCoordinator>& coordinator, const Uuid& session_id, const Uuid& operation_id,
    FinalizeKind kind, const std::string& caller_label) {
  // The guard lives until the function returns, so callers hold no lock when they go on to run the
  // plan.
  auto g = lock_capture_coordinator(coordinator);
  if (!g) return err(finalize_error_from_coordinator(g.error(), operation_id, true));
  auto r = complete_quick_markup_finalization(**g, session_id, operation_id, kind, caller_label);
  if (!r) return err(finalize_error_from_coordinator(r.error(), operation_id, true));
  return *r;
}
}  // namespace

json to_json(const QuickMarkupFinalizeErrorPayload& e) {
  return json{{"category", e.category},
              {"operationId", e.operation_id ? json(e.operation_id->str()) : json(nullptr)},
              {"retryable", e.retryable},
              {"sessionLocked", e.session_locked}};
}

// The coordinator's own error is dropped: whatever it was, the page sees category "session" and
// retryable false. Only the operation id and the locked flag vary between callers.
QuickMarkupFinalizeErrorPayload finalize_error_from_coordinator(const CaptureCoordinatorError&,
                                                                std::optional<Uuid> operation_id,
                                                                bool session_locked) {
  return {"session", operation_id, false, session_locked};
}

ClipboardDelivery default_clipboard_delivery() {
  return [](shell::App* app, std::string base64, const Uuid& operation_id, bool ack) {
    return clipboard::copy_image_via_helper(app, std::move(base64), operation_id, ack);
  };
}

// The coordinator is dereferenced without a test, so it must not be null; the command body sees to
// that. Repeating the same save is allowed and runs whatever is left of the reserved plan.
FinalizeResult complete_quick_markup_save(
    shell::App* app, const std::shared_ptr<Guarded<CaptureCoordinator>>& coordinator,
    const Uuid& session_id, const Uuid& operation_id, const std::string& caller_label) {
  auto plan =
      complete_locked(*coordinator, session_id, operation_id, FinalizeKind::Save, caller_label);
  if (!plan) return err(plan.error());
  return run_plan(app, coordinator, *plan, "quick-markup-save", operation_id);
}

FinalizeResult cancel_quick_markup_session(
    shell::App* app, const std::shared_ptr<Guarded<CaptureCoordinator>>& coordinator,
    const Uuid& session_id, const std::string& caller_label) {
  CleanupPlan plan;
  {
    auto g = lock_capture_coordinator(*coordinator);
    if (!g) return err(finalize_error_from_coordinator(g.error(), std::nullopt, true));
    auto& c = **g;
    if (auto v = validate_markup_caller(c, session_id, caller_label); !v)
      return err(finalize_error_from_coordinator(v.error(), std::nullopt, true));
    // The caller check has shown that the lease is set, so it can be dereferenced here. Whether an
    // open finalisation stands in the way is left to begin_cancel_cleanup.
    auto r = begin_cancel_cleanup(c, c.lease->request_id);
    if (!r) return err(finalize_error_from_coordinator(r.error(), std::nullopt, true));
    plan = *r;
  }
  return run_plan(app, coordinator, plan, "quick-markup-cancel", std::nullopt);
}

FinalizeResult complete_quick_markup_copy(
    shell::App* app, const std::shared_ptr<Guarded<CaptureCoordinator>>& coordinator,
    const Uuid& session_id, const Uuid& operation_id, const std::string& caller_label,
    const ClipboardDelivery& deliver) {
  // Traced before any check, so refused attempts show up as well.
  const std::string detail = "kind=copy operation_id=" + operation_id.str();
  (void)core::append_support_trace("quick-markup.finalization.started", detail);

  std::vector<uint8_t> png;
  {
    auto g = lock_capture_coordinator(*coordinator);
    // Refusals in this block happen before this call has delivered anything, so they report
    // sessionLocked false. Failures of the completion after the delivery report true.
    auto refuse = [&](const CE& e) {
      return finalize_error_from_coordinator(e, operation_id, false);
    };
    if (!g) return err(refuse(g.error()));
    auto& c = **g;
    if (auto v = validate_markup_caller(c, session_id, caller_label); !v)
      return err(refuse(v.error()));
    auto& l = *c.lease;
    auto& s = *l.quick_markup_session;
    if (l.terminal || (l.phase != P::Finalizing && l.phase != P::PendingIndeterminate) ||
        !s.finalization)
      return err(refuse(CE::finalization_not_active(session_id)));
    auto& f = *s.finalization;
    if (f.operation_id != operation_id)
      return err(refuse(CE::finalization_operation_mismatch(f.operation_id, operation_id)));
    if (f.kind == FinalizeKind::Save)
      return err(refuse(CE::finalization_kind_mismatch(FinalizeKind::Save, FinalizeKind::Copy)));
    if (f.delivery_started) return err(refuse(CE::finalization_in_progress(operation_id)));
    auto it = s.installed_pngs.find(operation_id);
    if (it == s.installed_pngs.end()) return err(refuse(CE::finalized_png_not_ready(operation_id)));
    // Set in the same locked step that checked it: one delivery per finalisation at most.
    f.delivery_started = true;
    // Copied because the delivery runs without the lock, when the lease and its images may already
    // be gone.
    png = it->second;
  }

  // No lock is held during the delivery, so a cancel or another command can reach the coordinator
  // meanwhile. The last argument asks for an acknowledged owner.
  auto delivered = deliver(app, base64_encode(png), operation_id, true);
  // An error that still carries an acknowledged delivery counts as delivered. Reopening the
  // session then would invite a second copy of an image that has already arrived.
  if (delivered.ok() || delivered.error().delivery_acknowledged) {
    (void)core::append_support_trace("quick-markup.finalization.delivery_finished", detail);
    // If the session was cancelled during the delivery, this fails on the recorded outcome and the
    // caller gets a locked session error, although the image was delivered.
    auto plan =
        complete_locked(*coordinator, session_id, operation_id, FinalizeKind::Copy, caller_label);
    if (!plan) return err(plan.error());
    return run_plan(app, coordinator, *plan, "quick-markup-copy", operation_id);
  }

  const auto& failure = delivered.error();
  bool restored = false;
  // After these two categories the finalisation is left open and restored stays false. Its
  // delivery_started flag stays set as well, so another copy of the same operation is refused.
  if (failure.category != Category::ReapFailed && failure.category != Category::Internal) {
    auto g = lock_capture_coordinator(*coordinator);
    if (g) {
      auto& c = **g;
      // The lease may have changed while the delivery ran: only the session's own window and
      // its open finalisation may be put back.
      restored = validate_markup_caller(c, session_id, caller_label).ok() &&
                 recover_finalization(c, session_id, operation_id).ok();
    }
  }
  // A retryable failure with the session put back gives retryable true and sessionLocked false.
  // The same failure with a lease that changed meanwhile gives false and true, since a retry would
  // find no session to work on.
  return err(QuickMarkupFinalizeErrorPayload{clipboard::clipboard_category_name(failure.category),
                                             failure.operation_id, failure.retryable && restored,
                                             !restored});
}

// ---- command bodies ----

namespace {
core::CommandResult answer(const FinalizeResult& r) {
  if (!r) return err(to_json(r.error()));
  return to_json(*r);
}
}  // namespace

PIXMARON_COMMAND(complete_quick_markup_copy) {
  auto c = capture_coordinator_state(ctx.app);
  Uuid op = ctx.uuid("operationId");
  // The flag is false here, as for the other refusals that come before a delivery.
  if (!c) return err(to_json(QuickMarkupFinalizeErrorPayload{"session", op, false, false}));
  return answer(
      complete_quick_markup_copy(ctx.app, c, ctx.uuid("sessionId"), op, ctx.window_label));
}

PIXMARON_COMMAND(complete_quick_markup_save) {
  auto c = capture_coordinator_state(ctx.app);
  Uuid op = ctx.uuid("operationId");
  // The flag is true here, in line with the errors of complete_locked, which the save path goes
  // through.
  if (!c) return err(to_json(QuickMarkupFinalizeErrorPayload{"session", op, false, true}));
  return answer(
      complete_quick_markup_save(ctx.app, c, ctx.uuid("sessionId"), op, ctx.window_label));
}

PIXMARON_COMMAND(cancel_quick_markup_session) {
  auto c = capture_coordinator_state(ctx.app);
  // The default payload stands for category "session", no operation id, not retryable and locked.
  if (!c) return err(to_json(QuickMarkupFinalizeErrorPayload{}));
  return answer(cancel_quick_markup_session(ctx.app, c, ctx.uuid("sessionId"), ctx.window_label));
}

}  // namespace pixmaron::capture
