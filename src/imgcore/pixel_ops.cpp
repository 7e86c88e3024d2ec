// The two image operations that OpenCV has no counterpart for.
#include <algorithm>

#include "imgcore/imgproc.h"
#include "imgcore/numeric.h"
#include "imgcore/parallel.h"

namespace zvk {

void cvtColorBGR2Max(const Mat& src, Mat& dst) {
  ZVK_ASSERT(!src.empty());
  ZVK_ASSERT_AS(src.type() == k8UC3, "src.type() == ((0) | ((3 - 1) << 3))");
  // A second handle keeps the source alive when dst is src itself: create() then releases dst's
  // share, as the element size drops from 3 bytes to 1.
  const Mat bgr = src;
  dst.create(bgr.size(), k8UC1);
  forEachRow(bgr.size(), [&, cols = bgr.cols](int y) {
    const uint8_t* __restrict in = bgr.ptr(y);
    uint8_t* __restrict out = dst.ptr(y);
    for (int x = 0; x < cols; ++x)
      out[x] = std::max(in[3 * x], std::max(in[3 * x + 1], in[3 * x + 2]));
  });
}

namespace {

constexpr int kWeightBits = 7;
constexpr int kWeightOne = 1 << kWeightBits;

struct Tap {
  int index;   // of the first of the two samples
  int weight;  // of the second; negative left of the image
};

// Needs length >= 2, so that index + 1 exists. Truncation is toward zero: 2.75 gives index 2 and
// weight 96, and -0.25 gives index 0 and weight -32. NaN gives 0 and 0.
Tap tapAt(float coordinate, int length) {
  const int whole = zephyl::saturateCast<int>(coordinate);
  const float fraction = coordinate - static_cast<float>(whole);
  return {std::clamp(whole, 0, length - 2), zephyl::saturateCast<int8_t>(fraction * kWeightOne)};
}

}  // namespace

void warpBilinear(const Mat& src, Mat& dst, const Mat& mapX, const Mat& mapY) {
  ZVK_ASSERT_AS(src.type() == k8UC1, "src.type() == ((0) | ((1 - 1) << 3))");
  dst.create(src.size(), k8UC1);
  // Compared after create(), which keeps the buffer when dst is src; the clone then stops output
  // pixels from being read as input.
  const Mat source = dst.data == src.data ? src.clone() : src;
  forEachRow(source.size(), [&](int y) {
    const float* xs = mapX.ptr<float>(y);
    const float* ys = mapY.ptr<float>(y);
    uint8_t* __restrict out = dst.ptr(y);
    for (int x = 0; x < source.cols; ++x) {
      const Tap across = tapAt(xs[x], source.cols);
      const Tap down = tapAt(ys[x], source.rows);
      const uint8_t* top = source.ptr(down.index) + across.index;
      const uint8_t* bottom = top + source.step;
      // Blends down, then across. With 10 and 20 above 30 and 40 and both weights 64, left is
      // 2560, right is 3840 and the result is 409600 >> 14 = 25.
      const int left = top[0] * kWeightOne + (bottom[0] - top[0]) * down.weight;
      const int right = top[1] * kWeightOne + (bottom[1] - top[1]) * down.weight;
      out[x] = static_cast<uint8_t>((left * kWeightOne + (right - left) * across.weight) >>
                                    2 * kWeightBits);
    }
  });
}

}  // namespace zvk
