// Running window work on the main thread from other threads, and the small window operations that
// the capture, recording and translation windows share. It stands below every subsystem.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "common/result.hpp"
#include "shell/app.hpp"

namespace pixmaron::core {

inline constexpr const char* kMainThreadDidNotComplete = "Main thread operation did not complete";

namespace detail {
// One-slot reply channel: the closure sends exactly one message; a channel dropped without a
// message reports "did not complete" to the receiver.
template <class T>
struct ReplySender {
  std::shared_ptr<std::promise<Result<T, std::string>>> p =
      std::make_shared<std::promise<Result<T, std::string>>>();
  std::shared_ptr<bool> sent = std::make_shared<bool>(false);
  void send(Result<T, std::string> r) const {
    if (*sent) return;
    *sent = true;
    p->set_value(std::move(r));
  }
};
}  // namespace detail

// Runs `closure` on the main thread and returns its reply; blocks the calling thread without a
// time limit. On the main thread itself the closure runs inline. A closure dropped unrun (the
// event loop ended) gives "Main thread operation did not complete".
template <class T>
Result<T, std::string> run_on_main_thread_and_wait(shell::App& app,
                                                   std::function<Result<T, std::string>()> closure) {
  detail::ReplySender<T> sender;
  auto fut = sender.p->get_future();
  // The guard object lives inside the posted task; when the task is destroyed without having
  // replied, it answers "did not complete".
  struct DropGuard {
    explicit DropGuard(detail::ReplySender<T> sender) : s(std::move(sender)) {}
    DropGuard(const DropGuard&) = delete;
    DropGuard& operator=(const DropGuard&) = delete;
    ~DropGuard() {
      if (!*s.sent) s.send(err(std::string(kMainThreadDidNotComplete)));
    }
    detail::ReplySender<T> s;
  };
  auto guard = std::make_shared<DropGuard>(sender);
  auto posted = app.run_on_main_thread([guard, closure = std::move(closure)]() mutable {
    guard->s.send(closure());
  });
  if (!posted.ok()) {
    *sender.sent = true;  // nothing will reply
    return err(posted.error());
  }
  guard.reset();
  return fut.get();
}

// Fire-and-forget variant: the reply is discarded.
inline void run_on_main_thread(shell::App& app, std::function<void()> closure) {
  (void)app.run_on_main_thread(std::move(closure));
}

// Window builder: a WindowConfig under construction; built on the main thread.
shell::WindowConfig new_webview_window_builder(const std::string& label, const std::string& page);
inline shell::WindowConfig& set_empty_window_title(shell::WindowConfig& b) {
  b.title.clear();
  return b;
}
inline shell::WindowConfig& set_min_inner_size(shell::WindowConfig& b, double w, double h) {
  b.min_width = w;
  b.min_height = h;
  return b;
}

// Main thread only. Destroys the window with this label, if any (no close request).
Status try_close_window_by_label(shell::App& app, const std::string& label);
void close_window_by_label(shell::App& app, const std::string& label);

// Sends an event with a null payload to every listening page, on behalf of `window`.
Status emit_window_event(shell::App& app, shell::Window& window, const std::string& event);

struct MonitorDescription {
  std::optional<std::string> name;
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;
  double scale_factor = 1.0;
};
// Main thread. The toolkit's primary monitor, in physical pixels; none when there is none.
std::optional<MonitorDescription> primary_monitor(shell::App& app);

}  // namespace pixmaron::core
