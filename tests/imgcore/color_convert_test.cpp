#include "imgcore/color_convert.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "guarded_image.h"

namespace zephyl::test {
namespace {

uint32_t formatOf(const OvraImage& image) { return image.u32PixelArrayFormat; }
bool isRgb(uint32_t format) { return format < 0x400; }
bool isPacked(uint32_t format) { return format >> 8 == 5; }
bool halvesRows(uint32_t format) {
  return format == 0x601 || format == 0x602 || format == 0x801 || format == 0x802;
}

// Component c (R, G, B, A or Y, U, V) of a pixel.
uint8_t& sample(const OvraImage& image, int c, int x, int y) {
  const uint32_t format = formatOf(image);
  uint8_t* row = planeRow(image, 0, y);
  if (isRgb(format)) {
    const bool redFirst = format == 0x204 || format == 0x305;
    return row[x * (format < 0x300 ? 3 : 4) + (redFirst || c == 3 ? c : 2 - c)];
  }
  if (format == 0x501) return c == 0 ? row[2 * x] : row[x / 2 * 4 + 2 * c - 1];
  if (format == 0x503) return c == 0 ? row[2 * x + 1] : row[x / 2 * 4 + 2 * c - 2];
  if (c == 0) return row[x];
  if (halvesRows(format)) y /= 2;
  if (format >= 0x801) return planeRow(image, 1, y)[x / 2 * 2 + (format == 0x802 ? 2 - c : c - 1)];
  return planeRow(image, c, y)[format == 0x602 || format == 0x604 ? x : x / 2];
}

// The pixel in the other colour model, by JFIF in double precision; as it is within one model.
cv::Vec3d expectedPixel(const OvraImage& src, uint32_t to, int x, int y) {
  const cv::Vec3d p(sample(src, 0, x, y), sample(src, 1, x, y), sample(src, 2, x, y));
  if (isRgb(to)) {
    const double u = p[1] - 128, v = p[2] - 128;
    return {p[0] + 1.402 * v, p[0] - 0.344136 * u - 0.714136 * v, p[0] + 1.772 * u};
  }
  if (!isRgb(formatOf(src))) return p;
  const double luma = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
  const bool shiftsOnly = formatOf(src) == 0x302 && to == 0x803;
  return {luma, 128 + (p[2] - luma) * (shiftsOnly ? 0.5 : 0.564),
          128 + (p[0] - luma) * (shiftsOnly ? 0.875 : 0.713)};
}

// Checks every sample that should have been written, and that no other byte was.
void expectConverted(const GuardedImage& source, GuardedImage& result, const GuardedImage& before) {
  const OvraImage &src = source.image, &dst = result.image;
  const uint32_t from = formatOf(src), to = formatOf(dst);
  const bool rowPairs = halvesRows(from) || from == 0x503 || (from == 0x604 && to != 0x803);
  const int width = isRgb(from) && !isPacked(to) ? dst.i32Width : dst.i32Width & ~1;
  const int height = rowPairs ? dst.i32Height & ~1 : dst.i32Height;
  const double tolerance = isRgb(from) || isRgb(to) ? 3 : 0;

  const auto check = [&](int c, int x, int y, double expected) {
    ASSERT_NEAR(sample(dst, c, x, y), std::clamp(expected, 0.0, 255.0), tolerance)
        << c << " at " << x << ", " << y;
    sample(dst, c, x, y) = sample(before.image, c, x, y);
  };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const cv::Vec3d own = expectedPixel(src, to, x, y);
      check(0, x, y, own[0]);
      if (isRgb(to)) {
        check(1, x, y, own[1]);
        check(2, x, y, own[2]);
        if (to >= 0x300) check(3, x, y, 0x42);
        continue;
      }
      if (x % 2 || (to == 0x601 && x + 1 == dst.i32Width)) continue;
      if (halvesRows(to) && (y % 2 || y + 1 == dst.i32Height)) continue;
      const cv::Vec3d corner = expectedPixel(src, to, x, rowPairs ? y & ~1 : y);
      check(1, x, y, corner[1]);
      check(2, x, y, corner[2]);
    }
  }
  for (size_t plane = 0; plane < result.planes.size(); ++plane) {
    EXPECT_EQ(maxDifference(result.planes[plane], before.planes[plane]), 0) << "plane " << plane;
  }
}

TEST(ColorConv, EveryPairFollowsJfifAndWritesNothingElse) {
  const OwnedColorConv converter(ColorConv_Create(nullptr));
  const int alpha = 0x142;
  for (const ColorConvSlot& slot : kColorConvSlots) {
    for (const cv::Size size : {cv::Size(70, 36), cv::Size(37, 11)}) {
      SCOPED_TRACE(testing::Message()
                   << std::hex << slot.srcFormat << " to " << slot.dstFormat << " " << size);
      const GuardedImage source(slot.srcFormat, size.width, size.height, 1);
      const GuardedImage before(slot.dstFormat, size.width, size.height, 9);
      GuardedImage result(slot.dstFormat, size.width, size.height, 9);
      ASSERT_EQ(ColorConv_Run(converter.get(), &source.image, &result.image, &alpha), 0);
      expectConverted(source, result, before);
      if (HasFailure()) return;
    }
  }
}

