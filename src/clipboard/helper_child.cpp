#include "clipboard/helper_child.hpp"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <variant>

#include "common/json.hpp"
#include "shell/app.hpp"

extern char** environ;

namespace pixmaron::clipboard {

namespace {

struct LineMsg {
  std::string text;
};
enum class Closing { ExtraLine, LineTooLong, Closed };
using ReaderMessage = std::variant<LineMsg, Closing>;

// The reader's channel: bounded, one sender (the reader thread) and one receiver (the handle).
// Its wake descriptor (an eventfd) is readable exactly while the receiver has something it has
// not taken yet: a queued message, or the sender's end that no receive has reported.
class ReaderChannel {
 public:
  static constexpr size_t kCapacity = 2;
  enum class Recv { Message, Empty, Disconnected };

  ReaderChannel() : wake_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~ReaderChannel() {
    if (wake_fd_ >= 0) ::close(wake_fd_);
  }
  ReaderChannel(const ReaderChannel&) = delete;
  ReaderChannel& operator=(const ReaderChannel&) = delete;

  // -1 when no eventfd could be made; the receiver then cannot be woken and polls on its own.
  int wake_fd() const { return wake_fd_; }

  // Never waits: the reader sends at most two messages.
  void send(ReaderMessage m) {
    std::lock_guard lk(mu_);
    if (receiver_gone_ || queue_.size() >= kCapacity) return;
    queue_.push_back(std::move(m));
    set_wake(true);
  }
  void close_sender() {
    std::lock_guard lk(mu_);
    sender_gone_ = true;
    set_wake(true);
    cv_.notify_all();
  }
  void close_receiver() {
    std::lock_guard lk(mu_);
    receiver_gone_ = true;
    queue_.clear();
    set_wake(false);
  }
  Recv try_recv(ReaderMessage& out) {
    std::lock_guard lk(mu_);
    if (!queue_.empty()) {
      out = std::move(queue_.front());
      queue_.pop_front();
      // A second message queued behind this one, or the end behind it, still wakes.
      set_wake(!queue_.empty() || sender_gone_);
      return Recv::Message;
    }
    set_wake(false);
    return sender_gone_ ? Recv::Disconnected : Recv::Empty;
  }
  // Waits until the sender has gone, up to `limit`; true when it has.
  bool wait_sender_gone(Clock::duration limit) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return sender_gone_; });
  }

 private:
  // Called with the lock held, so the descriptor's state follows the queue's.
  void set_wake(bool on) {
    if (wake_fd_ < 0 || on == wake_set_) return;
    if (on) {
      uint64_t one = 1;
      if (::write(wake_fd_, &one, sizeof one) == sizeof one) wake_set_ = true;
    } else {
      uint64_t count = 0;
      (void)!::read(wake_fd_, &count, sizeof count);
      wake_set_ = false;
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<ReaderMessage> queue_;
  bool sender_gone_ = false;
  bool receiver_gone_ = false;
  const int wake_fd_;
  bool wake_set_ = false;
};

// A close-on-exec descriptor that becomes readable when the process exits, or -1 where the
// kernel offers none (before Linux 5.3). Opened right after the start, before anything can have
// reaped the process, so the id still names it.
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  return fd >= 0 ? static_cast<int>(fd) : -1;
#else
  (void)pid;
  return -1;
#endif
}

