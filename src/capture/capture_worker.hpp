// The capture worker supervisor: every grab, window listing, preview, overlay capture, GIF frame
// loop, GIF encoding and stitching job runs on its own named thread under one process-wide
// registry. The registry admits at most 256 tracked workers and one per family, holds each new
// thread at a start gate until the job is registered, lets the submitter wait with a deadline and
// a grace period, and keeps each finished worker's terminal record as proof until its owner claims
// and retires it. A reaper thread records finished workers every 5 ms.
//
// How a submitter runs one job (see the capture and recording commands):
//   auto adm = admit_capture_job(family, request, session, session, kind);        // 1
//   auto job = capture_worker_thread_spawn<T>([..]() -> Result<T, std::string> {...});  // 2
//   (lease-bound: reserve the worker on the lease here; on refusal drop `job` and
//    remove_capture_worker(adm->worker_id))
//   auto handle = open_worker_start_gate(adm->worker_id, job->control, adm->status);   // 3
//   auto wait = await_capture_worker_terminal(*handle, std::chrono::seconds(15));      // 4
//   Terminated: job->outcome->take() ...; not retained: collect_finished_worker(id)
//   release_capture_worker_handle(*handle);
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <variant>

#include "capture/capture_types.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"

namespace pixmaron::capture {

// Thread names. Linux keeps 15 bytes of an OS thread name; the full names are the program's own.
inline constexpr const char* kCaptureWorkerThreadName = "pixmaron-capture-worker";
inline constexpr const char* kCaptureWorkerOsThreadName = "pixmaron-cworkr";
inline constexpr const char* kCaptureReaperThreadName = "pixmaron-capture-reaper";
inline constexpr const char* kCaptureReaperOsThreadName = "pixmaron-creapr";
// The full name of the calling thread when it is a supervisor thread, else empty.
const std::string& current_capture_thread_name();

inline constexpr size_t kCaptureWorkerCapacity = 256;
inline constexpr size_t kRetiredWorkerMemory = 256;
inline constexpr size_t kWorkerMessageLimit = 1024;
inline constexpr std::chrono::milliseconds kWorkerPollInterval{5};
inline constexpr std::chrono::seconds kWorkerGrace{2};

// The supervisor's capture kinds (its own numbering: Window comes before Region).
enum class CaptureKind : uint8_t {
  Screen = 0,
  Window,
  Region,
  Quick,
  Ocr,
  Translate,
  Beautify,
  Gif,
  Scroll,
  Markup,
};
CaptureKind capture_kind_of(CaptureAction action);
inline CaptureKind capture_kind_of(LegacyCaptureAction a) { return capture_kind_of(to_action(a)); }
std::string_view capture_kind_name(CaptureKind k);

// At most one worker per family is tracked.
struct CaptureFamily {
  enum class Tag : uint8_t { Action, WindowList, WindowThumbnail };
  Tag tag = Tag::Action;
  CaptureKind kind = CaptureKind::Screen;  // Action only
  uint32_t window_id = 0;                  // WindowThumbnail only

