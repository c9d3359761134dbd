/*
 * Holds the one process-wide helper registry behind its lock, and the small locked steps on a
 * record's run state and child handle. Marking a run finished wakes the threads that wait for it.
 * Where a lock is poisoned, the queries give the cautious answer, not finished or still
 * registered, and the marks change nothing.
 */
#include "clipboard/helper_registry.hpp"

namespace pixmaron::clipboard {

namespace {
Guarded<ClipboardHelperRegistry>& registry() {
  static Guarded<ClipboardHelperRegistry> r;
  return r;
}
}  // namespace

RegistryGuard lock_helper_registry() { return registry().lock(); }

void reset_helper_registry_for_testing() {
  auto g = registry().lock();
  *g = ClipboardHelperRegistry{};
  g.unlock();
  registry().clear_poison();
}


bool wait_helper_finished(ClipboardHelperRecord& record, Clock::duration limit) {
  auto g = record.run_state.lock();
  if (g.poisoned()) return false;
  // Fixed once, so early wake-ups do not lengthen the wait.
  const auto deadline = Clock::now() + limit;
  while (!g->run_finished) {
    auto now = Clock::now();
    if (now >= deadline) return false;
    if (record.run_state.finished_signal().wait_for(g.lock(), deadline - now) ==
        std::cv_status::timeout)
      return g->run_finished;
  }
  return true;
}

void mark_helper_finished(ClipboardHelperRecord& record) {
  auto g = record.run_state.lock();
  if (g.poisoned()) return;
  g->run_finished = true;
  record.run_state.finished_signal().notify_all();
}

// Leaves the slot empty, so a second caller gets null.
std::unique_ptr<ClipboardHelperChild> take_helper_child(ClipboardHelperRecord& record) {
  auto g = record.child_slot.lock();
  return std::move(*g);
}

void restore_helper_child(ClipboardHelperRecord& record,
                          std::unique_ptr<ClipboardHelperChild> child) {
  std::unique_ptr<ClipboardHelperChild> old;
  {
    auto g = record.child_slot.lock();
    old = std::move(*g);
    *g = std::move(child);
  }
  // The replaced handle is destroyed outside the lock: its destructor may wait for a reap.
  old.reset();
}

void mark_helper_reaped(ClipboardHelperRecord& record) {
  auto g = record.run_state.lock();
  if (g.poisoned()) return;
  g->child_reaped = true;
}

bool is_helper_finished(ClipboardHelperRecord& record) {
  auto g = record.run_state.lock();
  if (g.poisoned()) return false;
  return g->run_finished;
}

bool is_helper_registered(const Uuid& operation_id) {
  auto g = lock_helper_registry();
  if (g.poisoned()) return true;
  return g->helpers.count(operation_id) != 0;
}

void release_restart_claim(uint64_t token) {
  auto g = lock_helper_registry();
  if (g.poisoned()) return;
  // Phase and token must both match, so a late release with an old token leaves a newer claim in
  // place, and any other phase is kept.
  if (g->registry_phase == HelperRegistryPhase::RestartSweep && g->restart_token == token)
    g->registry_phase = HelperRegistryPhase::Open;
}

}  // namespace pixmaron::clipboard