void helper_reader_thread(int fd, std::shared_ptr<ReaderChannel> ch) {
  pthread_setname_np(pthread_self(), "pixmaron-cliprd");
  char buf[8192];
  size_t buf_len = 0, buf_pos = 0;
  bool eof = false, error = false, line_sent = false;
  std::string line;
  for (;;) {
    // One line: through its newline, at most kMaxStatusLineBytes + 1 bytes, or to the end.
    line.clear();
    bool newline = false;
    while (!newline && line.size() <= kMaxStatusLineBytes) {
      if (buf_pos == buf_len) {
        if (eof || error) break;
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
          if (errno == EINTR) continue;
          error = true;
          break;
        }
        if (n == 0) {
          eof = true;
          break;
        }
        buf_len = static_cast<size_t>(n);
        buf_pos = 0;
      }
      size_t room = kMaxStatusLineBytes + 1 - line.size();
      size_t take = std::min(room, buf_len - buf_pos);
      const char* start = buf + buf_pos;
      const void* nl = std::memchr(start, '\n', take);
      if (nl) {
        take = static_cast<size_t>(static_cast<const char*>(nl) - start) + 1;
        newline = true;
      }
      line.append(start, take);
      buf_pos += take;
    }
    if (error && !newline && line.size() <= kMaxStatusLineBytes) {
      ch->send(Closing::Closed);
      break;
    }
    if (line.empty()) {
      ch->send(Closing::Closed);
      break;
    }
    if (line.size() > kMaxStatusLineBytes) {
      ch->send(Closing::LineTooLong);
      break;
    }
    if (line_sent) {
      ch->send(Closing::ExtraLine);
      break;
    }
    if (!newline || !g_utf8_validate(line.data(), static_cast<gssize>(line.size()), nullptr)) {
      ch->send(Closing::Closed);
      break;
    }
    ch->send(LineMsg{line});
    line_sent = true;
  }
  ::close(fd);
  ch->close_sender();
}

class PipedHelperChild : public ClipboardHelperChild {
 public:
  PipedHelperChild(pid_t pid, std::shared_ptr<ReaderChannel> ch, std::optional<std::thread> reader,
                   const Uuid& op, bool reader_closed)
      : pid_(pid),
        pidfd_(open_pidfd(pid)),
        messages_(std::move(ch)),
        reader_(std::move(reader)),
        operation_id_(op),
        reader_closed_(reader_closed) {}

  ~PipedHelperChild() override {
    auto deadline = Clock::now() + kReapGrace;
    auto st = try_status();
    if (st.ok() && *st) {
      join_reader(deadline);
    } else {
      (void)kill();
      for (;;) {
        auto s = try_status();
        if (!s.ok() || *s) break;
        if (Clock::now() >= deadline) break;
        std::this_thread::sleep_for(kPollInterval);
      }
      join_reader(deadline);
    }
    if (reader_ && reader_->joinable()) reader_->detach();
    messages_->close_receiver();
    if (pidfd_ >= 0) ::close(pidfd_);
  }

