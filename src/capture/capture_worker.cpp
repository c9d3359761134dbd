/*
 * Runs each capture job on its own thread and tracks it from admission to retirement. A worker id
 * passes through admit, open_start_gate, the reaper's record_terminal, claim and retire, and its
 * entry or record moves between the maps live_, finished_, claimed_ and retired_, all guarded by
 * mu_. Stopping goes through settle, which sets the cancel flag and opens the gate so that a
 * waiting thread can leave. Calls into a control that may block are made with mu_ released, so
 * entries are looked up again afterwards. The free functions near the end forward to one
 * process-wide registry.
 */
#include "capture/capture_worker.hpp"

#include <pthread.h>

#include <array>
#include <vector>

namespace pixmaron::capture {

namespace {

thread_local std::string t_thread_name;

// Linux refuses an OS thread name longer than 15 bytes and leaves the old one in place, so a short
// form is passed separately. The full name goes into the thread-local string that
// current_capture_thread_name() reads.
void name_this_thread(const char* full, const char* os_name) {
  t_thread_name = full;
  pthread_setname_np(pthread_self(), os_name);
}

using Clock = std::chrono::steady_clock;
using K = CaptureWorkerError::Kind;

// Fills only the kind and the id. For FamilyBusy and CapacityReached the caller must also set
// family or limit, because text() prints them.
CaptureWorkerError make_error(K kind, Uuid id = {}) {
  CaptureWorkerError e;
  e.kind = kind;
  e.worker_id = id;
  return e;
}

}  // namespace

const std::string& current_capture_thread_name() { return t_thread_name; }

// Maps by name rather than by casting, because CaptureKind has its own numbering. A value outside
// the listed enumerators leaves the switch and becomes Screen.
CaptureKind capture_kind_of(CaptureAction action) {
  switch (action) {
    case CaptureAction::Screen: return CaptureKind::Screen;
    case CaptureAction::Region: return CaptureKind::Region;
    case CaptureAction::Window: return CaptureKind::Window;
    case CaptureAction::Quick: return CaptureKind::Quick;
    case CaptureAction::Ocr: return CaptureKind::Ocr;
    case CaptureAction::Translate: return CaptureKind::Translate;
    case CaptureAction::Beautify: return CaptureKind::Beautify;
    case CaptureAction::Gif: return CaptureKind::Gif;
    case CaptureAction::Scroll: return CaptureKind::Scroll;
    case CaptureAction::Markup: return CaptureKind::Markup;
  }
  return CaptureKind::Screen;
}

std::string_view capture_kind_name(CaptureKind k) {
  // The order must match the CaptureKind enumerators, since the value is used as the index: Region
  // is 2 and picks the third name. A new kind needs an entry here, otherwise it prints as "?".
  static constexpr std::array<std::string_view, 10> names = {
      "Screen", "Window", "Region", "Quick", "Ocr", "Translate", "Beautify", "Gif", "Scroll",
      "Markup"};
  auto i = static_cast<size_t>(k);
  return i < names.size() ? names[i] : std::string_view("?");
}

std::string CaptureFamily::display() const {
  switch (tag) {
    case Tag::Action: return std::string(capture_kind_name(kind));
    case Tag::WindowList: return "window-list";
    case Tag::WindowThumbnail: return "window-thumbnail-" + std::to_string(window_id);
  }
  return {};
}

std::string CaptureWorkerError::text() const {
  switch (kind) {
    case K::AdmissionClosed: return "capture admission is closed";
    case K::FamilyBusy:
      return "capture family " + family.display() + " is busy (" + worker_id.str() + ")";
    case K::UnknownWorker: return "unknown capture worker " + worker_id.str();
    case K::WorkerJoining: return "capture worker " + worker_id.str() + " is joining";
    case K::CapacityReached:
      return "capture worker capacity reached (" + std::to_string(limit) + ")";
    case K::StartGateFailed:
      return "capture worker " + worker_id.str() + " could not pass its start gate";
    case K::RuntimePoisoned: return "capture runtime is poisoned";
    case K::SupervisorPoisoned: return "capture supervisor is poisoned";
  }
  return {};
}

// Reading the byte at the limit is valid because longer texts alone get that far. For example,
// with 1023 ASCII bytes followed by a two-byte character, the byte at 1024 is a continuation byte,
// so end drops to 1023 and the whole character is left out. The result can therefore be shorter
// than the limit.
std::optional<std::string> truncate_worker_message(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  if (text->size() <= kWorkerMessageLimit) return text;
  size_t end = kWorkerMessageLimit;
  // Step back over continuation bytes so that the cut falls before a character's first byte.
  while (end > 0 && (static_cast<unsigned char>((*text)[end]) & 0xC0) == 0x80) --end;
  text->resize(end);
  return text;
}

// ---- the worker control ----

CaptureWorkerControl::CaptureWorkerControl(std::shared_ptr<std::atomic<bool>> cancel,
                                           std::shared_ptr<CaptureJobOutcomeBase> outcome,
                                           std::shared_ptr<StartGate> gate)
    : cancel_(std::move(cancel)), outcome_(std::move(outcome)), gate_(std::move(gate)) {}

// Called after the thread has started, which is harmless because the thread is still held at the
// gate. The ended flag arrives together with the thread, so is_finished() sees both or neither.
void CaptureWorkerControl::attach_thread(std::thread t, std::shared_ptr<std::atomic<bool>> ended) {
  std::lock_guard lk(join_mu_);
  thread_ = std::move(t);
  ended_ = std::move(ended);
}

Result<void, CaptureWorkerError> CaptureWorkerControl::release_start_gate() {
  std::shared_ptr<StartGate> gate;
  {
    std::lock_guard lk(gate_mu_);
    // Moving the gate out makes the release a one-time act. A later call, such as cancel() on a
    // worker already running, finds it empty and answers Ok.
    gate = std::move(gate_);
    gate_.reset();
  }
  if (!gate) return Ok{};
  bool delivered = false;
  {
    std::lock_guard lk(gate->mu);
    if (!gate->receiver_gone) {
      // The flag is set under the gate's mutex, which the worker holds while testing its wait
      // condition, so the wake-up cannot be missed.
      gate->sent = true;
      delivered = true;
    }
    gate->sender_gone = true;
  }
  gate->cv.notify_all();
  if (!delivered) return err(make_error(K::RuntimePoisoned));
  return Ok{};
}

Result<void, CaptureWorkerError> CaptureWorkerControl::cancel() {
  // The flag must be set before the gate opens. A worker still waiting then wakes, sees it and
  // records that it was stopped before start instead of running the job. The thread function tests
  // the flag just that once, so a job already under way is not interrupted by it.
  cancel_->store(true);
  return release_start_gate();
}

bool CaptureWorkerControl::is_finished() {
  std::lock_guard lk(join_mu_);
  // No thread means that none was attached or that take_terminal() has already taken it, so there
  // is nothing left to wait for.
  if (!thread_) return true;
  return ended_ && ended_->load();
}

// Waits for the thread and turns the result cell into a report. The thread is moved out under
// join_mu_ but joined after the lock is released, so is_finished() does not block behind the join.
TerminalReport CaptureWorkerControl::take_terminal() {
  std::optional<std::thread> t;
  {
    std::lock_guard lk(join_mu_);
    t = std::move(thread_);
    // A moved-from optional still counts as holding a value, so it has to be reset for
    // is_finished() to see that the thread is gone.
    thread_.reset();
  }
  if (t && t->joinable()) {
    // A thread cannot join itself; std::thread reports that as an error. Detaching covers a call
    // made on the worker's own thread.
    if (t->get_id() == std::this_thread::get_id()) {
      t->detach();
    } else {
      t->join();
    }
  }
  // peek() leaves the value in the cell for the submitter. The submitter must not take() it before
  // the terminal record exists, because an emptied cell is reported here as a worker without a
  // result.
  auto [state, text] = outcome_->peek();
  switch (state) {
    case CaptureJobOutcomeBase::State::Ok: return {std::nullopt, true};
    case CaptureJobOutcomeBase::State::Failed: return {std::move(text), false};
    case CaptureJobOutcomeBase::State::Empty:
    default: return {std::string(kWorkerNoResult), false};
  }
}

// Unlike cancel(), this marks the sender as gone without sending, so a worker still at the gate
// leaves without running the job or writing an outcome. If the job has already started, the
// destructor blocks until it returns. For that reason the last share of a control should not be
// dropped while the registry lock is held.
CaptureWorkerControl::~CaptureWorkerControl() {
  cancel_->store(true);
  std::shared_ptr<StartGate> gate;
  {
    std::lock_guard lk(gate_mu_);
    gate = std::move(gate_);
  }
  if (gate) {
    {
      std::lock_guard lk(gate->mu);
      gate->sender_gone = true;
    }
    gate->cv.notify_all();
  }
  std::optional<std::thread> t;
  {
    std::lock_guard lk(join_mu_);
    t = std::move(thread_);
  }
  if (t && t->joinable()) {
    if (t->get_id() == std::this_thread::get_id()) {
      t->detach();
    } else {
      t->join();
    }
  }
}

namespace detail {

Result<std::shared_ptr<CaptureWorkerControl>, CaptureWorkerError> spawn_worker_thread(
    std::function<void()> run_job, std::shared_ptr<std::atomic<bool>> cancel,
    std::shared_ptr<CaptureJobOutcomeBase> outcome) {
  auto gate = std::make_shared<StartGate>();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  auto control = std::make_shared<CaptureWorkerControl>(cancel, outcome, gate);
  try {
    std::thread t([gate, cancel, outcome, ended, run_job = std::move(run_job)]() mutable {
      name_this_thread(kCaptureWorkerThreadName, kCaptureWorkerOsThreadName);
      bool opened = false;
      {
        std::unique_lock lk(gate->mu);
        // Either flag ends the wait. Only sent allows the job to run, while sender_gone alone
        // means that the control was destroyed first.
        gate->cv.wait(lk, [&] { return gate->sent || gate->sender_gone; });
        opened = gate->sent;
      }
      if (opened) {
        if (cancel->load()) {
          outcome->set_failed(kWorkerStoppedBeforeStart);
        } else {
          run_job();
        }
      }
      // Destroys the job and what it captured before the worker counts as ended, so resources
      // owned by the job are already released when its terminal record appears.
      run_job = nullptr;
      {
        std::lock_guard lk(gate->mu);
        gate->receiver_gone = true;
      }
      // Stays the last step of the thread function. Once the reaper sees this flag, its join waits
      // just for the thread to unwind.
      ended->store(true);
    });
    control->attach_thread(std::move(t), ended);
  } catch (...) {
    return err(make_error(K::RuntimePoisoned));
  }
  return control;
}

}  // namespace detail

// ---- the registry ----

std::shared_ptr<CaptureWorkerRegistry> CaptureWorkerRegistry::create() {
  std::shared_ptr<CaptureWorkerRegistry> reg(new CaptureWorkerRegistry());
  // The reaper gets a weak reference; a shared one would keep the registry alive for as long as
  // the thread runs.
  std::weak_ptr<CaptureWorkerRegistry> weak = reg;
  try {
    std::thread t(&CaptureWorkerRegistry::reaper_loop, weak);
    std::lock_guard lk(reg->reaper_mu_);
    reg->reaper_ = std::move(t);
  } catch (...) {
    // Without a reaper no worker would ever be recorded as finished, so the registry refuses
    // admission from the start.
    reg->state_ = State::Closed;
    reg->closed_.store(true);
  }
  return reg;
}

// No reaper pass can be under way on another thread here, because a pass holds a share of the
// registry. A joined reaper is at most finishing its sleep, after which its weak reference fails
// and it returns. If the reaper dropped the last share itself, this runs on its own thread and
// must detach.
CaptureWorkerRegistry::~CaptureWorkerRegistry() {
  std::lock_guard lk(reaper_mu_);
  if (reaper_.joinable()) {
    if (reaper_.get_id() == std::this_thread::get_id()) {
      reaper_.detach();
    } else {
      reaper_.join();
    }
  }
}

std::unique_lock<std::mutex> CaptureWorkerRegistry::lock() { return std::unique_lock(mu_); }

CaptureWorkerRegistry::State CaptureWorkerRegistry::state() {
  auto lk = lock();
  return state_;
}

size_t CaptureWorkerRegistry::live_count() {
  auto lk = lock();
  return live_.size();
}

std::optional<Uuid> CaptureWorkerRegistry::find_family_owner(const CaptureFamily& family) {
  auto lk = lock();
  auto it = family_owners_.find(family);
  if (it == family_owners_.end()) return std::nullopt;
  return it->second;
}

// An id is in at most one of the three maps. A live worker yields nothing, and so does a retired
// one that has been pushed out of the bounded history.
std::optional<CaptureWorkerTerminal> CaptureWorkerRegistry::snapshot(const Uuid& id) {
  auto lk = lock();
  if (auto it = finished_.find(id); it != finished_.end()) return it->second;
  if (auto it = claimed_.find(id); it != claimed_.end()) return it->second;
  if (auto it = retired_.find(id); it != retired_.end()) return it->second;
  return std::nullopt;
}

Result<AdmittedWorker, CaptureWorkerError> CaptureWorkerRegistry::admit(
    const CaptureFamily& family, std::optional<Uuid> request_id, std::optional<Uuid> session_id,
    std::optional<Uuid> owner_session_id, CaptureKind action) {
  if (poisoned_.load()) return err(make_error(K::SupervisorPoisoned));
  AdmittedWorker out{Uuid::v4(), Uuid::v4(), std::make_shared<CaptureWorkerStatus>()};
  auto lk = lock();
  if (poisoned_.load()) return err(make_error(K::SupervisorPoisoned));
  if (state_ != State::Open) return err(make_error(K::AdmissionClosed));
  // Finished and claimed records count until they are retired, so owners that do not collect them
  // use up capacity. With 200 live, 50 finished and 6 claimed the sum is 256 and the next job is
  // refused.
  if (live_.size() + finished_.size() + claimed_.size() >= kCaptureWorkerCapacity) {
    auto e = make_error(K::CapacityReached);
    e.limit = static_cast<uint32_t>(kCaptureWorkerCapacity);
    return err(e);
  }
  // The family stays taken after its worker has finished, until retire() frees it. The error
  // carries the id of the current owner.
  if (auto it = family_owners_.find(family); it != family_owners_.end()) {
    auto e = make_error(K::FamilyBusy, it->second);
    e.family = family;
    return err(e);
  }
  // The owner and the live entry are added under one lock hold, so no other caller sees one
  // without the other. The entry has no control yet; open_start_gate() attaches it.
  family_owners_.emplace(family, out.worker_id);
  Entry entry;
  entry.family = family;
  entry.status = out.status;
  entry.instance_token = out.instance_token;
  entry.request_id = request_id;
  entry.session_id = session_id;
  entry.owner_session_id = owner_session_id;
  entry.action = action;
  live_.emplace(out.worker_id, std::move(entry));
  return out;
}

void CaptureWorkerRegistry::remove(const Uuid& id) {
  auto lk = lock();
  auto it = live_.find(id);
  // Applies only to a worker that was admitted but has no control attached. After that the worker
  // must go through settle, claim and retire, and this call does nothing. The entry and its family
  // are freed without a terminal record.
  if (it == live_.end() || it->second.control) return;
  auto fam = family_owners_.find(it->second.family);
  if (fam != family_owners_.end() && fam->second == id) family_owners_.erase(fam);
  live_.erase(it);
}

Result<CaptureWorkerHandle, CaptureWorkerError> CaptureWorkerRegistry::open_start_gate(
    const Uuid& id, const std::shared_ptr<CaptureWorkerControl>& control,
    const std::shared_ptr<CaptureWorkerStatus>& status) {
  CaptureWorkerHandle handle{shared_from_this(), status, id};
  auto lk = lock();
  bool poisoned = poisoned_.load();
  bool not_open = state_ != State::Open;
  auto it = live_.find(id);
  if (it == live_.end() || it->second.control ||
      (it->second.state != EntryState::Admitted && it->second.state != EntryState::Stopping)) {
    // The control was not accepted, so the registry will not stop this thread later. Cancelling it
    // here lets it leave the gate without running the job.
    lk.unlock();
    (void)control->cancel();
    return err(make_error(K::StartGateFailed, id));
  }
  it->second.control = control;
  // A stop came in between admission and this call. The control is attached all the same, so the
  // cancelled worker is reaped and leaves a terminal record. Unless the registry is poisoned, the
  // caller gets a normal handle and can wait for that record.
  if (poisoned || not_open || it->second.state == EntryState::Stopping) {
    it->second.state = EntryState::Stopping;
    lk.unlock();
    (void)settle(id);
    if (poisoned) return err(make_error(K::SupervisorPoisoned));
    return handle;
  }
  // Opening marks that the gate is being released without the lock. A settle() in that gap changes
  // it to Stopping, and the check below then leaves that state alone.
  it->second.state = EntryState::Opening;
  lk.unlock();
  auto released = control->release_start_gate();
  if (!released) {
    (void)settle(id);
    return err(make_error(K::StartGateFailed, id));
  }
  lk.lock();
  if (poisoned_.load()) {
    lk.unlock();
    (void)settle(id);
    return err(make_error(K::SupervisorPoisoned));
  }
  it = live_.find(id);
  if (it != live_.end()) {
    bool settle_after = false;
    if (it->second.state == EntryState::Opening) {
      if (state_ == State::Open) {
        it->second.state = EntryState::Running;
      } else {
        it->second.state = EntryState::Stopping;
        settle_after = true;
      }
    }
    lk.unlock();
    if (settle_after) (void)settle(id);
    return handle;
  }
  lk.unlock();
  // A short job may have ended and been recorded while the lock was released, so a missing live
  // entry is still a success if the status or a stored record proves that it finished.
  if (status->get() || snapshot(id)) return handle;
  (void)control->cancel();
  return err(make_error(K::StartGateFailed, id));
}

// Takes the finished record for the owner and keeps it until retire(). Repeated claims return the
// same record, even after retirement while it is remembered. A worker that is still live gets
// UnknownWorker.
Result<CaptureWorkerTerminal, CaptureWorkerError> CaptureWorkerRegistry::claim(const Uuid& id) {
  if (poisoned_.load()) return err(make_error(K::SupervisorPoisoned));
  auto lk = lock();
  if (poisoned_.load()) return err(make_error(K::SupervisorPoisoned));
  if (auto it = retired_.find(id); it != retired_.end()) return it->second;
  if (auto it = claimed_.find(id); it != claimed_.end()) return it->second;
  if (auto it = finished_.find(id); it != finished_.end()) {
    CaptureWorkerTerminal t = it->second;
    finished_.erase(it);
    claimed_.emplace(id, t);
    return t;
  }
  return err(make_error(K::UnknownWorker, id));
}

Result<CaptureWorkerTerminal, CaptureWorkerError> CaptureWorkerRegistry::retire(const Uuid& id) {
  if (poisoned_.load()) return err(make_error(K::SupervisorPoisoned));
  auto lk = lock();
  if (poisoned_.load()) return err(make_error(K::SupervisorPoisoned));
  if (auto it = retired_.find(id); it != retired_.end()) return it->second;
  auto it = claimed_.find(id);
  // Retirement requires a claim first. An id that is live, finished but unclaimed, or unknown gets
  // this same error.
  if (it == claimed_.end()) return err(make_error(K::WorkerJoining, id));
  CaptureWorkerTerminal t = it->second;
  claimed_.erase(it);
  if (auto fam = family_owners_.find(t.family); fam != family_owners_.end() && fam->second == id)
    family_owners_.erase(fam);
  retired_.emplace(id, t);
  retired_order_.push_back(id);
  // Keeps the newest 256 retired records. Adding the 257th drops the oldest, and claim() on that
  // id then answers UnknownWorker.
  while (retired_order_.size() > kRetiredWorkerMemory) {
    retired_.erase(retired_order_.front());
    retired_order_.pop_front();
  }
  return t;
}

Result<void, std::string> CaptureWorkerRegistry::collect_finished(const Uuid& id) {
  auto c = claim(id);
  if (!c) return err(c.error().text());
  auto r = retire(id);
  if (!r) return err(r.error().text());
  return Ok{};
}

// Marks a worker as stopping and delivers its cancel at most once. It does not wait for the thread
// to end; the reaper notices that later.
Result<SettleStatus, CaptureWorkerError> CaptureWorkerRegistry::settle(const Uuid& id) {
  auto lk = lock();
  auto it = live_.find(id);
  if (it == live_.end()) {
    if (finished_.count(id) || claimed_.count(id) || retired_.count(id))
      return SettleStatus::CancelDelivered;
    return err(make_error(K::UnknownWorker, id));
  }
  Entry& e = it->second;
  if (e.state == EntryState::Admitted || e.state == EntryState::Opening ||
      e.state == EntryState::Running)
    e.state = EntryState::Stopping;
  if (e.stop_state == StopState::Delivering) return SettleStatus::CancelInProgress;
  if (e.stop_state == StopState::Delivered) return SettleStatus::CancelDelivered;
  // No thread is registered yet. The entry is already Stopping, so open_start_gate() will deliver
  // the cancel when it attaches the control.
  if (!e.control) return SettleStatus::NotAttached;
  // Reserves the delivery before the lock is released, so a second caller gets CancelInProgress
  // instead of cancelling as well.
  e.stop_state = StopState::Delivering;
  auto control = e.control;
  lk.unlock();
  Result<void, CaptureWorkerError> r = Ok{};
  try {
    r = control->cancel();
  } catch (...) {
    r = err(make_error(K::RuntimePoisoned));
  }
  // This may be the last share if the reaper recorded the worker meanwhile. Dropping it before
  // locking keeps a possible join in the destructor from happening under mu_.
  control.reset();
  lk.lock();
  it = live_.find(id);
  if (it != live_.end()) {
    if (r) {
      it->second.stop_state = StopState::Delivered;
      return SettleStatus::CancelDelivered;
    }
    // Going back to None lets the reaper try again, since it settles entries that are Stopping
    // with no delivery.
    it->second.stop_state = StopState::None;
    return err(r.error());
  }
  if (r) return SettleStatus::CancelDelivered;
  return err(make_error(K::UnknownWorker, id));
}

StopAllResult CaptureWorkerRegistry::stop_all() {
  bool poisoned = poisoned_.load();
  std::vector<Uuid> ids;
  {
    auto lk = lock();
    if (state_ != State::Closed) state_ = State::Stopping;
    // The ids are copied because settle() takes mu_ itself, and a std::mutex must not be locked
    // twice by one thread.
    for (auto& [id, e] : live_) ids.push_back(id);
  }
  for (auto& id : ids) (void)settle(id);
  auto lk = lock();
  // Cancelled workers remain in live_ until the reaper records them, so a first call often answers
  // WorkersRemain. A later call that finds the map empty closes the registry.
  bool empty = live_.empty();
  if (empty) state_ = State::Closed;
  poisoned = poisoned || poisoned_.load();
  if (poisoned) return StopAllResult::RegistryPoisoned;
  return empty ? StopAllResult::AllSettled : StopAllResult::WorkersRemain;
}

bool CaptureWorkerRegistry::close_admission_for_exit() {
  {
    auto lk = lock();
    if (state_ == State::Closed) return !poisoned_.load();
    state_ = State::Stopping;
  }
  return stop_all() == StopAllResult::AllSettled;
}

void CaptureWorkerRegistry::record_terminal(const Uuid& id, const TerminalReport& report) {
  auto lk = lock();
  auto it = live_.find(id);
  if (it == live_.end()) return;
  Entry entry = std::move(it->second);
  live_.erase(it);
  CaptureWorkerTerminal t;
  t.message = truncate_worker_message(report.message);
  t.family = entry.family;
  t.worker_id = id;
  t.instance_token = entry.instance_token;
  t.request_id = entry.request_id;
  t.session_id = entry.session_id;
  t.owner_session_id = entry.owner_session_id;
  t.action = entry.action;
  t.completed = report.completed;
  t.terminal = true;
  // The status is visible to waiters slightly before finished_ holds the record. That is harmless,
  // since a claim made at once blocks on mu_ until this function returns.
  entry.status->set(t);
  finished_.emplace(id, std::move(t));
  // The entry's shares are released here, under the lock; the reaper still holds its own share
  // of the control, so no thread is joined while the lock is held.
}

// Works from copies, so threads are polled and joined without the registry lock. The copies also
// keep the controls alive until the pass ends, outside that lock.
void CaptureWorkerRegistry::reaper_pass() {
  std::vector<std::pair<Uuid, std::shared_ptr<CaptureWorkerControl>>> copies;
  {
    auto lk = lock();
    for (auto& [id, e] : live_)
      if (e.control) copies.emplace_back(id, e.control);
  }
  std::vector<std::pair<Uuid, std::shared_ptr<CaptureWorkerControl>>> ended;
  for (auto& [id, control] : copies) {
    bool finished = false;
    try {
      finished = control->is_finished();
    } catch (...) {
      {
        auto lk = lock();
        if (state_ == State::Open) state_ = State::Stopping;
      }
      (void)settle(id);
      continue;
    }
    if (finished) {
      ended.emplace_back(id, control);
      continue;
    }
    bool need_settle = false;
    {
      auto lk = lock();
      auto it = live_.find(id);
      // Catches workers that are stopping but have no cancel delivered or in progress, for example
      // after a failed delivery.
      need_settle = it != live_.end() && it->second.state == EntryState::Stopping &&
                    it->second.stop_state == StopState::None;
    }
    if (need_settle) (void)settle(id);
  }
  for (auto& [id, control] : ended) {
    {
      auto lk = lock();
      auto it = live_.find(id);
      if (it == live_.end() || it->second.state == EntryState::Finished) continue;
      // Marking the entry before the join stops open_start_gate() from changing its state and a
      // later pass from taking it again.
      it->second.state = EntryState::Finished;
    }
    bool ok = false;
    TerminalReport report;
    try {
      report = control->take_terminal();
      ok = true;
    } catch (...) {
    }
    if (ok) {
      record_terminal(id, report);
    } else {
      {
        auto lk = lock();
        if (state_ == State::Open) state_ = State::Stopping;
        if (auto it = live_.find(id); it != live_.end()) it->second.state = EntryState::Stopping;
      }
      (void)settle(id);
    }
  }
}

void CaptureWorkerRegistry::reaper_loop(std::weak_ptr<CaptureWorkerRegistry> weak) {
  name_this_thread(kCaptureReaperThreadName, kCaptureReaperOsThreadName);
  for (;;) {
    {
      // The share lasts for one pass and is dropped before the sleep, so the registry can be
      // destroyed between passes.
      auto reg = weak.lock();
      if (!reg || reg->closed_.load()) return;
      reg->reaper_pass();
    }
    std::this_thread::sleep_for(kWorkerPollInterval);
  }
}

// ---- the process-wide supervisor ----

std::shared_ptr<CaptureWorkerRegistry> capture_worker_registry() {
  // Created once and never destroyed: live workers must not be joined by static destructors.
  static auto* registry = new std::shared_ptr<CaptureWorkerRegistry>(CaptureWorkerRegistry::create());
  return *registry;
}

// These wrappers add no checks of their own. The first call to one of them creates the registry
// and starts its reaper.
std::optional<Uuid> find_family_owner(const CaptureFamily& family) {
  return capture_worker_registry()->find_family_owner(family);
}
std::optional<CaptureWorkerTerminal> capture_worker_snapshot(const Uuid& id) {
  return capture_worker_registry()->snapshot(id);
}
Result<AdmittedWorker, CaptureWorkerError> admit_capture_job(const CaptureFamily& family,
                                                             std::optional<Uuid> request_id,
                                                             std::optional<Uuid> session_id,
                                                             std::optional<Uuid> owner_session_id,
                                                             CaptureKind action) {
  return capture_worker_registry()->admit(family, request_id, session_id, owner_session_id,
                                          action);
}
void remove_capture_worker(const Uuid& id) { capture_worker_registry()->remove(id); }
Result<CaptureWorkerHandle, CaptureWorkerError> open_worker_start_gate(
    const Uuid& id, const std::shared_ptr<CaptureWorkerControl>& control,
    const std::shared_ptr<CaptureWorkerStatus>& status) {
  return capture_worker_registry()->open_start_gate(id, control, status);
}
Result<CaptureWorkerTerminal, CaptureWorkerError> claim_worker_terminal(const Uuid& id) {
  return capture_worker_registry()->claim(id);
}
Result<CaptureWorkerTerminal, CaptureWorkerError> retire_capture_worker(const Uuid& id) {
  return capture_worker_registry()->retire(id);
}
Result<void, std::string> collect_finished_worker(const Uuid& id) {
  return capture_worker_registry()->collect_finished(id);
}
Result<SettleStatus, CaptureWorkerError> settle_capture_worker(const Uuid& id) {
  return capture_worker_registry()->settle(id);
}
// Gives up the handle's shares but leaves worker_id. The record in the registry is untouched and
// still has to be claimed and retired.
void release_capture_worker_handle(CaptureWorkerHandle& handle) {
  handle.registry.reset();
  handle.status.reset();
}

namespace {
std::optional<CaptureWorkerTerminal> poll_worker_terminal(const CaptureWorkerHandle& h) {
  // The status is asked first because it needs no registry lock and keeps the record even after
  // the retired history has dropped it.
  if (h.status) {
    if (auto t = h.status->get()) return t;
  }
  if (h.registry) return h.registry->snapshot(h.worker_id);
  return std::nullopt;
}
}  // namespace

// Polls before testing the deadline, so a zero timeout still notices a finished worker. With a 15
// s timeout, the cancel goes out at about 15 s and the call returns by about 17 s. A handle
// already released has nothing to poll and ends as TerminationPending.
CaptureWorkerWait await_capture_worker_terminal(const CaptureWorkerHandle& handle,
                                                std::chrono::nanoseconds timeout) {
  using W = CaptureWorkerWait::Kind;
  auto deadline = Clock::now() + timeout;
  for (;;) {
    if (auto t = poll_worker_terminal(handle)) return {W::Terminated, std::move(t), handle.worker_id};
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(kWorkerPollInterval);
  }
  if (handle.registry) (void)handle.registry->settle(handle.worker_id);
  auto grace = Clock::now() + kWorkerGrace;
  while (!poll_worker_terminal(handle) && Clock::now() < grace)
    std::this_thread::sleep_for(kWorkerPollInterval);
  // The terminal is left out here although it exists, so the caller has to claim it by id. In the
  // pending case the worker is still tracked and its family remains busy.
  if (poll_worker_terminal(handle)) return {W::StoppedAfterTimeout, std::nullopt, handle.worker_id};
  return {W::TerminationPending, std::nullopt, handle.worker_id};
}

StopAllResult stop_all_capture_workers_result() { return capture_worker_registry()->stop_all(); }

bool close_capture_admission_for_exit() {
  return capture_worker_registry()->close_admission_for_exit();
}

int stop_all_capture_workers() {
  switch (stop_all_capture_workers_result()) {
    case StopAllResult::AllSettled: return 1;
    case StopAllResult::WorkersRemain: return 0;
    case StopAllResult::RegistryPoisoned: return 2;
  }
  return 2;
}

}  // namespace pixmaron::capture
