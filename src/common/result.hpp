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

template <class T, class E>
class Result;

template <class X>
inline constexpr bool is_result_v = false;
template <class T, class E>
inline constexpr bool is_result_v<Result<T, E>> = true;
template <class X>
inline constexpr bool is_err_v = false;
template <class E>
inline constexpr bool is_err_v<Err<E>> = true;

template <class T, class E = std::string>
class Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(implicit)
  // A value of another type that converts to T implicitly (an ordered JSON value from a plain
  // one), so a body can return it as it would return a T.
  template <class U, class = std::enable_if_t<
                         !std::is_same_v<std::decay_t<U>, T> && !is_result_v<std::decay_t<U>> &&
                         !is_err_v<std::decay_t<U>> && std::is_convertible_v<U&&, T>>>
  Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}  // NOLINT(implicit)
  // A result of other but convertible types, value for value and error for error.
  template <class T2, class E2,
            class = std::enable_if_t<!std::is_same_v<Result<T2, E2>, Result> &&
                                     std::is_constructible_v<T, T2&&> &&
                                     std::is_constructible_v<E, E2&&>>>
  Result(Result<T2, E2> other)  // NOLINT(implicit)
      : v_(other.ok() ? std::variant<T, E>(std::in_place_index<0>, T(std::move(other).value()))
                      : std::variant<T, E>(std::in_place_index<1>, E(std::move(other).error()))) {}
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