  void wait_for_change(Clock::duration limit) override {
    const auto deadline = Clock::now() + limit;
    pollfd fds[2];
    nfds_t n = 0;
    // Once the process is reaped nothing more can happen to it; its descriptor stays readable.
    if (pidfd_ >= 0 && !status_) fds[n++] = {pidfd_, POLLIN, 0};
    if (messages_->wake_fd() >= 0) fds[n++] = {messages_->wake_fd(), POLLIN, 0};
    if (n == 0) {
      std::this_thread::sleep_for(limit);
      return;
    }
    for (;;) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return;
      int r = ::poll(fds, n, static_cast<int>(std::min<decltype(left)>(left, 60'000)));
      if (r > 0) return;
      if (r < 0 && errno != EINTR) {
        // The descriptors cannot be watched: sleep out the interval as a blind wait would.
        std::this_thread::sleep_until(deadline);
        return;
      }
    }
  }

  Result<HelperPoll, int> poll() override {
    ReaderMessage m;
    switch (messages_->try_recv(m)) {
      case ReaderChannel::Recv::Message:
        if (auto* c = std::get_if<Closing>(&m); c && *c == Closing::Closed) {
          reader_closed_ = true;
          break;
        }
        return classify(m);
      case ReaderChannel::Recv::Disconnected:
        reader_closed_ = true;
        break;
      case ReaderChannel::Recv::Empty:
        break;
    }
    auto st = try_status();
    if (!st.ok()) return err(st.error());
    if (*st) {
      join_reader(Clock::now() + kReapGrace);
      for (;;) {
        ReaderMessage rest;
        if (messages_->try_recv(rest) != ReaderChannel::Recv::Message) break;
        if (auto* c = std::get_if<Closing>(&rest); c && *c == Closing::Closed) continue;
        return classify(rest);
      }
      return HelperPoll{HelperPoll::Exited, Category::UnexpectedEof, *status_};
    }
    if (reader_closed_) {
      if (ready_accepted_) return HelperPoll{HelperPoll::Pending};
      return HelperPoll{HelperPoll::Failed, Category::UnexpectedEof};
    }
    return HelperPoll{HelperPoll::Pending};
  }

  Result<void, int> kill() override {
    if (status_) return Ok{};
    if (::kill(pid_, SIGKILL) != 0) return err(errno);
    return Ok{};
  }

  Result<int, int> wait() override {
    if (!status_) {
      int s = 0;
      pid_t r;
      do r = ::waitpid(pid_, &s, 0);
      while (r < 0 && errno == EINTR);
      if (r < 0) return err(errno);
      status_ = s;
    }
    join_reader(Clock::now() + kReapGrace);
    return *status_;
  }

 private:
  // true once the process has exited (and has been reaped); the status is remembered.
  Result<bool, int> try_status() {
    if (status_) return true;
    int s = 0;
    pid_t r = ::waitpid(pid_, &s, WNOHANG);
    if (r < 0) {
      if (errno == EINTR) return false;
      return err(errno);
    }
    if (r == 0) return false;
    status_ = s;
    return true;
  }

  // Joins the reader once it has finished; a reader still blocked at the deadline (another
  // process holds the pipe's write end) is left to end on its own.
  void join_reader(Clock::time_point deadline) {
    if (!reader_) return;
    auto left = deadline - Clock::now();
    if (messages_->wait_sender_gone(left > Clock::duration::zero() ? left : Clock::duration{}))
      reader_->join();
    else
      reader_->detach();
    reader_.reset();
  }

  Result<HelperPoll, int> classify(const ReaderMessage& m) {
    if (auto* line = std::get_if<LineMsg>(&m)) {
      if (line_received_) return HelperPoll{HelperPoll::Failed, Category::UnexpectedEof};
      auto v = parse_helper_message(line->text, operation_id_, line_received_, ready_accepted_);
      if (v.ready) return HelperPoll{HelperPoll::Ready};
      return HelperPoll{HelperPoll::Failed, v.category};
    }
    return HelperPoll{HelperPoll::Failed, Category::UnexpectedEof};
  }

  pid_t pid_;
  int pidfd_;
  std::optional<int> status_;
  std::shared_ptr<ReaderChannel> messages_;
  std::optional<std::thread> reader_;
  Uuid operation_id_;
  bool line_received_ = false;
  bool ready_accepted_ = false;
  bool reader_closed_ = false;
};

}  // namespace

void ClipboardHelperChild::wait_for_change(Clock::duration limit) {
  std::this_thread::sleep_for(limit);
}

Result<HelperProcess, int> spawn_helper_process(const std::string& program,
                                                const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return err(errno);
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // The write end belongs to the child alone; the reader sees end of output when it exits.
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return err(rc);
  }
  return HelperProcess{pid, fds[0]};
}

std::unique_ptr<ClipboardHelperChild> helper_child_without_reader(HelperProcess process,
                                                                  const Uuid& operation_id) {
  if (process.stdout_fd >= 0) ::close(process.stdout_fd);
  auto ch = std::make_shared<ReaderChannel>();
  ch->close_sender();
  return std::make_unique<PipedHelperChild>(process.pid, std::move(ch), std::nullopt, operation_id,
                                            true);
}

std::unique_ptr<ClipboardHelperChild> make_helper_child(HelperProcess process,
                                                        const Uuid& operation_id) {
  if (process.stdout_fd < 0) return helper_child_without_reader(process, operation_id);
  auto ch = std::make_shared<ReaderChannel>();
  std::optional<std::thread> reader;
  try {
    reader.emplace(helper_reader_thread, process.stdout_fd, ch);
  } catch (...) {
    return helper_child_without_reader(process, operation_id);
  }
  return std::make_unique<PipedHelperChild>(process.pid, std::move(ch), std::move(reader),
                                            operation_id, false);
}

