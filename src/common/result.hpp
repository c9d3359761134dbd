// A small value-or-error type used by every module: command bodies, shell operations and helpers
// return Result<T, E> instead of throwing across module boundaries.
#pragma once

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace pixmaron {

template <class E>
struct Err {
  E error;
};

template <class E>
Err<std::decay_t<E>> err(E&& e) {
  return Err<std::decay_t<E>>{std::forward<E>(e)};
}
inline Err<std::string> err(const char* e) { return Err<std::string>{std::string(e)}; }

struct Ok {};

template <class T, class E = std::string>
class Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(implicit)
  template <class U, class = std::enable_if_t<std::is_constructible_v<E, U&&>>>
  Result(Err<U> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}  // NOLINT(implicit)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { assert(!ok()); return std::get<1>(v_); }
  const E& error() const& { assert(!ok()); return std::get<1>(v_); }
  E&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

  T value_or(T fallback) const { return ok() ? std::get<0>(v_) : std::move(fallback); }

 private:
  std::variant<T, E> v_;
};

// Result<void, E>: success carries nothing.
template <class E>
class Result<void, E> {
 public:
  Result() = default;
  Result(Ok) {}  // NOLINT(implicit)
  template <class U, class = std::enable_if_t<std::is_constructible_v<E, U&&>>>
  Result(Err<U> e) : failed_(true), e_(std::move(e.error)) {}  // NOLINT(implicit)

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const E& error() const& { assert(failed_); return e_; }
  E&& error() && { assert(failed_); return std::move(e_); }

 private:
  bool failed_ = false;
  E e_{};
};

using Status = Result<void, std::string>;

}  // namespace pixmaron
