// The capture worker supervisor, with real threads.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "capture/capture_worker.hpp"
#include "capture_test_support.hpp"

namespace pixmaron::capture {
namespace {

using namespace std::chrono_literals;
using testing::Latch;
using Wait = CaptureWorkerWait::Kind;

// What one started worker leaves behind. Tests take the worker id from `admitted`, the result from
// `job.outcome` and the thing to wait on from `handle`, so the three travel together.
template <class T>
struct Started {
  AdmittedWorker admitted;
  CaptureWorkerJob<T> job;
  CaptureWorkerHandle handle;
};

// Admission comes first because it yields the worker id and status, and the spawn yields the
// control; the start gate needs all of these. The checks are EXPECTs because ASSERT cannot be used
// in a function that returns a value, so callers must pass a free family to a registry that still
// admits. The kind is Screen whatever the family.
template <class T>
Started<T> start(CaptureWorkerRegistry& reg, const CaptureFamily& family,
                 std::function<Result<T, std::string>()> body) {
  auto adm = reg.admit(family, std::nullopt, std::nullopt, std::nullopt, CaptureKind::Screen);
  EXPECT_TRUE(adm.ok()) << (adm.ok() ? "" : adm.error().text());
  auto job = capture_worker_thread_spawn<T>(std::move(body));
  EXPECT_TRUE(job.ok());
  auto handle = reg.open_start_gate(adm->worker_id, job->control, adm->status);
  EXPECT_TRUE(handle.ok()) << (handle.ok() ? "" : handle.error().text());
  return {*adm, *job, *handle};
}

// Waits (bounded) until the reaper has recorded the worker.
std::optional<CaptureWorkerTerminal> wait_terminal(CaptureWorkerRegistry& reg, const Uuid& id) {
  // 1000 polls with 5 ms sleeps give the reaper about five seconds. An empty result therefore
  // means "not recorded in that time", not "unknown worker".
  for (int i = 0; i < 1000; ++i) {
    if (auto t = reg.snapshot(id)) return t;
    std::this_thread::sleep_for(5ms);
  }
  return std::nullopt;
}

TEST(CaptureWorkerSupervisor, CapacityCountsTrackedWorkersUntilRetired) {
  auto reg = CaptureWorkerRegistry::create();
  Latch latch;
  std::vector<Started<int>> jobs;
  // Each index makes a family of its own, so all 256 admissions succeed and the family rule cannot
  // get in the way of the capacity limit. The closed latch keeps the workers alive meanwhile.
  for (uint32_t i = 0; i < 256; ++i) {
    jobs.push_back(start<int>(*reg, CaptureFamily::window_thumbnail(i), [&latch, i] {
      latch.wait();
      return Result<int, std::string>(static_cast<int>(i));
    }));
  }
  // 999 lies outside the indices 0 to 255 used above. Its family is free, so the refusal can come
  // only from the count.
  auto refused = reg->admit(CaptureFamily::window_thumbnail(999), std::nullopt, std::nullopt,
                            std::nullopt, CaptureKind::Screen);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "capture worker capacity reached (256)");

