// The main-thread executor: one queue drained by a high-priority idle source. When the loop ends,
// the queue is closed and every closure still in it is destroyed unrun, which fails its waiter.

#include <glib.h>

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "shell/app_internal.hpp"

namespace pixmaron::shell {

namespace {

struct MainQueue {
  std::mutex mu;
  std::deque<std::function<void()>> tasks;
  bool scheduled = false;
  bool closed = false;
};
MainQueue& main_queue() {
  static auto* q = new MainQueue;
  return *q;
}

gboolean drain_main_queue(gpointer) {
  auto& q = main_queue();
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lk(q.mu);
      if (q.tasks.empty() || q.closed) {
        q.scheduled = false;
        return G_SOURCE_REMOVE;
      }
      task = std::move(q.tasks.front());
      q.tasks.pop_front();
    }
    task();
    // Once the loop has been asked to quit, what is still queued is left for close_main_queue.
    if (g_quitting.load()) {
      std::lock_guard lk(q.mu);
      q.scheduled = false;
      return G_SOURCE_REMOVE;
    }
  }
}

}  // namespace

// A new run of the loop takes closures again: the queue and the quit flag are process-wide, and
// a second App::run in one process (a fresh App after an earlier one ended) would otherwise
// refuse every post, its exit requests included, and never end.
void open_main_queue() {
  auto& q = main_queue();
  std::lock_guard lk(q.mu);
  q.closed = false;
  g_quitting = false;
}

void close_main_queue() {
  std::deque<std::function<void()>> dropped;
  {
    auto& q = main_queue();
    std::lock_guard lk(q.mu);
    q.closed = true;
    dropped.swap(q.tasks);
  }
  dropped.clear();  // destroying the closures answers their waiters
}

App* App::current() { return g_app; }
bool App::is_main_thread() { return std::this_thread::get_id() == g_main_thread; }

Status App::run_on_main_thread(std::function<void()> task) {
  if (is_main_thread()) {
    task();
    return Ok{};
  }
  return post(std::move(task));
}

Status App::post(std::function<void()> task) {
  auto& q = main_queue();
  std::unique_lock lk(q.mu);
  if (q.closed) {
    lk.unlock();
    task = nullptr;
    return err(std::string("the event loop is not running"));
  }
  q.tasks.push_back(std::move(task));
  if (!q.scheduled) {
    q.scheduled = true;
    g_idle_add_full(G_PRIORITY_HIGH, drain_main_queue, nullptr, nullptr);
  }
  return Ok{};
}

}  // namespace pixmaron::shell