// Sixteen columns go through the vector code. Each of their pairs, copied to the columns after the
// first sixteen of an image 24 wide, goes through the pair loop, with the rule of the row's body.
TEST(ColorConv, ConvertsPairsAloneAsInVectors) {
  const int alpha = 0x37;
  for (const ColorConvSlot& slot : kColorConvSlots) {
    const uint32_t from = slot.srcFormat, to = slot.dstFormat;
    if (isRgb(from) == isRgb(to)) continue;
    SCOPED_TRACE(testing::Message() << std::hex << from << " to " << to);
    const GuardedImage wide(from, 16, 4, 1);
    GuardedImage wideOut(to, 16, 4, 2);
    const ColorConvBand band = {&wide.image, &wideOut.image, 0, 4, &alpha};
    ASSERT_EQ(slot.bandTask(&band), 0);
    const int components = isRgb(to) ? (to < 0x300 ? 3 : 4) : 3;
    for (int pair = 0; pair < 8; ++pair) {
      GuardedImage narrow(from, 24, 4, 3), narrowOut(to, 24, 4, 4);
      for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 2; ++x) {
          for (int c = 0; c < 3; ++c) {
            sample(narrow.image, c, 16 + x, y) = sample(wide.image, c, 2 * pair + x, y);
          }
        }
      }
      const ColorConvBand alone = {&narrow.image, &narrowOut.image, 0, 4, &alpha};
      ASSERT_EQ(slot.bandTask(&alone), 0);
      for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 2; ++x) {
          for (int c = 0; c < components; ++c) {
            if (!isRgb(to) && c > 0 && (x > 0 || (halvesRows(to) && y % 2))) continue;
            ASSERT_EQ(sample(narrowOut.image, c, 16 + x, y),
                      sample(wideOut.image, c, 2 * pair + x, y))
                << c << " at " << 2 * pair + x << ", " << y;
          }
        }
      }
    }
  }
}

TEST(ColorConv, KeepsItsFixedPointValues) {
  GuardedImage bgr(OVRA_PAF_BGR, 2, 2, 1), yuv(OVRA_PAF_YUV420_LP, 2, 2, 1);
  bgr.view(0, {2, 2}, 3) = cv::Scalar(0, 0, 255);
  ASSERT_EQ(ColorConv_BGR_To_YUV420LP(&bgr.image, &yuv.image), 0);
  EXPECT_EQ(sample(yuv.image, 0, 0, 0), 75);
  EXPECT_EQ(yuv.view(1, {1, 1}, 2).at<cv::Vec2b>(0), cv::Vec2b(85, 255));
  ASSERT_EQ(ColorConv_YUV420LP_To_BGR(&yuv.image, &bgr.image), 0);
  EXPECT_EQ(bgr.view(0, {1, 1}, 3).at<cv::Vec3b>(0), cv::Vec3b(0, 0, 254));

  // Unclipped: a red of 100 has luma (19 x 100) >> 6 = 29, U (-29 x 9) >> 4 = -17 and
  // V (71 x 91) >> 7 = 50, both about 128.
  bgr.view(0, {2, 2}, 3) = cv::Scalar(0, 0, 100);
  ASSERT_EQ(ColorConv_BGR_To_YUV420LP(&bgr.image, &yuv.image), 0);
  EXPECT_EQ(sample(yuv.image, 0, 0, 0), 29);
  EXPECT_EQ(yuv.view(1, {1, 1}, 2).at<cv::Vec2b>(0), cv::Vec2b(111, 178));
}

TEST(ColorConv, RefusesWhatItCannotConvert) {
  const OwnedColorConv converter(ColorConv_Create(nullptr));
  GuardedImage bgr(OVRA_PAF_BGR, 8, 8, 1), larger(OVRA_PAF_YUV420_LP, 8, 10, 1);
  EXPECT_EQ(ColorConv_SelectKernel(&bgr.image, &larger.image), 25);
  EXPECT_EQ(ColorConv_Run(converter.get(), &bgr.image, &bgr.image, nullptr), -2);
  EXPECT_EQ(ColorConv_Run(converter.get(), &bgr.image, &larger.image, nullptr), -2);
  EXPECT_EQ(ColorConv_BGR_To_YUV420LP(&bgr.image, &larger.image), -2);
  EXPECT_EQ(ColorConv_Run(nullptr, &bgr.image, &larger.image, nullptr), -1);
}

}  // namespace
}  // namespace zephyl::test