  latch.open();
  for (auto& j : jobs) ASSERT_TRUE(wait_terminal(*reg, j.admitted.worker_id));
  // Finished records still count until retired.
  EXPECT_FALSE(reg->admit(CaptureFamily::window_thumbnail(999), std::nullopt, std::nullopt,
                          std::nullopt, CaptureKind::Screen)
                   .ok());
  // Collecting one record brings the count from 256 to 255, which leaves room for exactly the
  // admission that follows.
  ASSERT_TRUE(reg->collect_finished(jobs[0].admitted.worker_id).ok());
  EXPECT_TRUE(reg->admit(CaptureFamily::window_thumbnail(999), std::nullopt, std::nullopt,
                         std::nullopt, CaptureKind::Screen)
                  .ok());
  // Index 1 of the taken variant is a successful value. The loop includes jobs[0], whose record is
  // already collected: the outcome is held by the job and can still be taken afterwards.
  for (auto& j : jobs) {
    auto v = j.job.outcome->take();
    ASSERT_EQ(v.index(), 1u);
  }
}

TEST(CaptureWorkerSupervisor, OneWorkerPerFamily) {
  auto reg = CaptureWorkerRegistry::create();
  Latch latch;
  // Four workers share this body and one latch, so a single open() lets them all finish. The latch
  // is captured by reference and must outlive their threads.
  auto body = [&latch] {
    latch.wait();
    return Result<int, std::string>(1);
  };
  auto region = start<int>(*reg, CaptureFamily::action(CaptureAction::Region), body);
  // The kind differs from the first admission (Region against Screen), yet it is still refused:
  // ownership goes by family, not by kind.
  auto second = reg->admit(CaptureFamily::action(CaptureAction::Region), std::nullopt,
                           std::nullopt, std::nullopt, CaptureKind::Region);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().text(),
            "capture family Region is busy (" + region.admitted.worker_id.str() + ")");
  // Other families run side by side.
  auto list = start<int>(*reg, CaptureFamily::window_list(), body);
  // The thumbnail index is part of the family: 1 and 2 run together, while a second request for 1
  // is refused below with the id of its current owner.
  auto thumb1 = start<int>(*reg, CaptureFamily::window_thumbnail(1), body);
  auto thumb2 = start<int>(*reg, CaptureFamily::window_thumbnail(2), body);
  auto thumb1_again = reg->admit(CaptureFamily::window_thumbnail(1), std::nullopt, std::nullopt,
                                 std::nullopt, CaptureKind::Screen);
  ASSERT_FALSE(thumb1_again.ok());
  EXPECT_EQ(thumb1_again.error().text(), "capture family window-thumbnail-1 is busy (" +
                                             thumb1.admitted.worker_id.str() + ")");
  latch.open();
  // The family stays owned by the finished record until it is retired.
  auto w = await_capture_worker_terminal(region.handle, 5s);
  EXPECT_EQ(w.kind, Wait::Terminated);
  EXPECT_EQ(reg->find_family_owner(CaptureFamily::action(CaptureAction::Region)),
            region.admitted.worker_id);
  // Waiting for the end does not free the family; collecting the record does.
  ASSERT_TRUE(reg->collect_finished(region.admitted.worker_id).ok());
  EXPECT_EQ(reg->find_family_owner(CaptureFamily::action(CaptureAction::Region)), std::nullopt);
  // Waits for the remaining workers as well, so that none still uses the latch when it goes out of
  // scope.
  for (auto* s : {&list, &thumb1, &thumb2})
    EXPECT_EQ(await_capture_worker_terminal(s->handle, 5s).kind, Wait::Terminated);
}

TEST(CaptureWorkerSupervisor, DeadlineGraceAndPendingTermination) {
  auto reg = CaptureWorkerRegistry::create();
  // Ends after its deadline but within the grace.
  auto late = start<int>(*reg, CaptureFamily::window_thumbnail(1), [] {
    // 400 ms against a 100 ms deadline overruns by about 300 ms, well inside the grace, which the
    // second half of this test shows to last close to two seconds or more.
    std::this_thread::sleep_for(400ms);
    return Result<int, std::string>(7);
  });
  auto w = await_capture_worker_terminal(late.handle, 100ms);
  EXPECT_EQ(w.kind, Wait::StoppedAfterTimeout);
  EXPECT_EQ(w.worker_id, late.admitted.worker_id);
  auto t = reg->snapshot(late.admitted.worker_id);
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->completed);  // a started job runs to its end; the cancel does not stop it

  // Outlives deadline and grace: pending; its record appears once the thread ends.
  Latch latch;
  auto stuck = start<int>(*reg, CaptureFamily::window_thumbnail(2), [&latch] {
    latch.wait();
    return Result<int, std::string>(err(std::string("grab failed")));
  });
  // Timed with the steady clock, so a change of the wall clock cannot distort the measured wait.
  auto started = std::chrono::steady_clock::now();
  auto p = await_capture_worker_terminal(stuck.handle, 50ms);
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(p.kind, Wait::TerminationPending);
  // The deadline alone would end the wait after 50 ms. At least 2000 ms shows that the call also
  // sat through the grace before giving up on the thread.
  EXPECT_GE(waited, 2000ms);
  EXPECT_FALSE(reg->snapshot(stuck.admitted.worker_id));
  // The late worker has finished and is no longer live, though its record was not collected. The
  // one counted here is the stuck worker.
  EXPECT_EQ(reg->live_count(), 1u);
  latch.open();
  auto rec = wait_terminal(*reg, stuck.admitted.worker_id);
  ASSERT_TRUE(rec);
  // `completed` and `terminal` are separate facts: a body that returns an error has ended, so it
  // is terminal, but it has not completed.
  EXPECT_FALSE(rec->completed);
  EXPECT_EQ(rec->message, "grab failed");
  EXPECT_TRUE(rec->terminal);
  EXPECT_EQ(reg->live_count(), 0u);
}