  static CaptureFamily action(CaptureKind k) { return {Tag::Action, k, 0}; }
  static CaptureFamily action(CaptureAction a) { return action(capture_kind_of(a)); }
  static CaptureFamily window_list() { return {Tag::WindowList, CaptureKind::Screen, 0}; }
  static CaptureFamily window_thumbnail(uint32_t id) {
    return {Tag::WindowThumbnail, CaptureKind::Screen, id};
  }
  // "Region", "window-list", "window-thumbnail-42"
  std::string display() const;
  friend bool operator==(const CaptureFamily& a, const CaptureFamily& b) {
    if (a.tag != b.tag) return false;
    if (a.tag == Tag::Action) return a.kind == b.kind;
    if (a.tag == Tag::WindowThumbnail) return a.window_id == b.window_id;
    return true;
  }
};

struct CaptureFamilyHash {
  size_t operator()(const CaptureFamily& f) const noexcept {
    size_t h = static_cast<size_t>(f.tag) << 40;
    if (f.tag == CaptureFamily::Tag::Action) h ^= static_cast<size_t>(f.kind);
    if (f.tag == CaptureFamily::Tag::WindowThumbnail) h ^= f.window_id;
    return h;
  }
};

// The proof that a worker has finished.
struct CaptureWorkerTerminal {
  std::optional<std::string> message;  // failure text, at most 1024 bytes
  CaptureFamily family;
  Uuid worker_id;
  Uuid instance_token;
  std::optional<Uuid> request_id;
  std::optional<Uuid> session_id;
  std::optional<Uuid> owner_session_id;
  CaptureKind action = CaptureKind::Screen;
  bool completed = false;  // the job returned a value
  bool terminal = true;
};

struct CaptureWorkerError {
  enum class Kind : uint8_t {
    AdmissionClosed,
    FamilyBusy,
    UnknownWorker,
    WorkerJoining,
    CapacityReached,
    StartGateFailed,
    RuntimePoisoned,
    SupervisorPoisoned,
  };
  Kind kind = Kind::AdmissionClosed;
  CaptureFamily family;  // FamilyBusy
  Uuid worker_id;        // FamilyBusy (the owner), UnknownWorker, WorkerJoining, StartGateFailed
  uint32_t limit = 0;    // CapacityReached
  std::string text() const;
};

inline constexpr const char* kWorkerStoppedBeforeStart = "capture worker stopped before start";
inline constexpr const char* kWorkerFailed = "capture worker failed";
inline constexpr const char* kWorkerPanicked = "capture worker panicked";
inline constexpr const char* kWorkerNoResult = "capture worker exited without a result";

// Cuts a failure text to at most 1024 bytes, ending on a UTF-8 character boundary.
std::optional<std::string> truncate_worker_message(std::optional<std::string> text);

// The terminal slot shared by the registry entry and the submitter's handle.
class CaptureWorkerStatus {
 public:
  std::optional<CaptureWorkerTerminal> get() const {
    std::lock_guard lk(mu_);
    return terminal_;
  }
  void set(const CaptureWorkerTerminal& t) {
    std::lock_guard lk(mu_);
    terminal_ = t;
  }

 private:
  mutable std::mutex mu_;
  std::optional<CaptureWorkerTerminal> terminal_;
};

// The job's result cell, seen without its value type.
class CaptureJobOutcomeBase {
 public:
  enum class State { Empty, Ok, Failed };
  virtual ~CaptureJobOutcomeBase() = default;
  // The state, and the failure text when failed.
  virtual std::pair<State, std::string> peek() const = 0;
  virtual void set_failed(std::string text) = 0;
};

// The job's result cell: empty, ok(value) or failed(text); written once by the worker thread.
template <class T>
class CaptureJobOutcome final : public CaptureJobOutcomeBase {
 public:
  // Index 0: no result, 1: the value, 2: the failure text (read by index, T may be a string).
  using Value = std::variant<std::monostate, T, std::string>;
  std::pair<State, std::string> peek() const override {
    std::lock_guard lk(mu_);
    if (v_.index() == 1) return {State::Ok, {}};
    if (v_.index() == 2) return {State::Failed, std::get<2>(v_)};
    return {State::Empty, {}};
  }
  void set_failed(std::string text) override {
    std::lock_guard lk(mu_);
    v_.template emplace<2>(std::move(text));  // by index: T may itself be a string
  }
  void set_ok(T value) {
    std::lock_guard lk(mu_);
    v_.template emplace<1>(std::move(value));
  }
  // Moves the result out and leaves the cell empty: monostate (no result), T or the failure.
  Value take() {
    std::lock_guard lk(mu_);
    Value out = std::move(v_);
    v_.template emplace<0>();
    return out;
  }

 private:
  mutable std::mutex mu_;
  Value v_;
};

// The one-message start gate between the spawner and the worker thread.
struct StartGate {
  std::mutex mu;
  std::condition_variable cv;
  bool sent = false;
  bool sender_gone = false;
  bool receiver_gone = false;
};

// Answer of take_terminal.
struct TerminalReport {
  std::optional<std::string> message;
  bool completed = false;
};

// Shared between the submitter and the registry entry; the last share stops the worker.
class CaptureWorkerControl {
 public:
  CaptureWorkerControl(std::shared_ptr<std::atomic<bool>> cancel,
                       std::shared_ptr<CaptureJobOutcomeBase> outcome,
                       std::shared_ptr<StartGate> gate);
  ~CaptureWorkerControl();  // drop_worker_control
  CaptureWorkerControl(const CaptureWorkerControl&) = delete;
  CaptureWorkerControl& operator=(const CaptureWorkerControl&) = delete;

  Result<void, CaptureWorkerError> release_start_gate();
  Result<void, CaptureWorkerError> cancel();
  bool is_finished();
  TerminalReport take_terminal();

