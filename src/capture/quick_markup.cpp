/*
 * Holds the state rules of a markup session that lives inside the coordinator's lease: it is
 * installed while annotating, moves to finalizing, and then goes back to annotating or on to a
 * terminal outcome with a clean-up plan. Functions on a plain coordinator expect the lock to be
 * held, while those on a guarded one take it, check the caller and then apply the rule. A
 * finalisation runs through begin_finalize, install_finalized_png and
 * complete_quick_markup_finalization in that order, tied together by one operation id. The rules
 * test their conditions before they write, so a refusal by one of those tests leaves the session
 * as it was.
 */
#include "capture/quick_markup.hpp"

#include "capture/capture_cleanup.hpp"
#include "capture/capture_lifecycle.hpp"
#include "capture/lease_checks.hpp"
#include "core/command.hpp"

namespace pixmaron::capture {

namespace {
using CE = CaptureCoordinatorError;
using P = CapturePhase;
using Kind = TerminalOutcome::Kind;

// Neither the lease nor its session is tested here, so both must be set. Callers establish that
// first, through validate_markup_caller or the same two checks made by hand.
QuickMarkupSession& session_of(CaptureCoordinator& c) { return *c.lease->quick_markup_session; }
}  // namespace

// The order of the tests decides the error: no lease or another session id is stale, a matching
// lease without a session is not ready, and only then is the window compared. After Ok the lease
// and the session may be dereferenced for as long as the lock is held. Phase and terminal outcome
// are not looked at, so a caller that depends on them must test them itself.
CoordStatus validate_markup_caller(const CaptureCoordinator& c, const Uuid& session_id,
                                   const std::string& caller_label) {
  if (!c.lease || c.lease->session_id != session_id) return err(CE::stale_session(session_id));
  const auto& s = c.lease->quick_markup_session;
  if (!s) return err(CE::session_not_ready(session_id));
  // A session with no bound window matches no caller, not even one with an empty label, and falls
  // through to the unauthorized error.
  if (s->active_window_label && *s->active_window_label == caller_label) return Ok{};
  return err(CE::unauthorized_window(s->active_window_label, caller_label));
}

CoordStatus recover_finalization(CaptureCoordinator& c, const Uuid& session_id,
                                 const Uuid& operation_id) {
  if (!c.lease || c.lease->session_id != session_id) return err(CE::stale_session(session_id));
  if (!c.lease->quick_markup_session) return err(CE::session_not_ready(session_id));
  auto& l = *c.lease;
  auto& s = session_of(c);
  // Once a terminal outcome is recorded the session cannot return to annotating. The phase itself
  // is not tested, so an open finalisation is closed from PendingIndeterminate as well as from
  // Finalizing.
  if (l.terminal || !s.finalization) return err(CE::finalization_not_active(session_id));
  if (s.finalization->operation_id != operation_id)
    return err(CE::finalization_operation_mismatch(s.finalization->operation_id, operation_id));
  s.finalization.reset();
  // The image has to go together with the finalisation: begin_finalize refuses an operation id
  // that still has an installed PNG, so an entry left here would block a new attempt under the
  // same id.
  s.installed_pngs.erase(operation_id);
  l.phase = P::Annotating;
  return Ok{};
}

CoordResult<CleanupPlan> complete_quick_markup_finalization(CaptureCoordinator& c,
                                                            const Uuid& session_id,
                                                            const Uuid& operation_id,
                                                            FinalizeKind kind,
                                                            const std::string& caller_label) {
  if (auto v = validate_markup_caller(c, session_id, caller_label); !v) return err(v.error());
  auto& l = *c.lease;
  auto& s = session_of(c);
  // A repeat is recognised by session, operation and kind together. After a completed Save, the
  // same Save again gets what remains of the plan, while a Copy of that operation is a conflict.
  // This comes before the checks on the open finalisation so that a repeat does not depend on
  // them.
  if (l.terminal) {
    const auto& o = l.terminal->outcome;
    if (o.kind == Kind::QuickMarkupFinalized && o.session_id == session_id &&
        o.operation_id == operation_id && o.finalize_kind == kind)
      return remaining_cleanup_plan(*l.terminal);
    return err(CE::conflicting_terminal());
  }
  // Completion needs the Finalizing phase itself; PendingIndeterminate is not enough at this
  // point.
  if (l.phase != P::Finalizing || !s.finalization)
    return err(CE::finalization_not_active(session_id));
  if (s.finalization->operation_id != operation_id)
    return err(CE::finalization_operation_mismatch(s.finalization->operation_id, operation_id));
  if (s.finalization->kind != kind)
    return err(CE::finalization_kind_mismatch(s.finalization->kind, kind));
  // This applies to a save as much as to a copy: install_finalized_png must have succeeded for
  // this very operation before either can complete.
  if (!s.installed_pngs.contains(operation_id))
    return err(CE::finalized_png_not_ready(operation_id));
  // The outcome stores the three values that the repeat test above compares, which is what makes
  // an identical completion recognisable later.
  return reserve_cleanup(l,
                         TerminalOutcome::quick_markup_finalized(session_id, operation_id, kind));
}

// With W = 100 and x = 90, a width of 10 gives 10 <= 10 and fits, while 11 gives 11 <= 10 and does
// not. The x <= W test must stay ahead of the subtraction so that W - x cannot drop below zero. A
// crop at x = W passes that test but has room only for width 0, which the first test refuses.
bool crop_fits(const PixelRect& crop, const SourceBounds& b) {
  // x + width <= W and y + height <= H, without overflow.
  return crop.width > 0 && crop.height > 0 && crop.x <= b.width && crop.y <= b.height &&
         crop.width <= b.width - crop.x && crop.height <= b.height - crop.y;
}

CoordResult<QuickMarkupSession> install_quick_markup_session(CaptureCoordinator& c,
                                                             const CaptureContinuation& cont,
                                                             QuickMarkupSessionInput input) {
  auto lease = markup_lease_for(c, cont);
  if (!lease) return err(lease.error());
  auto& l = **lease;
  if (l.terminal) return err(CE::conflicting_terminal());
  // A lease that is already annotating is refused here, so the same capture cannot be promoted
  // twice and lose the session it has.
  if (l.phase != P::Capturing && l.phase != P::Selecting)
    return err(CE::invalid_transition(l.phase, P::Annotating));
  if (input.source_png.empty()) return err(CE::empty_source_png());
  if (input.source_bounds.width == 0 || input.source_bounds.height == 0)
    return err(CE::invalid_source_bounds(input.source_bounds.width, input.source_bounds.height));
  // A missing crop is accepted and stored as none; only a crop that is present has to fit.
  if (input.crop && !crop_fits(*input.crop, input.source_bounds))
    return err(CE::invalid_crop(*input.crop, input.source_bounds));

  // From this first write on, no step reports an error, so the lease is not left half promoted by
  // a refusal. The label is copied here because the same string is moved into the session a few
  // lines down.
  l.active_window_label = input.window_label;
  l.phase = P::Annotating;
  QuickMarkupSession s;
  s.source_png = std::move(input.source_png);
  s.previous_focus = l.previous_focus;
  s.active_window_label = std::move(input.window_label);
  s.session_id = l.session_id;
  s.request_id = l.request_id;
  s.source_bounds = input.source_bounds;
  s.crop = input.crop;
  // The lease keeps its own copy and the caller gets another, which it can go on using after the
  // lock is released.
  l.quick_markup_session = s;
  return s;
}

QuickMarkupSessionView session_view(const Uuid& session_id, const QuickMarkupSession& s) {
  return {session_id, s.source_png, s.source_bounds, s.crop, s.active_window_label};
}

// ---- synchronous commands ----

CoordResult<QuickMarkupSessionView> capture_session_view(Guarded<CaptureCoordinator>& coordinator,
                                                         const Uuid& session_id,
                                                         const std::string& caller_label) {
  // Filled under the lock and returned after it, so that the command body turns it into JSON
  // without holding the coordinator.
  QuickMarkupSessionView view;
  {
    auto g = lock_capture_coordinator(coordinator);
    if (!g) return err(g.error());
    auto& c = **g;
    if (auto v = validate_markup_caller(c, session_id, caller_label); !v) return err(v.error());
    // Phase and terminal outcome do not matter here: the window can read its view while finalising
    // too, as long as the lease still holds the session.
    view = session_view(session_id, session_of(c));
  }
  return view;
}

CoordStatus begin_finalize(Guarded<CaptureCoordinator>& coordinator, const Uuid& session_id,
                           const Uuid& operation_id, FinalizeKind kind,
                           const std::string& caller_label) {
  auto g = lock_capture_coordinator(coordinator);
  if (!g) return err(g.error());
  auto& c = **g;
  if (auto v = validate_markup_caller(c, session_id, caller_label); !v) return v;
  auto& l = *c.lease;
  auto& s = session_of(c);
  if (l.terminal) return err(CE::conflicting_terminal());
  // The first begin wins. A second one, even with the same operation id, is told which operation
  // is open and changes nothing until that one has been recovered.
  if (l.phase == P::Finalizing || l.phase == P::PendingIndeterminate) {
    if (s.finalization) return err(CE::finalization_in_progress(s.finalization->operation_id));
    return err(CE::finalization_not_active(session_id));
  }
  if (l.phase != P::Annotating) return err(CE::finalization_not_active(session_id));
  // An image already held under this id would satisfy the ready check of the completion at once,
  // so a new finalisation must not start on it.
  if (s.installed_pngs.contains(operation_id))
    return err(CE::finalized_png_already_installed(operation_id));
  s.finalization = QuickMarkupFinalization{kind, operation_id, false};
  l.phase = P::Finalizing;
  return Ok{};
}

CoordStatus install_finalized_png(Guarded<CaptureCoordinator>& coordinator, const Uuid& session_id,
                                  const Uuid& operation_id, std::vector<uint8_t> png,
                                  const std::string& caller_label) {
  auto g = lock_capture_coordinator(coordinator);
  if (!g) return err(g.error());
  auto& c = **g;
  if (auto v = validate_markup_caller(c, session_id, caller_label); !v) return v;
  if (png.empty()) return err(CE::empty_finalized_png());
  auto& l = *c.lease;
  auto& s = session_of(c);
  if (l.terminal) return err(CE::conflicting_terminal());
  // PendingIndeterminate is accepted next to Finalizing, provided that the finalisation record is
  // still there.
  if ((l.phase != P::Finalizing && l.phase != P::PendingIndeterminate) || !s.finalization)
    return err(CE::finalization_not_active(session_id));
  if (s.finalization->operation_id != operation_id)
    return err(CE::finalization_operation_mismatch(s.finalization->operation_id, operation_id));
  // Sending the same bytes again is harmless and answers Ok. Different bytes under the same id are
  // refused and the first image stays, so an image cannot change between its installation and its
  // delivery.
  if (auto it = s.installed_pngs.find(operation_id); it != s.installed_pngs.end()) {
    if (it->second == png) return Ok{};
    return err(CE::finalized_png_already_installed(operation_id));
  }
  s.installed_pngs.emplace(operation_id, std::move(png));
  return Ok{};
}

CoordStatus recover_finalize(Guarded<CaptureCoordinator>& coordinator, const Uuid& session_id,
                             const Uuid& operation_id, const std::string& caller_label) {
  auto g = lock_capture_coordinator(coordinator);
  if (!g) return err(g.error());
  auto& c = **g;
  if (auto v = validate_markup_caller(c, session_id, caller_label); !v) return v;
  // The copy path in quick_markup_completion.cpp calls this rule directly, because it already
  // holds the lock when it puts a session back.
  return recover_finalization(c, session_id, operation_id);
}

CoordStatus reserve_markup_pending_worker(Guarded<CaptureCoordinator>& coordinator,
                                          const CaptureContinuation& cont, const Uuid& worker_id) {
  auto g = lock_capture_coordinator(coordinator);
  if (!g) return err(g.error());
  // The continuation stands in for the window check here: before a session exists there is no
  // session window to compare a caller with.
  auto lease = markup_lease_for(**g, cont);
  if (!lease) return err(lease.error());
  if ((*lease)->terminal) return err(CE::conflicting_terminal());
  return reserve_pending_worker(**lease, CaptureAction::Markup, worker_id);
}

// ---- the window-destroyed clean-up ----

void quick_markup_window_destroyed_cleanup(
    shell::App* app, const std::shared_ptr<Guarded<CaptureCoordinator>>& coordinator,
    const std::string& label) {
  if (!coordinator) return;
  CleanupPlan plan;
  {
    auto g = lock_capture_coordinator(*coordinator);
    if (!g) return;
    auto& c = **g;
    if (!c.lease) return;
    auto& l = *c.lease;
    // A window that is finalising may be on its way to a completion: leave it alone.
    bool abandoned = l.action == CaptureAction::Markup && l.active_window_label &&
                     *l.active_window_label == label && !l.terminal && l.phase != P::Finalizing &&
                     !(l.quick_markup_session && l.quick_markup_session->finalization);
    if (!abandoned) return;
    // The cancellation is reserved under the same lock as the test above, so no finalisation can
    // begin between the two.
    auto r = begin_cancel_cleanup(c, l.request_id);
    if (!r) return;
    plan = *r;
  }
  // The plan was taken out of the locked block so that the clean-up, which is handed the
  // coordinator itself, runs without the lock. Nobody waits for an answer here, so a failed run
  // goes to the background retry.
  if (!run_capture_cleanup(app, plan, *coordinator, kWindowDestroyedOrigin).ok())
    schedule_cleanup_retry(app, coordinator, plan, kWindowDestroyedOrigin);
}

void quick_markup_window_destroyed_cleanup(shell::App& app, const std::string& label) {
  // A null coordinator needs no test here, since the other overload returns at once on one.
  quick_markup_window_destroyed_cleanup(&app, capture_coordinator_state(&app), label);
}

// ---- command bodies ----

namespace {
// Success is answered as JSON null, because these commands have no value to return.
core::CommandResult null_or_error(const CoordStatus& r) {
  if (!r) return err(r.error().to_json());
  return json(nullptr);
}
}  // namespace

PIXMARON_COMMAND(capture_session_view) {
  auto c = coordinator_of(ctx);
  if (!c) return err(c.error());
  // The window label comes from the command context and not from a request field, so the caller
  // check compares the window that really sent the command. The other commands below do the same.
  auto r = capture_session_view(**c, ctx.uuid("sessionId"), ctx.window_label);
  if (!r) return err(r.error().to_json());
  return to_json(*r);
}

PIXMARON_COMMAND(begin_finalize) {
  auto c = coordinator_of(ctx);
  if (!c) return err(c.error());
  // The kind is read before the lock is taken, so an unreadable one is refused without touching
  // the session.
  auto kind = read_finalize_kind(ctx.record("kind"));
  if (!kind) return err(json(kind.error()));
  return null_or_error(
      begin_finalize(**c, ctx.uuid("sessionId"), ctx.uuid("operationId"), *kind, ctx.window_label));
}

PIXMARON_COMMAND(install_finalized_png) {
  auto c = coordinator_of(ctx);
  if (!c) return err(c.error());
  return null_or_error(install_finalized_png(**c, ctx.uuid("sessionId"), ctx.uuid("operationId"),
                                             ctx.bytes("png"), ctx.window_label));
}

PIXMARON_COMMAND(recover_finalize) {
  auto c = coordinator_of(ctx);
  if (!c) return err(c.error());
  return null_or_error(
      recover_finalize(**c, ctx.uuid("sessionId"), ctx.uuid("operationId"), ctx.window_label));
}

}  // namespace pixmaron::capture
