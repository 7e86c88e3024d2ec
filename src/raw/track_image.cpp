/*
 * Fills planes that already have their sizes: a copy of the grey levels, a level half as large,
 * and a level's gradients. The last two work on three neighbouring rows at a time, weighted
 * vertically first and then across.
 */
#include "raw/track_image.h"

#include "imgcore/error.h"
#include "imgcore/ovra_image.h"

namespace zephyl {
namespace {

// Three neighbouring rows. Beyond the plane, rows and columns repeat the nearest.
struct RowTriple {
  RowTriple(const GrayPlane& plane, int y)
      : above(plane.row(std::max(y - 1, 0))),
        centre(plane.row(y)),
        below(plane.row(std::min(y + 1, plane.height - 1))) {}

  int smoothed(int x) const { return above[x] + 2 * centre[x] + below[x]; }
  int slope(int x) const { return below[x] - above[x]; }

  const uint8_t* above;
  const uint8_t* centre;
  const uint8_t* below;
};

// The weights add up to 16, so a flat 100 gives 1600 >> 4 = 100. Column 2x + 1 exists because
// reducePlane() admits at most half the source's width.
void reduceRow(const RowTriple rows, int width, uint8_t* __restrict out) {
  const auto reduced = [&](int left, int x) {
    return (rows.smoothed(left) + 2 * rows.smoothed(x) + rows.smoothed(x + 1)) >> 4;
  };
  out[0] = reduced(0, 0);
  for (int x = 1; x < width; ++x) out[x] = reduced(2 * x - 1, 2 * x);
}

void gradientRow(const RowTriple rows, int width, int8_t* __restrict gx, int8_t* __restrict gy) {
  const auto store = [&](int left, int x, int right) {
    // A slope of one level per pixel makes a difference of 8 here, hence the shift. The extremes,
    // -1020 and 1020, become -128 and 127 and just fit.
    gx[x] = static_cast<int8_t>((rows.smoothed(right) - rows.smoothed(left)) >> 3);
    gy[x] = static_cast<int8_t>((rows.slope(left) + 2 * rows.slope(x) + rows.slope(right)) >> 3);
  };
  const int last = width - 1;
  // In a plane one column wide, both edge calls use column 0 for all three.
  store(0, 0, std::min(1, last));
  for (int x = 1; x < last; ++x) store(x - 1, x, x + 1);
  store(std::max(last - 1, 0), last, last);
}

}  // namespace

void extractGrayData(const OvraImage& image, const GrayPlane& plane) {
  ZVK_ASSERT_AS(image.i32Width == plane.width && image.i32Height == plane.height,
                "pImgYUV->width == pImgU8->width && pImgYUV->height == pImgU8->height");
  if (plane.width == 0) return;
  for (int y = 0; y < plane.height; ++y) {
    // Row by row, as the image's pitch need not be the plane's.
    MMemCpy(plane.row(y), planeRow(image, 0, y), plane.width);
  }
}

Status reducePlane(const GrayPlane& src, const GrayPlane& dst) {
  if (dst.width > src.width / 2 || dst.height > src.height / 2) return kBadArgument;
  if (dst.width == 0) return kOk;
  for (int y = 0; y < dst.height; ++y) reduceRow({src, 2 * y}, dst.width, dst.row(y));
  return kOk;
}

Status buildGradients(const GrayPlane& plane, const Gradients& gradients) {
  if (gradients.x.widthBytes != plane.widthBytes || gradients.y.widthBytes != plane.widthBytes) {
    return kBadArgument;
  }
  if (plane.width == 0) return kOk;
  for (int y = 0; y < plane.height; ++y) {
    gradientRow({plane, y}, plane.width, gradients.x.row(y), gradients.y.row(y));
  }
  return kOk;
}

}  // namespace zephyl
