// The helper registry, payload finalisation, owned payloads and the sweeps.
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "clipboard/helper_cleanup.hpp"
#include "clipboard/helper_registry.hpp"
#include "clipboard_test_support.hpp"

namespace pixmaron::clipboard {
namespace {

using namespace std::chrono_literals;
using namespace testing;

// A helper handle whose process never exits (it survives every kill).
class UnreapableChild : public ClipboardHelperChild {
 public:
  // The flag is borrowed, so it must outlive the handle. With the default null pointer the
  // destructor reports nothing.
  explicit UnreapableChild(bool* destroyed = nullptr) : destroyed_(destroyed) {}
  ~UnreapableChild() override {
    if (destroyed_) *destroyed_ = true;
  }
  // The kill is accepted, yet every poll stays Pending, so code that waits for this helper's exit
  // can end only by its own time limit.
  Result<HelperPoll, int> poll() override { return HelperPoll{HelperPoll::Pending}; }
  Result<void, int> kill() override { return Ok{}; }
  // Fails at once instead of blocking, so a caller that falls back to a plain wait cannot hang the
  // test.
  Result<int, int> wait() override { return err(ECHILD); }

 private:
  bool* destroyed_;
};

class Registry : public ::testing::Test {
 protected:
  // The registry is shared by the whole process, so it is reset on both sides of a test: leftovers
  // from a failed one would otherwise be counted in the next.
  void SetUp() override { reset_helper_registry_for_testing(); }
  void TearDown() override {
    reset_helper_registry_for_testing();
    for (auto& p : cleanup_) ::unlink(p.c_str());
  }
  // A registered record, admitted as the copy command admits it.
  RecordPtr admit(const Uuid& id = Uuid::v4()) {
    // The map entry and the active operation are set under one guard, so no other thread sees one
    // without the other. A second admit() keeps the first record in the map but takes over
    // active_operation.
    auto r = std::make_shared<ClipboardHelperRecord>(id);
    auto g = lock_helper_registry();
    g->helpers[id] = r;
    g->active_operation = id;
    return r;
  }
  // Gives the record a payload file, as the run does.
  std::filesystem::path give_payload(ClipboardHelperRecord& r) {
    std::vector<uint8_t> data(64, 3);
    auto p = create_payload_file(r.operation_id, data.data(), data.size());
    EXPECT_TRUE(p.ok());
    auto path = p->path();
    // The path is copied out before the payload moves into the record, and is remembered so that
    // TearDown removes the file when a test leaves it behind.
    cleanup_.push_back(path);
    *r.payload.lock() = std::move(p).value();
    return path;
  }
  // Sets only the run's flags. child_spawned stays as it was, so unless a test sets it or fills
  // the child slot, no helper stands in the way of finalisation.
  void finish(ClipboardHelperRecord& r) {
    auto g = r.run_state.lock();
    g->run_started = true;
    g->run_finished = true;
  }
  bool registered(const Uuid& id) {
    auto g = lock_helper_registry();
    return g->helpers.count(id) != 0;
  }
  // The temporary guard lives until the value has been copied into the result, so the lock is
  // already free when the caller compares it.
  std::optional<Uuid> active() { return lock_helper_registry()->active_operation; }
  size_t owned() { return lock_helper_registry()->owned_payloads.size(); }
  HelperRegistryPhase phase() { return lock_helper_registry()->registry_phase; }
  std::vector<std::filesystem::path> cleanup_;
};

// Three refusals in turn, each with its own cause: a run not finished, a spawned child not reaped,
// and a handle still in the child slot. Only when all three are gone does the payload go.
TEST_F(Registry, FinalizeRefusesWhileTheRunOrItsChildIsNotFinishedWith) {
  auto r = admit();
  auto path = give_payload(*r);
  r->run_state.lock()->run_started = true;
  EXPECT_EQ(finalize_helper_payload(*r), Category::ReapFailed);
  {
    // The block ends the guard's life before the next finalisation, which has to look at the same
    // run state.
    auto g = r->run_state.lock();
    g->run_finished = true;
    g->child_spawned = true;
  }
  EXPECT_EQ(finalize_helper_payload(*r), Category::ReapFailed);
  r->run_state.lock()->child_reaped = true;
  // child_reaped is now true, so the handle in the slot is the only remaining reason to refuse.
  restore_helper_child(*r, std::make_unique<UnreapableChild>());
  EXPECT_EQ(finalize_helper_payload(*r), Category::ReapFailed);
  // Nothing was touched by the refusals.
  EXPECT_TRUE(registered(r->operation_id));
  EXPECT_EQ(active(), r->operation_id);
  EXPECT_EQ(read_file(path).size(), 64u);
  (void)take_helper_child(*r);

  EXPECT_EQ(finalize_helper_payload(*r), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(registered(r->operation_id));
  EXPECT_EQ(active(), std::nullopt);
  EXPECT_FALSE(r->payload.lock()->has_value());
  EXPECT_EQ(finalize_helper_payload(*r), std::nullopt);  // second call: nothing to do
}

TEST_F(Registry, FinalizeAfterTheHelperRemovedTheFileScrubsTheUnlinkedFile) {
  auto r = admit();
  auto path = give_payload(*r);
  // The number is read now because finalisation empties the record's payload.
  int fd = r->payload.lock()->value().fd();
  ::unlink(path.c_str());
  finish(*r);
  // The duplicate must be taken before finalisation. It keeps the unlinked inode reachable, so its
  // size can still be read afterwards.
  int keep = ::dup(fd);
  EXPECT_EQ(finalize_helper_payload(*r), std::nullopt);
  struct stat st {};
  ASSERT_EQ(::fstat(keep, &st), 0);
  EXPECT_EQ(st.st_size, 0);  // the unlinked inode was emptied through the creation descriptor
  ::close(keep);
  EXPECT_FALSE(registered(r->operation_id));
}

TEST_F(Registry, AReplacedPayloadIsNeverRemovedAndItsOwnedEntryIsForgotten) {
  auto r = admit();
  auto path = give_payload(*r);
  finish(*r);
  auto other = payload_path_for(r->operation_id, "other");
  cleanup_.push_back(other);
  // Same length as the original payload (64 bytes) but filled with 8 instead of 3, so the content
  // checks below tell the two files apart where a size check could not.
  std::vector<uint8_t> foreign(64, 8);
  write_file(other, foreign, 0600);
  // The rename puts a different inode under the payload's own path, while the record still holds
  // the file it created.
  ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);

  // The refusal concerns the file alone: the record is still unregistered and the active operation
  // cleared, and one owned entry remains for the later cleanup.
  EXPECT_EQ(finalize_helper_payload(*r), Category::PermissionDenied);
  EXPECT_FALSE(registered(r->operation_id));
  EXPECT_EQ(active(), std::nullopt);
  EXPECT_EQ(owned(), 1u);
  EXPECT_EQ(read_file(path), foreign);

  cleanup_owned_payloads(std::nullopt);
  EXPECT_EQ(owned(), 0u);
  EXPECT_EQ(read_file(path), foreign);  // whatever now lies there is left alone
}

TEST_F(Registry, ExitSweepClosesTheRegistryAndSettlesFinishedRecords) {
  auto r = admit();
  auto path = give_payload(*r);
  finish(*r);
  // Left alone, this child would run for about 5 s, so the sweep meets a live process.
  auto p = spawn_helper_process("/bin/sh", {"sh", "-c", "sleep 5"});
  ASSERT_TRUE(p.ok());
  {
    auto g = r->run_state.lock();
    // Spawned but not yet reaped: finalisation refuses this state, so the sweep has to reap the
    // child before it can settle the record.
    g->child_spawned = true;
  }
  restore_helper_child(*r, make_helper_child(*p, r->operation_id));

  EXPECT_TRUE(sweep_clipboard_helpers());
  EXPECT_TRUE(r->shutdown_requested.load());
  EXPECT_FALSE(registered(r->operation_id));
  EXPECT_FALSE(std::filesystem::exists(path));
  // Signal 0 only probes. A killed but unreaped child would still answer 0, so -1 shows that it
  // was also waited for.
  EXPECT_EQ(::kill(p->pid, 0), -1);  // reaped
  EXPECT_EQ(phase(), HelperRegistryPhase::ExitClosed);
  EXPECT_TRUE(sweep_clipboard_helpers());
}

TEST_F(Registry, AHelperThatSurvivesItsKillKeepsTheSweepUnsettled) {
  auto r = admit();
  give_payload(*r);
  finish(*r);
  restore_helper_child(*r, std::make_unique<UnreapableChild>());
  auto t0 = Clock::now();
  EXPECT_FALSE(sweep_clipboard_helpers());
  // The handle never reports an exit, so this bound shows that the sweep gives up by itself.
  EXPECT_LT(Clock::now() - t0, 4s);
  EXPECT_TRUE(registered(r->operation_id));
  EXPECT_NE(take_helper_child(*r), nullptr);  // back in its slot
  EXPECT_EQ(r->payload.lock()->has_value(), true);
}

TEST_F(Registry, RestartPhasesAndTokens) {
  {
    auto g = lock_helper_registry();
    g->registry_phase = HelperRegistryPhase::RestartSweep;
    // Claims the restart sweep by hand with token 7; the calls with 8 stand for another claimant.
    g->restart_token = 7;
  }
  EXPECT_FALSE(sweep_clipboard_helpers_for_restart(8));  // not our claim: refused
  EXPECT_EQ(phase(), HelperRegistryPhase::RestartSweep);
  release_restart_claim(8);
  EXPECT_EQ(phase(), HelperRegistryPhase::RestartSweep);
  // With the matching token and no records the sweep settles, and it keeps the claim instead of
  // reopening the registry.
  EXPECT_TRUE(sweep_clipboard_helpers_for_restart(7));
  EXPECT_EQ(phase(), HelperRegistryPhase::RestartSweep);

  // An unsettled restart sweep gives its claim back.
  auto r = admit();
  restore_helper_child(*r, std::make_unique<UnreapableChild>());
  finish(*r);
  EXPECT_FALSE(sweep_clipboard_helpers_for_restart(7));
  EXPECT_EQ(phase(), HelperRegistryPhase::Open);

  // RestartPending: the exit sweep leaves it alone, settled only without records.
  lock_helper_registry()->registry_phase = HelperRegistryPhase::RestartPending;
  // The record from the unsettled sweep is still registered, which makes this answer false;
  // clearing the map alone turns it true.
  EXPECT_FALSE(sweep_clipboard_helpers());
  lock_helper_registry()->helpers.clear();
  EXPECT_TRUE(sweep_clipboard_helpers());
  EXPECT_EQ(phase(), HelperRegistryPhase::RestartPending);
}

TEST_F(Registry, PerOperationSweep) {
  auto running = admit();
  running->run_state.lock()->run_started = true;
  // A run in progress is refused without side effects: the record stays and no shutdown is
  // requested.
  EXPECT_FALSE(sweep_clipboard_operation(running->operation_id));
  EXPECT_TRUE(registered(running->operation_id));
  EXPECT_FALSE(running->shutdown_requested.load());

  // An id without a record counts as settled.
  EXPECT_TRUE(sweep_clipboard_operation(Uuid::v4()));

  finish(*running);
  auto path = give_payload(*running);
  EXPECT_TRUE(sweep_clipboard_operation(running->operation_id));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(active(), std::nullopt);
}

TEST_F(Registry, WaitForTheRunToFinish) {
  auto r = admit();
  EXPECT_FALSE(wait_helper_finished(*r, 50ms));
  std::thread t([&] {
    std::this_thread::sleep_for(50ms);
    mark_helper_finished(*r);
  });
  // The mark arrives after about 50 ms, far inside the 5 s limit, so a true answer comes from the
  // mark and not from the timeout.
  EXPECT_TRUE(wait_helper_finished(*r, 5s));
  t.join();
  EXPECT_TRUE(wait_helper_finished(*r, 0ms));

  // A holder that left by exception poisons the run state: nothing is marked any more.
  auto q = admit();
  try {
    // The guard is destroyed while the exception unwinds, which poisons this record's run state
    // only; r is not affected.
    auto g = q->run_state.lock();
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  mark_helper_finished(*q);
  EXPECT_FALSE(is_helper_finished(*q));
  auto t0 = Clock::now();
  // No limit is passed, yet the call must return quickly, since the mark it would wait for can no
  // longer be made.
  EXPECT_FALSE(wait_helper_finished(*q));
  EXPECT_LT(Clock::now() - t0, 1s);
  EXPECT_EQ(finalize_helper_payload(*q), Category::ReapFailed);
}

TEST_F(Registry, RestoringIntoAFullSlotDestroysTheOldChild) {
  auto r = admit();
  bool destroyed = false;
  restore_helper_child(*r, std::make_unique<UnreapableChild>(&destroyed));
  // This handle gets no flag: the registry keeps the record, and the handle with it, beyond the
  // life of the local variable.
  restore_helper_child(*r, std::make_unique<UnreapableChild>());
  EXPECT_TRUE(destroyed);
}

TEST_F(Registry, PoisonedRegistryLock) {
  auto r = admit();
  try {
    auto g = lock_helper_registry();
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  // With the registry poisoned, even an unknown id is reported as registered, and both sweeps
  // below answer unsettled.
  EXPECT_TRUE(is_helper_registered(Uuid::v4()));
  // The record has no payload and its run never started, so finalisation still reports no error.
  EXPECT_EQ(finalize_helper_payload(*r), std::nullopt);
  EXPECT_FALSE(sweep_clipboard_helpers());
  EXPECT_FALSE(sweep_clipboard_operation(r->operation_id));
}

}  // namespace
}  // namespace pixmaron::clipboard
