/*
 * Starts a child with its two output streams on pipes, collects what it writes until both streams
 * end, then waits for its exit. Both loops wake at short intervals to test the job's stop request
 * and the optional limit, so a silent child is still bounded. A stopped run yields a failure and
 * drops the output gathered so far. A program that ran and failed by itself is still a successful
 * result, and its exit code tells the difference.
 */
#include "screenshot/process.hpp"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "screenshot/job_control.hpp"

extern char** environ;

namespace pixmaron::screenshot {

std::string utf8_lossy(const std::string& bytes) {
  gchar* s = g_utf8_make_valid(bytes.data(), gssize(bytes.size()));
  std::string out(s);
  g_free(s);
  return out;
}

namespace {

std::string os_error(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

// Owns one descriptor. The value -1 means none, so the destructor does nothing after an explicit
// reset.
struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

}  // namespace

Result<ProgramOutput, ProgramFailure> run_program(const std::vector<std::string>& argv,
                                                  std::optional<std::chrono::milliseconds> limit) {
  using Kind = ProgramFailure::Kind;
  if (argv.empty()) return err(ProgramFailure{Kind::StartFailed, os_error(EINVAL)});
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return err(ProgramFailure{Kind::StartFailed, os_error(errno)});
  Fd out_r{out_pipe[0]}, out_w{out_pipe[1]};
  if (pipe2(err_pipe, O_CLOEXEC) != 0) return err(ProgramFailure{Kind::StartFailed, os_error(errno)});
  Fd err_r{err_pipe[0]}, err_w{err_pipe[1]};

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // A child that reads its standard input sees the end of file at once instead of waiting on ours.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // The copies made as 1 and 2 stay open across the exec, while the pipe ends themselves close
  // there through O_CLOEXEC.
  posix_spawn_file_actions_adddup2(&fa, out_w.fd, 1);
  posix_spawn_file_actions_adddup2(&fa, err_w.fd, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  // A child inherits the calling thread's blocked signals and an ignored SIGPIPE; it gets an empty
  // mask and the default action instead.
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // Our write ends must go before reading starts: while one is open, the pipe never reports its
  // end and the loop below would wait for a stop.
  out_w.reset();
  err_w.reset();
  if (rc != 0) return err(ProgramFailure{Kind::StartFailed, os_error(rc)});

  const auto started = std::chrono::steady_clock::now();
  ProgramOutput result;
  std::string stop_reason;
  char buf[65536];
  while (out_r.fd >= 0 || err_r.fd >= 0) {
    if (job_stop_requested()) {
      stop_reason = job_past_deadline() ? "stopped at the capture deadline"
                                        : "stopped because the capture ended";
      break;
    }
    if (limit && std::chrono::steady_clock::now() - started >= *limit) {
      stop_reason = "did not finish within " + std::to_string(limit->count()) + " ms";
      break;
    }
    pollfd fds[2];
    nfds_t n = 0;
    if (out_r.fd >= 0) fds[n++] = {out_r.fd, POLLIN, 0};
    if (err_r.fd >= 0) fds[n++] = {err_r.fd, POLLIN, 0};
    // The 20 ms timeout bounds how late a stop or the limit is noticed when the child writes
    // nothing.
    const int pr = poll(fds, n, 20);
    if (pr < 0 && errno != EINTR) break;
    for (nfds_t i = 0; i < n && pr > 0; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      const bool is_out = fds[i].fd == out_r.fd;
      if (got > 0) {
        if (is_out)
          result.out.insert(result.out.end(), buf, buf + got);
        else
          result.err.append(buf, size_t(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        (is_out ? out_r : err_r).reset();
      }
    }
  }
  // The blocking wait after SIGKILL reaps the child, so no zombie is left behind.
  if (!stop_reason.empty()) {
    ::kill(pid, SIGKILL);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return err(ProgramFailure{Kind::Stopped, stop_reason});
  }
  // Both streams are closed: the program has exited or is about to; wait for it, still bounded.
  int status = 0;
  for (;;) {
    const pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) {
      status = -1;
      break;
    }
    if (job_stop_requested() || (limit && std::chrono::steady_clock::now() - started >= *limit)) {
      ::kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return err(ProgramFailure{Kind::Stopped, "stopped before the program exited"});
    }
    usleep(2000);
  }
  // After death by a signal WIFEXITED is false, so the defaults stay: exit code -1 and no success.
  if (status >= 0 && WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
    result.success = result.exit_code == 0;
  }
  return result;
}

}  // namespace pixmaron::screenshot
