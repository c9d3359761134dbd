// The process-wide registry of clipboard helper operations and the shared record of each
// operation: its helper process, its payload file, how far its run has come and whether it has
// been asked to stop.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "clipboard/helper_child.hpp"
#include "clipboard/payload_files.hpp"
#include "common/guarded.hpp"
#include "common/uuid.hpp"

namespace pixmaron::clipboard {

inline constexpr auto kFinishWaitLimit = std::chrono::seconds(30);

struct HelperRunState {
  bool run_started = false;
  bool run_finished = false;
  bool child_spawned = false;
  bool child_reaped = false;
};

// HelperRunState behind a mutex that can be poisoned (a holder left by exception), with the
// condition variable that signals the end of the run.
class RunStateCell {
 public:
  class Guard {
   public:
    explicit Guard(RunStateCell& c)
        : c_(&c), lock_(c.mu_), exceptions_(std::uncaught_exceptions()) {}
    ~Guard() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) c_->poisoned_ = true;
    }
    HelperRunState* operator->() { return &c_->state_; }
    HelperRunState& operator*() { return c_->state_; }
    bool poisoned() const { return c_->poisoned_.load(); }
    std::unique_lock<std::mutex>& lock() { return lock_; }

   private:
    RunStateCell* c_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };
  Guard lock() { return Guard(*this); }
  std::condition_variable& finished_signal() { return cv_; }
  void poison() { poisoned_ = true; }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::atomic<bool> poisoned_{false};
  HelperRunState state_;
};

class ClipboardHelperRecord {
 public:
  explicit ClipboardHelperRecord(const Uuid& id) : operation_id(id) {}
  const Uuid operation_id;
  // Held for the whole of one payload finalisation.
  std::mutex finalize_lock;
  Guarded<std::optional<HelperPayload>> payload;
  Guarded<std::unique_ptr<ClipboardHelperChild>> child_slot;
  RunStateCell run_state;
  std::atomic<bool> shutdown_requested{false};
};
using RecordPtr = std::shared_ptr<ClipboardHelperRecord>;

enum class HelperRegistryPhase { Open, RestartSweep, RestartPending, ExitClosed };

// A payload file that was scrubbed but could not be removed.
struct OwnedPayloadEntry {
  std::filesystem::path path;
  Uuid operation_id;
  PayloadIdentity identity;
};

struct ClipboardHelperRegistry {
  HelperRegistryPhase registry_phase = HelperRegistryPhase::Open;
  uint64_t restart_token = 0;
  std::unordered_map<Uuid, RecordPtr> helpers;
  std::map<std::filesystem::path, OwnedPayloadEntry> owned_payloads;
  uint64_t next_restart_token = 0;
  std::optional<Uuid> active_operation;
};

using RegistryGuard = Guarded<ClipboardHelperRegistry>::Guard;

// Locks the registry, creating it on first use; the guard tells whether it is poisoned.
RegistryGuard lock_helper_registry();
// Tests: empties the registry and clears its poison mark.
void reset_helper_registry_for_testing();

bool wait_helper_finished(ClipboardHelperRecord& record, Clock::duration limit = kFinishWaitLimit);
void mark_helper_finished(ClipboardHelperRecord& record);
std::unique_ptr<ClipboardHelperChild> take_helper_child(ClipboardHelperRecord& record);
void restore_helper_child(ClipboardHelperRecord& record,
                          std::unique_ptr<ClipboardHelperChild> child);
void mark_helper_reaped(ClipboardHelperRecord& record);
bool is_helper_finished(ClipboardHelperRecord& record);
bool is_helper_registered(const Uuid& operation_id);
void release_restart_claim(uint64_t token);

// The run's hold on its helper while the wait uses it: an unreaped child goes back into the
// record's slot when the guard is released.
class TakenHelperChild {
 public:
  TakenHelperChild(RecordPtr record, std::unique_ptr<ClipboardHelperChild> child)
      : record_(std::move(record)), child_(std::move(child)) {}
  TakenHelperChild(const TakenHelperChild&) = delete;
  TakenHelperChild& operator=(const TakenHelperChild&) = delete;
  ~TakenHelperChild() {
    if (!reaped && child_) restore_helper_child(*record_, std::move(child_));
    record_.reset();
    child_.reset();
  }
  ClipboardHelperChild& child() { return *child_; }
  bool reaped = false;

 private:
  RecordPtr record_;
  std::unique_ptr<ClipboardHelperChild> child_;
};

}  // namespace pixmaron::clipboard
