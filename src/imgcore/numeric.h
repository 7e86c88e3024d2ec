// Arithmetic that gives the same answer on AArch64 and x86-64 whatever the data, and small
// integer helpers.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

namespace zephyl {

// Integer division as AArch64 does it: x / 0 is 0 and the lowest value / -1 wraps. x86 traps.
template <std::integral A, std::integral B>
constexpr auto safeDivide(A dividend, B divisor) {
  using Result = decltype(dividend / divisor);
  if (divisor == 0) return Result{0};
  if constexpr (std::is_signed_v<Result> && std::is_signed_v<B>) {
    if (divisor == -1)
      return static_cast<Result>(-static_cast<std::make_unsigned_t<Result>>(dividend));
  }
  return dividend / divisor;
}

// Conversion to an integer type, held to its range. Fractions are cut off and NaN gives 0.
template <std::integral To, typename From>
constexpr To saturateCast(From value) {
  constexpr To kLowest = std::numeric_limits<To>::min();
  constexpr To kHighest = std::numeric_limits<To>::max();
  if constexpr (std::is_integral_v<From>) {
    // As two clamps in the source type, which compilers turn into vector minimum and maximum.
    if constexpr (std::in_range<From>(kLowest))
      value = value < From{kLowest} ? From{kLowest} : value;
    if constexpr (std::in_range<From>(kHighest))
      value = value > From{kHighest} ? From{kHighest} : value;
    return static_cast<To>(value);
  } else if constexpr (sizeof(To) < sizeof(int32_t)) {
    value = value == value ? value : From{0};
    value = value > From{kLowest} ? value : From{kLowest};
    value = value < From{kHighest} ? value : From{kHighest};
    return static_cast<To>(static_cast<int32_t>(value));
  } else {
    if (value != value) return 0;
    if (value <= static_cast<From>(kLowest)) return kLowest;
    return value >= static_cast<From>(kHighest) ? kHighest : static_cast<To>(value);
  }
}

// saturateCast of the nearest integer, ties to even: OpenCV's rounding.
template <std::integral To, std::floating_point From>
To roundCast(From value) {
  return saturateCast<To>(std::nearbyint(value));
}

// For value >= 0 and step > 0.
template <std::integral T>
constexpr T ceilDiv(T value, std::type_identity_t<T> step) {
  return (value + step - 1) / step;
}

template <std::integral T>
constexpr T alignUp(T value, std::type_identity_t<T> step) {
  return ceilDiv(value, step) * step;
}

template <std::integral T>
constexpr T alignDown(T value, std::type_identity_t<T> step) {
  return value / step * step;
}

template <typename T>
constexpr T square(T value) {
  return value * value;
}

template <typename T>
T loadUnaligned(const void* address) {
  T value;
  std::memcpy(&value, address, sizeof value);
  return value;
}

template <typename T>
void storeUnaligned(void* address, const T& value) {
  std::memcpy(address, &value, sizeof value);
}

}  // namespace zephyl