TEST(CaptureWorkerSupervisor, FailuresPanicsAndMessages) {
  auto reg = CaptureWorkerRegistry::create();
  struct Case {
    const char* name;
    std::function<Result<int, std::string>()> body;
    std::string message;
  };
  // 1023 + 2 * 2 + 473 = 1500 bytes. The first two-byte character sits at offsets 1023 and 1024,
  // so a cut after 1024 bytes would keep half of it; the expected text stops at 1023.
  std::string long_text(1023, 'a');
  long_text += "\xC3\xA9\xC3\xA9";  // "éé": the 1024-byte cut would split the first one
  long_text += std::string(473, 'b');
  std::vector<Case> cases = {
      {"exception", []() -> Result<int, std::string> { throw std::runtime_error("boom"); },
       "capture worker panicked"},
      {"no text", []() -> Result<int, std::string> { return err(std::string()); },
       "capture worker failed"},
      {"long text", [long_text]() -> Result<int, std::string> { return err(long_text); },
       std::string(1023, 'a')},
  };
  uint32_t n = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new index for each case, because the records are not collected and would keep a reused
    // family busy.
    auto s = start<int>(*reg, CaptureFamily::window_thumbnail(n++), c.body);
    auto w = await_capture_worker_terminal(s.handle, 5s);
    ASSERT_EQ(w.kind, Wait::Terminated);
    // The same text must reach both places: the terminal record here and the job's outcome below,
    // where index 2 holds the failure.
    EXPECT_EQ(w.terminal->message, c.message);
    EXPECT_FALSE(w.terminal->completed);
    auto v = s.job.outcome->take();
    ASSERT_EQ(v.index(), 2u);
    EXPECT_EQ(std::get<2>(v), c.message);
    EXPECT_EQ(s.job.outcome->take().index(), 0u);  // taking leaves the cell empty
  }
  // The same input given straight to the helper: 1500 bytes become 1023, and an absent message
  // stays absent rather than turning into an empty one.
  auto cut = truncate_worker_message(long_text);
  EXPECT_EQ(long_text.size(), 1500u);
  EXPECT_EQ(cut->size(), 1023u);
  EXPECT_EQ(truncate_worker_message(std::nullopt), std::nullopt);
}

TEST(CaptureWorkerSupervisor, CancelledBeforeStartNeverRuns) {
  auto reg = CaptureWorkerRegistry::create();
  // Cancelled between admission and the start gate.
  {
    // Atomic because the worker thread would write it while the test thread reads it.
    std::atomic<bool> ran{false};
    auto adm = reg->admit(CaptureFamily::window_list(), std::nullopt, std::nullopt, std::nullopt,
                          CaptureKind::Screen);
    ASSERT_TRUE(adm.ok());
    // The thread exists from here on, but its body has to wait for the start gate, which leaves a
    // gap in which a cancel can arrive.
    auto job = capture_worker_thread_spawn<int>([&ran] {
      ran = true;
      return Result<int, std::string>(1);
    });
    ASSERT_TRUE(job.ok());
    auto settled = reg->settle(adm->worker_id);
    ASSERT_TRUE(settled.ok());
    // No control is attached before the gate is opened, so there is nothing to signal yet. The
    // cancel is kept all the same and takes effect at the gate.
    EXPECT_EQ(*settled, SettleStatus::NotAttached);
    // Opening the gate still succeeds for a cancelled worker. The handle is needed to learn that
    // it ended without running its body.
    auto handle = reg->open_start_gate(adm->worker_id, job->control, adm->status);
    ASSERT_TRUE(handle.ok());
    auto w = await_capture_worker_terminal(*handle, 5s);
    ASSERT_EQ(w.kind, Wait::Terminated);
    EXPECT_EQ(w.terminal->message, "capture worker stopped before start");
    EXPECT_FALSE(ran.load());
  }
  // The registry stopped between admission and the start gate.
  {
    std::atomic<bool> ran{false};
    auto adm = reg->admit(CaptureFamily::window_thumbnail(5), std::nullopt, std::nullopt,
                          std::nullopt, CaptureKind::Screen);
    ASSERT_TRUE(adm.ok());
    auto job = capture_worker_thread_spawn<int>([&ran] {
      ran = true;
      return Result<int, std::string>(1);
    });
    // The admitted worker has not ended, so it counts as remaining even though its body has not
    // started.
    EXPECT_EQ(reg->stop_all(), StopAllResult::WorkersRemain);
    auto handle = reg->open_start_gate(adm->worker_id, job->control, adm->status);
    ASSERT_TRUE(handle.ok());
    auto w = await_capture_worker_terminal(*handle, 5s);
    ASSERT_EQ(w.kind, Wait::Terminated);
    EXPECT_EQ(w.terminal->message, "capture worker stopped before start");
    EXPECT_FALSE(ran.load());
  }
}

