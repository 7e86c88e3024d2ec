// The small value types of the image core, and its rule for coordinates outside an image.
#pragma once

#include <cstdint>

namespace zvk {

// Half-open.
struct Range {
  int start = 0;
  int end = 0;
  constexpr int size() const { return end - start; }
  bool operator==(const Range&) const = default;
};

struct Size {
  int width = 0;
  int height = 0;
  constexpr int64_t area() const { return int64_t{width} * height; }
  bool operator==(const Size&) const = default;
};

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  constexpr bool inSize(int cols, int rows) const {
    return x >= 0 && y >= 0 && int64_t{x} + width <= cols && int64_t{y} + height <= rows;
  }
  bool operator==(const Rect&) const = default;
};

// The first two codes are the reverse of OpenCV's.
enum BorderType : int {
  kBorderReplicate = 0,   // aaa|abcd|ddd
  kBorderConstant = 1,    // the caller's own value
  kBorderReflect = 2,     // cba|abcd|dcb
  kBorderWrap = 3,        // bcd|abcd|abc
  kBorderReflect101 = 4,  // dcb|abcd|cba
};

int interpolateOutside(int p, int len, int borderType);

// The index in [0, len) that stands for p, or -1 for a constant border.
inline int borderInterpolate(int p, int len, int borderType = kBorderReflect101) {
  if (static_cast<unsigned>(p) < static_cast<unsigned>(len)) return p;
  return interpolateOutside(p, len, borderType);
}

}  // namespace zvk
