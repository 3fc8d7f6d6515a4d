// Result<T, E>: a value or an error, in the manner of std::expected (which the fuzzing
// toolchain cannot compile with this standard library). The project's one result type, and
// Err its error side, for every layer: this floor answers with Result<T, OsError>
// (platform/os/os_error.h), the dictionary library names it mdx::Result with MdxError as its
// default error, the backend TextResult<T> with a text.
//
// Thread safety: a Result is a plain value; distinct objects may be used from distinct threads.
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace quillory {

// The error side of a Result, used to construct one: `return Err(OsError{ENOENT});`
template <typename E>
struct Err {
  E error;
  explicit Err(E e) : error(std::move(e)) {}
};
template <typename E>
Err(E) -> Err<E>;

template <typename T, typename E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  template <typename U = T,
            typename = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                        !std::is_same_v<std::decay_t<U>, Result> &&
                                        !std::is_same_v<std::decay_t<U>, Err<E>>>>
  Result(U&& value) : storage_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <typename G, typename = std::enable_if_t<std::is_constructible_v<E, G&&>>>
  Result(Err<G> err) : storage_(std::in_place_index<1>, std::move(err.error)) {}

  bool has_value() const { return storage_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { assert(has_value()); return std::get<0>(storage_); }
  const T& value() const& { assert(has_value()); return std::get<0>(storage_); }
  T&& value() && { assert(has_value()); return std::get<0>(std::move(storage_)); }
  template <typename U>
  T value_or(U&& fallback) const& { return has_value() ? value() : T(std::forward<U>(fallback)); }
  template <typename U>
  T value_or(U&& fallback) && {
    return has_value() ? std::move(*this).value() : T(std::forward<U>(fallback));
  }

  E& error() & { assert(!has_value()); return std::get<1>(storage_); }
  const E& error() const& { assert(!has_value()); return std::get<1>(storage_); }
  E&& error() && { assert(!has_value()); return std::get<1>(std::move(storage_)); }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::variant<T, E> storage_;
};

// Result of an operation that yields nothing but may fail.
template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  template <typename G, typename = std::enable_if_t<std::is_constructible_v<E, G&&>>>
  Result(Err<G> err) : error_(std::move(err.error)), failed_(true) {}

  bool has_value() const { return !failed_; }
  explicit operator bool() const { return has_value(); }
  void value() const { assert(has_value()); }

  E& error() & { assert(failed_); return error_; }
  const E& error() const& { assert(failed_); return error_; }
  E&& error() && { assert(failed_); return std::move(error_); }

 private:
  E error_{};
  bool failed_ = false;
};

}  // namespace quillory
