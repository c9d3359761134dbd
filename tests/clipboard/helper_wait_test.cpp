// The helper child handle, its reader and the wait, against stand-in helpers (shell scripts)
// with shortened limits.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "clipboard/helper_child.hpp"
#include "clipboard_test_support.hpp"

namespace pixmaron::clipboard {
namespace {

using namespace std::chrono_literals;

const Uuid kOp = *Uuid::parse("0b4f3a52-9e0f-4c1e-8d5a-7a3c9b2e1f00");
const std::string kReady =
    R"({"event":"ready","operationId":"0b4f3a52-9e0f-4c1e-8d5a-7a3c9b2e1f00"})";

std::unique_ptr<ClipboardHelperChild> start(const std::string& script) {
  auto p = spawn_helper_process("/bin/sh", {"sh", "-c", script});
  EXPECT_TRUE(p.ok());
  return make_helper_child(*p, kOp);
}

HelperWaitLimits fast() {
  HelperWaitLimits l;
  l.progress_after = 400ms;
  l.time_limit = 800ms;
  l.poll_interval = 20ms;
  return l;
}

HelperWaitOutcome wait_for(const std::string& script, bool shutdown = false,
                           HelperWaitLimits limits = fast()) {
  auto child = start(script);
  std::atomic<bool> flag{shutdown};
  return wait_helper_exit_with_progress(*child, Clock::now(), flag, nullptr, kOp, limits);
}

struct WaitCase {
  const char* name;
  std::string script;
  bool shutdown;
  bool reaped;
  bool ready_seen;
  std::optional<Category> category;
};

TEST(HelperWait, OutcomesOfStandInHelpers) {
  // A ready line padded with spaces to 16384 bytes with its newline is still an answer.
  const std::string padded = kReady + std::string(16383 - kReady.size(), ' ');
  const WaitCase cases[] = {
      {"ready then exit", "echo '" + kReady + "'", false, true, true, std::nullopt},
      {"ready, spaces and CR", "printf ' %s \\r\\n' '" + kReady + "'", false, true, true,
       std::nullopt},
      {"exit without output, status 0", "exit 0", false, true, false, Category::UnexpectedEof},
      {"failed nativeFailure",
       R"(echo '{"event":"failed","operationId":"0b4f3a52-9e0f-4c1e-8d5a-7a3c9b2e1f00","category":"nativeFailure"}'; sleep 5)",
       false, true, false, Category::NativeFailure},
      {"other operation",
       R"(echo '{"event":"ready","operationId":"00000000-0000-0000-0000-000000000000"}')", false,
       true, false, Category::WrongOperationId},
      {"closes output, keeps running", "exec >&-; sleep 5", false, true, false,
       Category::UnexpectedEof},
      {"cut off by end of output", "printf '%s' '" + kReady + "'", false, true, false,
       Category::UnexpectedEof},
      {"not UTF-8", "printf '\\377\\n'", false, true, false, Category::UnexpectedEof},
      {"16384-byte line reaches the parse", "echo '" + padded + "'", false, true, true,
       std::nullopt},
      {"16385-byte line", "echo '" + padded + " '", false, true, false, Category::UnexpectedEof},
      {"extra line after ready", "echo '" + kReady + "'; echo more; sleep 5", false, true, true,
       std::nullopt},
      {"silent until the limit", "sleep 5", false, true, false, Category::TimedOut},
      {"ready, output open until the limit", "echo '" + kReady + "'; sleep 5", false, true, true,
       std::nullopt},
      {"shutdown before the wait", "echo '" + kReady + "'; sleep 5", true, true, false,
       Category::Shutdown},
  };
  for (const auto& c : cases) {
    auto t0 = Clock::now();
    auto out = wait_for(c.script, c.shutdown);
    EXPECT_EQ(out.reaped, c.reaped) << c.name;
    EXPECT_EQ(out.ready_seen, c.ready_seen) << c.name;
    EXPECT_EQ(out.category, c.category) << c.name;
    // No case may run into the stand-ins' own sleep: the wait ends the helper itself.
    EXPECT_LT(Clock::now() - t0, 4s) << c.name;
  }
}

// The helper goes at once, but a process it left behind writes the ready line late and keeps the
// output open: the poll that reaps the helper waits out its grace for the reader and then answers
// with that late line. The helper was reaped all the same, and the wait says so.
TEST(HelperWait, AHelperReapedWhileItsLateLineArrivesCountsAsReaped) {
  const auto marker =
      std::filesystem::temp_directory_path() / ("pixmaron-late-line-" + std::to_string(::getpid()));
  std::filesystem::remove(marker);
  auto child = start("(sleep 0.3; echo '" + kReady + "'; sleep 3) & touch '" + marker.string() +
                     "'; exec sleep 5");
  for (int i = 0; i < 500 && !std::filesystem::exists(marker); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(std::filesystem::exists(marker)) << "the stand-in did not start";
  std::atomic<bool> flag{true};
  auto out = wait_helper_exit_with_progress(*child, Clock::now(), flag, nullptr, kOp, fast());
  EXPECT_TRUE(out.reaped);
  EXPECT_FALSE(out.ready_seen);
  EXPECT_EQ(out.category, Category::Shutdown);
  std::filesystem::remove(marker);
}

TEST(HelperWait, ProgressOnceThenTimeLimitKeepsElapsed) {
  auto out = wait_for("sleep 5");
  EXPECT_EQ(out.category, Category::TimedOut);
  EXPECT_GE(out.elapsed, 800ms);
  EXPECT_LT(out.elapsed, 2s);
}

TEST(HelperWait, StopDuringTheWaitAfterReadyStillCountsAsDelivered) {
  auto child = start("echo '" + kReady + "'; sleep 5");
  std::atomic<bool> flag{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(200ms);
    flag = true;
  });
  HelperWaitLimits slow;
  slow.poll_interval = 20ms;
  auto out = wait_helper_exit_with_progress(*child, Clock::now(), flag, nullptr, kOp, slow);
  stopper.join();
  EXPECT_TRUE(out.reaped);
  EXPECT_TRUE(out.ready_seen);
  EXPECT_EQ(out.category, std::nullopt);
}

TEST(HelperWait, ReaderDoesNotHangOnAPipeHeldByAnotherProcess) {
  // The stand-in leaves a grandchild holding its standard output; the wait still ends, and the
  // handle's destruction returns within its bound.
  auto t0 = Clock::now();
  {
    auto child = start("echo '" + kReady + "'; (sleep 6 &) ; exit 0");
    std::atomic<bool> flag{false};
    auto out = wait_helper_exit_with_progress(*child, Clock::now(), flag, nullptr, kOp, fast());
    EXPECT_TRUE(out.reaped);
    EXPECT_EQ(out.category, std::nullopt);
  }
  EXPECT_LT(Clock::now() - t0, 5s);
}

// Counts the wait's polls of a real handle.
class CountingChild : public ClipboardHelperChild {
 public:
  explicit CountingChild(std::unique_ptr<ClipboardHelperChild> inner) : inner_(std::move(inner)) {}
  Result<HelperPoll, int> poll() override {
    ++polls;
    return inner_->poll();
  }
  Result<void, int> kill() override { return inner_->kill(); }
  Result<int, int> wait() override { return inner_->wait(); }
  void wait_for_change(Clock::duration limit) override { inner_->wait_for_change(limit); }
  int polls = 0;