  bool cancel_requested() const { return cancel_->load(); }
  const std::shared_ptr<CaptureJobOutcomeBase>& outcome() const { return outcome_; }
  void attach_thread(std::thread t, std::shared_ptr<std::atomic<bool>> ended);

 private:
  std::shared_ptr<std::atomic<bool>> cancel_;
  std::shared_ptr<CaptureJobOutcomeBase> outcome_;
  std::mutex gate_mu_;
  std::shared_ptr<StartGate> gate_;  // the sending end; empty once used
  std::mutex join_mu_;
  std::optional<std::thread> thread_;
  std::shared_ptr<std::atomic<bool>> ended_;
};

// What the spawn hands back: the control and the typed result cell.
template <class T>
struct CaptureWorkerJob {
  std::shared_ptr<CaptureWorkerControl> control;
  std::shared_ptr<CaptureJobOutcome<T>> outcome;
};

struct AdmittedWorker {
  Uuid worker_id;
  Uuid instance_token;
  std::shared_ptr<CaptureWorkerStatus> status;
};

class CaptureWorkerRegistry;

struct CaptureWorkerHandle {
  std::shared_ptr<CaptureWorkerRegistry> registry;
  std::shared_ptr<CaptureWorkerStatus> status;
  Uuid worker_id;
};

struct CaptureWorkerWait {
  enum class Kind { Terminated, StoppedAfterTimeout, TerminationPending };
  Kind kind = Kind::Terminated;
  std::optional<CaptureWorkerTerminal> terminal;  // Terminated
  Uuid worker_id;
};

enum class SettleStatus { NotAttached, CancelInProgress, CancelDelivered };
enum class StopAllResult { AllSettled, WorkersRemain, RegistryPoisoned };

// The registry. The process has one (capture_worker_registry()); tests may build their own.
class CaptureWorkerRegistry : public std::enable_shared_from_this<CaptureWorkerRegistry> {
 public:
  enum class State { Open, Stopping, Closed };
  enum class EntryState { Admitted, Opening, Running, Stopping, Finished };
  enum class StopState { None, Delivering, Delivered };

  // Builds a registry and starts its reaper; a reaper that cannot start leaves it closed.
  static std::shared_ptr<CaptureWorkerRegistry> create();
  ~CaptureWorkerRegistry();

  std::optional<Uuid> find_family_owner(const CaptureFamily& family);
  std::optional<CaptureWorkerTerminal> snapshot(const Uuid& worker_id);
  Result<AdmittedWorker, CaptureWorkerError> admit(const CaptureFamily& family,
                                                   std::optional<Uuid> request_id,
                                                   std::optional<Uuid> session_id,
                                                   std::optional<Uuid> owner_session_id,
                                                   CaptureKind action);
  void remove(const Uuid& worker_id);
  Result<CaptureWorkerHandle, CaptureWorkerError> open_start_gate(
      const Uuid& worker_id, const std::shared_ptr<CaptureWorkerControl>& control,
      const std::shared_ptr<CaptureWorkerStatus>& status);
  Result<CaptureWorkerTerminal, CaptureWorkerError> claim(const Uuid& worker_id);
  Result<CaptureWorkerTerminal, CaptureWorkerError> retire(const Uuid& worker_id);
  Result<void, std::string> collect_finished(const Uuid& worker_id);
  Result<SettleStatus, CaptureWorkerError> settle(const Uuid& worker_id);
  StopAllResult stop_all();
  bool close_admission_for_exit();

  State state();
  bool poisoned() const { return poisoned_.load(); }
  size_t live_count();
  // Marks the registry poisoned, as a failed holder of its lock would (tests).
  void poison() { poisoned_.store(true); }

 private:
  struct Entry {
    CaptureFamily family;
    std::shared_ptr<CaptureWorkerStatus> status;
    Uuid instance_token;
    std::shared_ptr<CaptureWorkerControl> control;
    std::optional<Uuid> request_id, session_id, owner_session_id;
    CaptureKind action = CaptureKind::Screen;
    StopState stop_state = StopState::None;
    EntryState state = EntryState::Admitted;
  };
  CaptureWorkerRegistry() = default;
  static void reaper_loop(std::weak_ptr<CaptureWorkerRegistry> weak);
  void reaper_pass();
  void record_terminal(const Uuid& worker_id, const TerminalReport& report);
  std::unique_lock<std::mutex> lock();

