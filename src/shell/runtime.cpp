#include "shell/runtime.hpp"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace pixmaron::shell {

namespace {

// A pool that starts a new thread whenever a task arrives and no thread is idle, so no task ever
// waits behind a blocked one. Idle threads leave after a minute.
class GrowingPool {
 public:
  explicit GrowingPool(const char* os_name) : os_name_(os_name) {}

  void submit(std::function<void()> task) {
    std::unique_lock lk(mu_);
    queue_.push_back(std::move(task));
    if (idle_ > 0) {
      cv_.notify_one();
      return;
    }
    ++threads_;
    lk.unlock();
    std::thread([this] { worker(); }).detach();
  }

 private:
  void worker() {
    pthread_setname_np(pthread_self(), os_name_);
    std::unique_lock lk(mu_);
    for (;;) {
      if (queue_.empty()) {
        ++idle_;
        bool woke = cv_.wait_for(lk, std::chrono::seconds(60), [this] { return !queue_.empty(); });
        --idle_;
        if (!woke) {
          --threads_;
          return;
        }
      }
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lk.unlock();
      try {
        task();
      } catch (...) {
        // A task that throws must not take the pool down; its answer channel reports it.
      }
      task = nullptr;
      lk.lock();
    }
  }

  const char* os_name_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  int threads_ = 0;
  int idle_ = 0;
};

GrowingPool& tasks() {
  static auto* p = new GrowingPool("pixmaron-task");
  return *p;
}
GrowingPool& blocking() {
  static auto* p = new GrowingPool("pixmaron-block");
  return *p;
}

}  // namespace

void spawn(std::function<void()> task) { tasks().submit(std::move(task)); }
void spawn_blocking(std::function<void()> task) { blocking().submit(std::move(task)); }

}  // namespace pixmaron::shell
