// The feature tracker's images: pyramids of grey levels, and the gradients of the reference's.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "imgcore/numeric.h"
#include "imgcore/status.h"
#include "platform/base_memory.h"
#include "zephyl/zephyl.h"

namespace zephyl {

template <typename T>
struct TrackImage {
  // False when memory is exhausted.
  [[nodiscard]] bool create(void* manager, int newWidth, int newHeight) {
    width = newWidth;
    height = newHeight;
    widthBytes = alignUp(width, 4);
    data = {manager, std::max<size_t>(static_cast<size_t>(widthBytes) * height, 1)};
    return static_cast<bool>(data);
  }
  T* row(int y) const { return data.data() + static_cast<ptrdiff_t>(y) * widthBytes; }

  int width = 0;
  int height = 0;
  int widthBytes = 0;
  ManagedArray<T> data;
};

using GrayPlane = TrackImage<uint8_t>;
using GradientPlane = TrackImage<int8_t>;

struct Gradients {
  GradientPlane x;
  GradientPlane y;
};

inline constexpr int kMaxTrackLevels = 4;

// Level l has the size (width >> l) x (height >> l).
using GrayPyramid = std::array<GrayPlane, kMaxTrackLevels>;
using GradientPyramid = std::array<Gradients, kMaxTrackLevels>;

// Copies plane 0 of an image of the same size.
void extractGrayData(const OvraImage& image, const GrayPlane& plane);

// Smooths with 1 2 1 both ways and halves. kBadArgument when dst is more than half as large as src.
Status reducePlane(const GrayPlane& src, const GrayPlane& dst);

// Sobel gradients in grey levels per pixel, rounded down. kBadArgument when the pitches differ.
Status buildGradients(const GrayPlane& plane, const Gradients& gradients);

}  // namespace zephyl
