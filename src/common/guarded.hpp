// Guarded<T>: a value behind a mutex whose lock can be "poisoned". C++ mutexes do not poison, but
// several state objects must report that a holder left in the middle of an update. A guard that is
// destroyed during stack unwinding marks the value poisoned; later lock() calls still succeed but
// report the mark, and callers decide what a poisoned value means for them.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

namespace pixmaron {

template <class T>
class Guarded {
 public:
  class Guard {
   public:
    Guard(Guarded& g) : g_(&g), lock_(g.mu_), exceptions_(std::uncaught_exceptions()) {}
    Guard(Guard&& o) noexcept = default;
    ~Guard() {
      if (g_ && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) {
        g_->poisoned_.store(true);
      }
    }
    T& operator*() { return g_->value_; }
    T* operator->() { return &g_->value_; }
    bool poisoned() const { return g_->poisoned_.load(); }
    void unlock() { lock_.unlock(); }

   private:
    Guarded* g_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  Guard lock() { return Guard(*this); }
  bool is_poisoned() const { return poisoned_.load(); }
  // Test hook and recovery: clear the mark after a caller has repaired the value.
  void clear_poison() { poisoned_.store(false); }
  void poison() { poisoned_.store(true); }

 private:
  std::mutex mu_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace pixmaron