TEST(CaptureWorkerSupervisor, AdmissionClosesForExit) {
  auto reg = CaptureWorkerRegistry::create();
  Latch latch;
  auto s = start<int>(*reg, CaptureFamily::window_list(), [&latch] {
    latch.wait();
    return Result<int, std::string>(1);
  });
  // Returns false because of the live worker but closes admission anyway, as the refusal of a free
  // family shows next.
  EXPECT_FALSE(reg->close_admission_for_exit());  // a worker is still live
  auto refused = reg->admit(CaptureFamily::window_thumbnail(1), std::nullopt, std::nullopt,
                            std::nullopt, CaptureKind::Screen);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "capture admission is closed");
  latch.open();
  ASSERT_TRUE(wait_terminal(*reg, s.admitted.worker_id));
  // The finished record was not collected, and still everything counts as settled: what matters
  // here is running workers, not kept records.
  EXPECT_EQ(reg->stop_all(), StopAllResult::AllSettled);
  EXPECT_TRUE(reg->close_admission_for_exit());
  EXPECT_EQ(reg->state(), CaptureWorkerRegistry::State::Closed);
  // Poisoning overrides the closed state: the two calls that succeeded just above now fail, and so
  // does a claim on a known worker.
  reg->poison();
  EXPECT_EQ(reg->stop_all(), StopAllResult::RegistryPoisoned);
  EXPECT_FALSE(reg->close_admission_for_exit());
  EXPECT_EQ(reg->claim(s.admitted.worker_id).error().text(), "capture supervisor is poisoned");
}

TEST(CaptureWorkerSupervisor, ClaimAndRetireAreRepeatable) {
  auto reg = CaptureWorkerRegistry::create();
  const Uuid unknown = Uuid::v4();
  EXPECT_EQ(reg->claim(unknown).error().text(), "unknown capture worker " + unknown.str());
  EXPECT_EQ(reg->collect_finished(unknown).error(), "unknown capture worker " + unknown.str());

  auto s = start<int>(*reg, CaptureFamily::action(CaptureAction::Gif),
                      [] { return Result<int, std::string>(3); });
  ASSERT_EQ(await_capture_worker_terminal(s.handle, 5s).kind, Wait::Terminated);
  const Uuid id = s.admitted.worker_id;
  // A finished worker must be claimed before it can be retired. Until then it is reported as
  // joining, even though its end was already awaited.
  EXPECT_EQ(reg->retire(id).error().text(), "capture worker " + id.str() + " is joining");
  auto c1 = reg->claim(id);
  auto c2 = reg->claim(id);
  ASSERT_TRUE(c1.ok() && c2.ok());
  // Equal tokens show that the second claim returns the existing one instead of making another.
  EXPECT_EQ(c1->instance_token, c2->instance_token);
  EXPECT_TRUE(reg->retire(id).ok());
  EXPECT_TRUE(reg->retire(id).ok());
  // The id stays known after retirement, so claim and settle still succeed, while the family is
  // already free for a new worker.
  EXPECT_TRUE(reg->claim(id).ok());
  EXPECT_EQ(reg->find_family_owner(CaptureFamily::action(CaptureAction::Gif)), std::nullopt);
  EXPECT_EQ(*reg->settle(id), SettleStatus::CancelDelivered);
  EXPECT_EQ(reg->settle(unknown).error().text(), "unknown capture worker " + unknown.str());
  // Releasing resets the handle's registry reference in place, which is why it is passed as the
  // test's own object and not as a copy.
  release_capture_worker_handle(s.handle);
  EXPECT_FALSE(s.handle.registry);
}

TEST(CaptureWorkerSupervisor, WorkerThreadsCarryTheirNames) {
  auto reg = CaptureWorkerRegistry::create();
  auto s = start<std::string>(*reg, CaptureFamily::window_list(), [] {
    // Linux limits a thread name to 15 characters plus the terminating zero, so 16 bytes hold any
    // name.
    char os[16] = {};
    pthread_getname_np(pthread_self(), os, sizeof os);
    return Result<std::string, std::string>(current_capture_thread_name() + "|" + os);
  });
  ASSERT_EQ(await_capture_worker_terminal(s.handle, 5s).kind, Wait::Terminated);
  auto v = s.job.outcome->take();
  ASSERT_EQ(v.index(), 1u);
  // The worker carries two names: a longer one kept by the program and one for the system, which
  // at exactly 15 characters just fits.
  EXPECT_EQ(std::get<1>(v), "pixmaron-capture-worker|pixmaron-cworkr");
  // A longer name would be rejected by the system call that sets it, and the thread would keep its
  // inherited name.
  EXPECT_LE(std::string(kCaptureReaperOsThreadName).size(), 15u);
}

}  // namespace
}  // namespace pixmaron::capture
