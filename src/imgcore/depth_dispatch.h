// From a matrix depth known at run time to its C++ type.
#pragma once

#include "imgcore/mat.h"
#include "imgcore/numeric.h"

namespace zvk {

// Calls `action` with a zero of the depth's type.
template <typename Action>
decltype(auto) withDepthType(int depth, Action&& action) {
  switch (depth) {
    case k8U:
      return action(uint8_t{});
    case k8S:
      return action(int8_t{});
    case k16U:
      return action(uint16_t{});
    case k16S:
      return action(int16_t{});
    case k32S:
      return action(int32_t{});
    case k32F:
      return action(float{});
    case k64F:
      return action(double{});
  }
  ZVK_ERROR(kErrorUnsupportedFormat, "");
}

// OpenCV's conversion between element types: rounded to nearest and saturated.
template <typename To, typename From>
To convertElement(From value) {
  if constexpr (std::is_floating_point_v<To>) {
    return static_cast<To>(value);
  } else if constexpr (std::is_floating_point_v<From>) {
    return zephyl::roundCast<To>(value);
  } else {
    return zephyl::saturateCast<To>(value);
  }
}

}  // namespace zvk