 private:
  std::unique_ptr<ClipboardHelperChild> inner_;
};

TEST(HelperWait, EndsAsSoonAsTheOutcomeIsDecidedNotAtTheNextInterval) {
  // With a 20-second interval, a wait that slept whole intervals would take 20 seconds or more
  // for each of these; woken by the reader's messages and by the exit, it takes a few polls.
  HelperWaitLimits limits;
  limits.poll_interval = 20s;
  limits.progress_after = 60s;
  limits.time_limit = 120s;
  struct Case {
    const char* name;
    std::string script;
    std::optional<Category> category;
    Clock::duration at_least;
  };
  const Case cases[] = {
      {"ready then exit", "echo '" + kReady + "'", std::nullopt, 0s},
      // The exit comes 300 ms after the output has closed: only the process tells of it.
      {"ready, output closed, exit later", "echo '" + kReady + "'; exec >&-; sleep 0.3",
       std::nullopt, 300ms},
      {"silent, then exit without a line", "sleep 0.3", Category::UnexpectedEof, 300ms},
      {"failed line, then kept running",
       R"(echo '{"event":"failed","operationId":"0b4f3a52-9e0f-4c1e-8d5a-7a3c9b2e1f00","category":"nativeFailure"}'; exec sleep 5)",
       Category::NativeFailure, 0s},
  };
  for (const auto& c : cases) {
    // The wait's clock starts before the child does: a sleep of the child's that began before
    // the clock would end less than its length after it.
    auto t0 = Clock::now();
    CountingChild child(start(c.script));
    std::atomic<bool> flag{false};
    auto out = wait_helper_exit_with_progress(child, t0, flag, nullptr, kOp, limits);
    auto took = Clock::now() - t0;
    EXPECT_TRUE(out.reaped) << c.name;
    EXPECT_EQ(out.category, c.category) << c.name;
    EXPECT_GE(out.elapsed, c.at_least) << c.name;
    // Generous for a busy machine, and far below one interval.
    EXPECT_LT(took, 10s) << c.name;
    // A poll for each message, the end of the output and the exit (before and after a kill),
    // not a stream of them: a wake that never cleared would spin.
    EXPECT_LE(child.polls, 8) << c.name;
  }
}

TEST(HelperChild, WithoutReaderFailsAtOnceAndTerminateReaps) {
  auto p = spawn_helper_process("/bin/sh", {"sh", "-c", "sleep 5"});
  ASSERT_TRUE(p.ok());
  auto child = helper_child_without_reader(*p, kOp);
  auto first = child->poll();
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->kind, HelperPoll::Failed);
  EXPECT_EQ(first->category, Category::UnexpectedEof);
  EXPECT_TRUE(terminate_and_reap_child(*child, Clock::now()));
  // Once reaped the status is remembered: kill sends nothing and wait answers at once.
  EXPECT_TRUE(child->kill().ok());
  EXPECT_TRUE(child->wait().ok());
}

TEST(HelperChild, SpawnFailsForAMissingProgram) {
  EXPECT_FALSE(spawn_helper_process("/nonexistent/pixmaron", {"pixmaron"}).ok());
}

}  // namespace
}  // namespace pixmaron::clipboard