bool terminate_and_reap_child(ClipboardHelperChild& child, Clock::time_point start) {
  (void)child.kill();
  auto baseline = Clock::now() - start;
  for (;;) {
    // The time is read before the poll: a poll can itself take long (it waits for the reader once
    // the process has exited) and then answer with a line that came late, and the process it
    // reaped meanwhile must not be reported as one that would not go.
    auto since_kill = (Clock::now() - start) - baseline;
    auto p = child.poll();
    if (p.ok() && p->kind == HelperPoll::Exited) return child.wait().ok();
    if (std::chrono::duration_cast<std::chrono::seconds>(since_kill).count() > 1) return false;
    child.wait_for_change(kPollInterval);
  }
}

HelperWaitOutcome wait_helper_exit_with_progress(ClipboardHelperChild& child,
                                                 Clock::time_point start,
                                                 const std::atomic<bool>& shutdown_requested,
                                                 shell::App* app, const Uuid& operation_id,
                                                 const HelperWaitLimits& limits) {
  const auto offset = Clock::now() - start;
  auto elapsed = [&] { return (Clock::now() - start) - offset; };
  bool ready_seen = false, progress_sent = false;

  enum class End { StatusFailure, Failure, Exit, TimeOut, Shutdown };
  End end;
  Category failure = Category::UnexpectedEof;
  std::optional<Clock::duration> decided;

  if (shutdown_requested.load()) {
    end = End::Shutdown;
  } else {
    for (;;) {
      auto p = child.poll();
      if (!p.ok()) {
        end = End::StatusFailure;
        break;
      }
      if (p->kind == HelperPoll::Failed) {
        end = End::Failure;
        failure = p->category;
        break;
      }
      if (p->kind == HelperPoll::Exited) {
        end = End::Exit;
        break;
      }
      if (p->kind == HelperPoll::Ready) ready_seen = true;
      auto e = elapsed();
      if (!progress_sent && e >= limits.progress_after) {
        auto ms = duration_ms(e);
        if (app) {
          try {
            json payload = {
                {"operationId", operation_id.str()}, {"phase", "stillWorking"}, {"elapsedMs", ms}};
            (void)app->emit("clipboard-progress", payload);
          } catch (...) {
          }
        }
        format_helper_trace_detail(operation_id, "clipboard.helper.progress", "stillWorking", e,
                                   std::nullopt);
        progress_sent = true;
      }
      if (progress_sent && e >= limits.time_limit) {
        end = End::TimeOut;
        decided = e;
        break;
      }
      // Up to one interval, cut short by the reader's next message or the helper's exit, so the
      // outcome is taken the moment it is decided.
      child.wait_for_change(limits.poll_interval);
      if (shutdown_requested.load()) {
        end = End::Shutdown;
        break;
      }
    }
  }

  HelperWaitOutcome out;
  out.elapsed =
      std::chrono::duration_cast<std::chrono::nanoseconds>(decided ? *decided : elapsed());
  out.ready_seen = ready_seen;
  Category when_reaped = Category::UnexpectedEof;
  Category when_not = Category::ReapFailed;
  switch (end) {
    case End::StatusFailure:
      out.reaped = terminate_and_reap_child(child, start);
      when_reaped = Category::NativeFailure;
      break;
    case End::Failure:
      out.reaped = terminate_and_reap_child(child, start);
      when_reaped = failure;
      break;
    case End::Exit:
      out.reaped = child.wait().ok();
      when_reaped = Category::UnexpectedEof;
      break;
    case End::TimeOut:
      out.reaped = terminate_and_reap_child(child, start);
      when_reaped = Category::TimedOut;
      break;
    case End::Shutdown:
      out.reaped = terminate_and_reap_child(child, start);
      when_reaped = when_not = Category::Shutdown;
      break;
  }
  if (out.reaped)
    out.category = ready_seen ? std::nullopt : std::optional<Category>(when_reaped);
  else
    out.category = when_not;
  return out;
}

}  // namespace pixmaron::clipboard
