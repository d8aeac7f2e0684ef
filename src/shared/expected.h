#pragma once
/// `Expected<T, E>`: std::expected where the standard library has it, and a small stand-in
/// with the same surface where it does not (clang 14 with libstdc++ 12 lacks it, and clang is
/// the compiler of the fuzzing build). Code uses only the part both share:
/// has_value, operator bool, value, operator* and ->, error, and `unexpected(e)` to fail.

#include <version>

#if defined(__cpp_lib_expected) && __cpp_lib_expected >= 202202L
#include <expected>
namespace cyrfix {
template <class T, class E>
using Expected = std::expected<T, E>;
template <class E>
std::unexpected<E> unexpected(E e) {
  return std::unexpected<E>(std::move(e));
}
}  // namespace cyrfix
#else
#include <cassert>
#include <utility>
#include <variant>
namespace cyrfix {
template <class E>
struct Unexpected {
  E value;
};
template <class E>
Unexpected<E> unexpected(E e) {
  return Unexpected<E>{std::move(e)};
}
template <class T, class E>
class Expected {
 public:
  Expected(T v) : v_(std::in_place_index<0>, std::move(v)) {}
  template <class G>
  Expected(Unexpected<G> u) : v_(std::in_place_index<1>, E(std::move(u.value))) {}
  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  T& value() & {
    assert(has_value());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(has_value());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(has_value());
    return std::get<0>(std::move(v_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  E& error() & {
    assert(!has_value());
    return std::get<1>(v_);
  }
  const E& error() const& {
    assert(!has_value());
    return std::get<1>(v_);
  }
  E&& error() && {
    assert(!has_value());
    return std::get<1>(std::move(v_));
  }

 private:
  std::variant<T, E> v_;
};
}  // namespace cyrfix
#endif
