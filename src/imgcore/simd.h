// Vector code, written once with Highway: NEON on AArch64, AVX2 on x86-64. Slow to compile, so
// include it from source files only. Image rows are not vector-aligned: use LoadU and StoreU.
#pragma once

#include <hwy/highway.h>

namespace zephyl {

namespace hn = hwy::HWY_NAMESPACE;

// The lanes of T in one full vector.
template <typename T>
inline constexpr int kLanes = static_cast<int>(hn::MaxLanes(hn::ScalableTag<T>()));

// Covers [0, count): body(tag, i) with full vectors of T while they fit, then with one lane each.
// The body is written once, as a generic lambda over the tag.
template <typename T, typename Body>
HWY_INLINE void forEachVector(int count, Body&& body) {
  int i = 0;
  for (; i + kLanes<T> <= count; i += kLanes<T>) body(hn::ScalableTag<T>(), i);
  for (; i < count; ++i) body(hn::CappedTag<T, 1>(), i);
}

}  // namespace zephyl