  std::mutex mu_;
  std::unordered_map<Uuid, Entry> live_;
  std::unordered_map<CaptureFamily, Uuid, CaptureFamilyHash> family_owners_;
  std::unordered_map<Uuid, CaptureWorkerTerminal> finished_;
  std::unordered_map<Uuid, CaptureWorkerTerminal> claimed_;
  std::unordered_map<Uuid, CaptureWorkerTerminal> retired_;
  std::deque<Uuid> retired_order_;
  State state_ = State::Open;

  std::mutex reaper_mu_;
  std::thread reaper_;
  std::atomic<bool> closed_{false};
  std::atomic<bool> poisoned_{false};
};

// ---- the process-wide supervisor ----

// Created on first use (its reaper starts then) and kept for the life of the process.
std::shared_ptr<CaptureWorkerRegistry> capture_worker_registry();

std::optional<Uuid> find_family_owner(const CaptureFamily& family);
std::optional<CaptureWorkerTerminal> capture_worker_snapshot(const Uuid& worker_id);
Result<AdmittedWorker, CaptureWorkerError> admit_capture_job(const CaptureFamily& family,
                                                             std::optional<Uuid> request_id,
                                                             std::optional<Uuid> session_id,
                                                             std::optional<Uuid> owner_session_id,
                                                             CaptureKind action);
void remove_capture_worker(const Uuid& worker_id);
Result<CaptureWorkerHandle, CaptureWorkerError> open_worker_start_gate(
    const Uuid& worker_id, const std::shared_ptr<CaptureWorkerControl>& control,
    const std::shared_ptr<CaptureWorkerStatus>& status);
Result<CaptureWorkerTerminal, CaptureWorkerError> claim_worker_terminal(const Uuid& worker_id);
Result<CaptureWorkerTerminal, CaptureWorkerError> retire_capture_worker(const Uuid& worker_id);
Result<void, std::string> collect_finished_worker(const Uuid& worker_id);
Result<SettleStatus, CaptureWorkerError> settle_capture_worker(const Uuid& worker_id);
void release_capture_worker_handle(CaptureWorkerHandle& handle);

// Waits for the worker on the calling task's thread, polling every 5 ms up to the timeout; then
// cancels it and grants 2 s of grace. Never fails.
CaptureWorkerWait await_capture_worker_terminal(const CaptureWorkerHandle& handle,
                                                std::chrono::nanoseconds timeout);

StopAllResult stop_all_capture_workers_result();
// Closes worker admission for exit, marks the supervisor stopping and answers whether every
// capture worker has settled.
bool close_capture_admission_for_exit();
// 1 when no live worker remains, 0 when some are live, 2 when the registry is poisoned.
int stop_all_capture_workers();

// ---- spawning ----

namespace detail {
// Starts the worker thread; RuntimePoisoned when it cannot be created.
Result<std::shared_ptr<CaptureWorkerControl>, CaptureWorkerError> spawn_worker_thread(
    std::function<void()> run_job, std::shared_ptr<std::atomic<bool>> cancel,
    std::shared_ptr<CaptureJobOutcomeBase> outcome);
}  // namespace detail

// Starts a worker thread that waits at its start gate and then runs `job` (unless cancelled
// first). A job answers its value or a failure text (an empty text counts as no text); an
// exception escaping it is recorded as "capture worker panicked".
template <class T>
Result<CaptureWorkerJob<T>, CaptureWorkerError> capture_worker_thread_spawn(
    std::function<Result<T, std::string>()> job) {
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto outcome = std::make_shared<CaptureJobOutcome<T>>();
  // The worker thread holds its own share of the cell.
  auto run = [job = std::move(job), cell = outcome]() mutable {
    std::string failure;
    bool ok = false;
    std::optional<T> value;
    try {
      auto r = job();
      if (r.ok()) {
        value.emplace(std::move(r).value());
        ok = true;
      } else {
        failure = r.error().empty() ? std::string(kWorkerFailed) : std::move(r).error();
      }
    } catch (...) {
      failure = kWorkerPanicked;
    }
    if (ok) {
      cell->set_ok(std::move(*value));
    } else {
      cell->set_failed(*truncate_worker_message(failure));
    }
  };
  auto control = detail::spawn_worker_thread(std::move(run), cancel, outcome);
  if (!control) return err(control.error());
  return CaptureWorkerJob<T>{*control, outcome};
}

}  // namespace pixmaron::capture
