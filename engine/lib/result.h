// Success-or-failure values. Engine code never throws across module boundaries:
// every fallible operation returns a Result. The default failure is a message text;
// the job layer uses EngineError (lib/errors.h).
#pragma once

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tarvik {

// The wrapper keeps a failure distinct from a value even where both have the same type: in
// Result<std::string> the value and the error are both strings.
template <class E>
struct Failure {
  E error;
};

// fail("message") or fail(engine_error): converts to any Result whose error type
// can be built from the given value.
template <class E>
Failure<std::decay_t<E>> fail(E&& e) {
  // The decayed type makes the failure hold its own object, also when an lvalue is passed.
  return Failure<std::decay_t<E>>{std::forward<E>(e)};
}
// A string literal prefers this overload to the template, so the failure owns a std::string and
// not a bare pointer.
inline Failure<std::string> fail(const char* message) { return Failure<std::string>{message}; }

// Holds either a value at variant index 0 or a Failure at index 1. Both convert implicitly, so a
// function can return a plain value or fail(...) directly.
template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result(const T& v) : v_(std::in_place_index<0>, v) {}
  Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
  // Lets a function return something T can be built from, such as a literal for
  // Result<std::string>. T and Result themselves are excluded so that the constructors above and
  // the copy and move constructors handle them.
  template <class U,
            class = std::enable_if_t<std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
                                     !std::is_same_v<std::decay_t<U>, Result>>>
  Result(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}
  // Converts the error type on the way, so a text failure fits any Result whose E can be built
  // from a string.
  template <class E2, class = std::enable_if_t<std::is_constructible_v<E, E2&&>>>
  Result(Failure<E2>&& f) : v_(std::in_place_index<1>, Failure<E>{E(std::move(f.error))}) {}
  template <class E2, class = std::enable_if_t<std::is_constructible_v<E, const E2&>>>
  Result(const Failure<E2>& f) : v_(std::in_place_index<1>, Failure<E>{E(f.error)}) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Check ok() first. With asserts compiled out, std::get throws std::bad_variant_access on a
  // failure.
  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  // The reference points into the expiring Result, so move the value out before that Result is
  // gone.
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  // *this is an lvalue even here; without the std::move the call would pick the lvalue overload.
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  T value_or(T fallback) const& { return ok() ? std::get<0>(v_) : std::move(fallback); }

  E& error() & {
    assert(!ok());
    return std::get<1>(v_).error;
  }
  const E& error() const& {
    assert(!ok());
    return std::get<1>(v_).error;
  }
  E&& error() && {
    assert(!ok());
    return std::move(std::get<1>(v_).error);
  }
  // Passes the failure on to a Result of another value type.
  Failure<E> failure() && { return Failure<E>{std::move(error())}; }
  Failure<E> failure() const& { return Failure<E>{error()}; }

 private:
  std::variant<T, Failure<E>> v_;
};

// There is no value to store, so a flag and an error replace the variant. E must be
// default-constructible, and a default-constructed Result means success.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  template <class E2, class = std::enable_if_t<std::is_constructible_v<E, E2&&>>>
  Result(Failure<E2>&& f) : failed_(true), error_(std::move(f.error)) {}
  template <class E2, class = std::enable_if_t<std::is_constructible_v<E, const E2&>>>
  Result(const Failure<E2>& f) : failed_(true), error_(f.error) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  E& error() & {
    assert(failed_);
    return error_;
  }
  const E& error() const& {
    assert(failed_);
    return error_;
  }
  E&& error() && {
    assert(failed_);
    return std::move(error_);
  }
  Failure<E> failure() && { return Failure<E>{std::move(error_)}; }
  Failure<E> failure() const& { return Failure<E>{error_}; }

 private:
  // Kept apart from the error because a failure with an empty message is still a failure.
  bool failed_ = false;
  E error_{};
};

using Status = Result<void>;

}  // namespace tarvik

// Returns the failure of a Result-valued expression from the enclosing function.
#define TARVIK_TRY(expr)                                 \
  do {                                                   \
    auto&& tarvik_try_r_ = (expr);                       \
    if (!tarvik_try_r_.ok()) return std::move(tarvik_try_r_).failure(); \
  } while (0)

#define TARVIK_CONCAT_INNER_(a, b) a##b
#define TARVIK_CONCAT_(a, b) TARVIK_CONCAT_INNER_(a, b)
// TARVIK_ASSIGN(auto x, expr): binds the value or returns the failure.
#define TARVIK_ASSIGN(decl, expr) TARVIK_ASSIGN_IMPL_(TARVIK_CONCAT_(tarvik_r_, __LINE__), decl, expr)
// Expands to several statements, because the declaration must stay visible in the caller's scope.
// Inside an if or a loop it therefore needs braces.
#define TARVIK_ASSIGN_IMPL_(tmp, decl, expr)          \
  auto tmp = (expr);                                  \
  if (!tmp.ok()) return std::move(tmp).failure();     \
  decl = std::move(tmp).value()
