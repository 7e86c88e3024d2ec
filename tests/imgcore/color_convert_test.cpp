/*
 * Checks conversions between RGB and YUV byte layouts twice over: bit for bit against the integer
 * or floating-point rule of each pair, and within a tolerance against the JFIF model. All pixel
 * access goes through sample, which hides the layouts, so exactPixel and expectedPixel need only
 * components. expectConverted compares each written sample and then puts the earlier byte back, so
 * that a final comparison of whole planes exposes stray writes. For this the result and its
 * `before` copy must be built with identical arguments. Further tests compare the vector code with
 * the pair loop, pin a few values and cover refusals.
 */
#include "imgcore/color_convert.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "guarded_image.h"
#include "support/platform_spy.h"

namespace zephyl::test {
namespace {

uint32_t formatOf(const OvraImage& image) { return image.u32PixelArrayFormat; }
// The predicates rest on the numbering of the formats: RGB codes lie below 0x400, and packed 4:2:2
// has 5 as its high byte.
bool isRgb(uint32_t format) { return format < 0x400; }
bool isPacked(uint32_t format) { return format >> 8 == 5; }
// In these formats two rows share one row of chroma; in the other YUV formats each row has its
// own.
bool halvesRows(uint32_t format) {
  return format == 0x601 || format == 0x602 || format == 0x801 || format == 0x802;
}

// Component c (R, G, B, A or Y, U, V) of a pixel.
uint8_t& sample(const OvraImage& image, int c, int x, int y) {
  const uint32_t format = formatOf(image);
  uint8_t* row = planeRow(image, 0, y);
  if (isRgb(format)) {
    const bool redFirst = format == 0x204 || format == 0x305;
    // Formats below 0x300 take three bytes a pixel, the others four. Blue-first formats mirror the
    // colours with 2 - c, while alpha stays at byte 3 in both orders.
    return row[x * (format < 0x300 ? 3 : 4) + (redFirst || c == 3 ? c : 2 - c)];
  }
  // Four bytes hold two pixels: luma at 0 and 2, U at 1, V at 3. Pixel 5 has its luma at byte 10
  // and shares U at 9 and V at 11 with pixel 4.
  if (format == 0x501) return c == 0 ? row[2 * x] : row[x / 2 * 4 + 2 * c - 1];
  // The same group with luma at the odd bytes, U at 0 and V at 2.
  if (format == 0x503) return c == 0 ? row[2 * x + 1] : row[x / 2 * 4 + 2 * c - 2];
  if (c == 0) return row[x];
  if (halvesRows(format)) y /= 2;
  // Chroma pairs share plane 1, U first except in 0x802, where V comes first. Pixels 4 and 5 both
  // use bytes 4 and 5.
  if (format >= 0x801) return planeRow(image, 1, y)[x / 2 * 2 + (format == 0x802 ? 2 - c : c - 1)];
  // In 0x602 and 0x604 the chroma is indexed by the full column, in the other planar formats by
  // half of it.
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
  // This pair codes chroma with factors 1/2 and 7/8, too far from JFIF's 0.564 and 0.713 for the
  // tolerance, so the model takes its factors instead.
  const bool shiftsOnly = formatOf(src) == 0x302 && to == 0x803;
  return {luma, 128 + (p[2] - luma) * (shiftsOnly ? 0.5 : 0.564),
          128 + (p[0] - luma) * (shiftsOnly ? 0.875 : 0.713)};
}

// The fixed-point and floating-point codings of the colour model, each written out as its rule
// says. Pairs not listed code to RGB with the truncated terms and to YUV with the integer rule.
enum class Coding { kRoundedQ5, kTruncatedQ5, kSingle, kInteger, kReal, kHalved, kCoarse };
struct PairCoding {
  uint32_t from, to;
  Coding coding;
};
// Entries have a direction: 0x302 to 0x802 uses the real rule, while the way back uses the
// single-precision one.
constexpr PairCoding kCodings[] = {
    {0x801, 0x201, Coding::kRoundedQ5}, {0x802, 0x201, Coding::kRoundedQ5},
    {0x802, 0x305, Coding::kRoundedQ5}, {0x501, 0x201, Coding::kRoundedQ5},
    {0x802, 0x302, Coding::kSingle},    {0x302, 0x802, Coding::kReal},
    {0x305, 0x802, Coding::kReal},      {0x302, 0x803, Coding::kHalved},
    {0x305, 0x803, Coding::kCoarse}};

Coding codingOf(uint32_t from, uint32_t to) {
  for (const PairCoding& pair : kCodings) {
    if (pair.from == from && pair.to == to) return pair.coding;
  }
  return isRgb(to) ? Coding::kTruncatedQ5 : Coding::kInteger;
}

int clampByte(int value) { return std::clamp(value, 0, 255); }

// Arithmetic shifts, which round toward minus infinity.
cv::Vec3i rgbOf(Coding coding, int y, int u, int v) {
  // u and v come in with 128 already taken off, so they run from -128 to 127.
  switch (coding) {
    // The whole sum is rounded once, by adding 16 before the shift. Luma 75 with v = 127 gives red
    // (2400 + 5715 + 16) >> 5 = 254, where the truncated rule gives 75 + 178 = 253.
    case Coding::kRoundedQ5:
      return {clampByte((32 * y + 45 * v + 16) >> 5),
              clampByte((32 * y - (11 * u + 23 * v) + 16) >> 5),
              clampByte((32 * y + 57 * u + 16) >> 5)};
    case Coding::kSingle: {
      const float fy = static_cast<float>(y), fu = static_cast<float>(u),
                  fv = static_cast<float>(v);
      // The casts cut toward zero, which differs from rounding down only below 0, where the clamp
      // gives 0 anyway. The brackets in the green term fix the order of the single-precision sums,
      // which can decide the last bit.
      return {clampByte(static_cast<int>(fy + 1.402f * fv)),
              clampByte(static_cast<int>(fy + (-0.714f * fv - 0.344f * fu))),
              clampByte(static_cast<int>(fy + 1.772f * fu))};
    }
    default:
      // Each product is shifted alone, so green's two terms lose their fractions separately: u = v
      // = 1 takes off 0 + 0, although 34 >> 5 would be 1.
      return {clampByte(y + ((45 * v) >> 5)), clampByte(y - (((23 * v) >> 5) + ((11 * u) >> 5))),
              clampByte(y + ((57 * u) >> 5))};
  }
}

// `single`: the sums of the real rule in single precision, as in the groups of eight pixels.
cv::Vec3i yuvOf(Coding coding, int r, int g, int b, bool single) {
  if (coding == Coding::kReal) {
    if (single) {
      const float fr = static_cast<float>(r), fg = static_cast<float>(g),
                  fb = static_cast<float>(b);
      // Chroma is cut toward zero before 128 is added, so negative values move toward grey: a red
      // of 100 has U -16.87, cut to -16, hence 112. The integer rule rounds down and gives 111.
      return {clampByte(static_cast<int>(0.299f * fr + 0.587f * fg + 0.114f * fb)),
              clampByte(static_cast<int>(-0.1687f * fr - 0.3313f * fg + 0.5f * fb) + 128),
              clampByte(static_cast<int>(0.5f * fr - 0.4187f * fg - 0.0813f * fb) + 128)};
    }
    // Luma is summed in double precision but narrowed to float before the cut, so a sum a hair
    // below 37 becomes 37 and not 36.
    return {clampByte(static_cast<int>(static_cast<float>(0.299 * r + 0.587 * g + 0.114 * b))),
            clampByte(static_cast<int>(-0.1687 * r - 0.3313 * g + 0.5 * b) + 128),
            clampByte(static_cast<int>(0.5 * r - 0.4187 * g - 0.0813 * b) + 128)};
  }
  // The factors add up to 64, so a grey keeps its value and luma stays within 0 to 255 without a
  // clamp. Chroma is then derived from this truncated luma.
  const int y = (19 * r + 38 * g + 7 * b) >> 6;
  const auto chroma = [](int difference, int factor, int shift) {
    return clampByte(((difference * factor) >> shift) + 128);
  };
  // Here the clamp matters: a red of 255 has luma 75, and (180 x 7) >> 3 = 157 plus 128 exceeds
  // 255.
  if (coding == Coding::kHalved) return {y, chroma(b - y, 1, 1), chroma(r - y, 7, 3)};
  if (coding == Coding::kCoarse) return {y, chroma(b - y, 9, 4), chroma(r - y, 23, 5)};
  return {y, chroma(b - y, 9, 4), chroma(r - y, 91, 7)};
}

// The bytes the conversion must give for pixel (x, y), with the chroma of pixel (x, y) too.
cv::Vec3i exactPixel(const OvraImage& src, uint32_t to, int x, int y, int width) {
  const cv::Vec3i p(sample(src, 0, x, y), sample(src, 1, x, y), sample(src, 2, x, y));
  const Coding coding = codingOf(formatOf(src), to);
  if (isRgb(to)) return rgbOf(coding, p[0], p[1] - 128, p[2] - 128);
  if (!isRgb(formatOf(src))) return p;
  // Whole groups of eight columns use single precision, the rest double: of 45 columns, the first
  // 40 and the last 5. It makes a difference only under the real rule.
  return yuvOf(coding, p[0], p[1], p[2], x < (width & ~7));
}

// Checks every sample that should have been written, and that no other byte was.
void expectConverted(const GuardedImage& source, GuardedImage& result, const GuardedImage& before) {
  const OvraImage &src = source.image, &dst = result.image;
  const uint32_t from = formatOf(src), to = formatOf(dst);
  // These sources are converted two rows at a time, so an odd last row stays unwritten: 11 rows
  // give 10.
  const bool rowPairs = halvesRows(from) || from == 0x503 || (from == 0x604 && to != 0x803);
  // Only RGB sources with an unpacked destination fill an odd last column; otherwise 37 columns
  // give 36.
  const int width = isRgb(from) && !isPacked(to) ? dst.i32Width : dst.i32Width & ~1;
  const int height = rowPairs ? dst.i32Height & ~1 : dst.i32Height;
  const double tolerance = isRgb(from) || isRgb(to) ? 3 : 0;

  // The exact rule, and the colour model within what 8-bit factors and truncation can move.
  const auto check = [&](int c, int x, int y, int exact, double model) {
    // A failed assertion leaves only this lambda, so the loops go on and the caller has to test
    // for failure itself.
    ASSERT_EQ(sample(dst, c, x, y), exact) << c << " at " << x << ", " << y;
    ASSERT_NEAR(exact, std::clamp(model, 0.0, 255.0), tolerance) << c << " at " << x << ", " << y;
    // Putting the old byte back marks the sample as accounted for. It must follow the comparisons,
    // since it overwrites the result.
    sample(dst, c, x, y) = sample(before.image, c, x, y);
  };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const cv::Vec3i own = exactPixel(src, to, x, y, dst.i32Width);
      const cv::Vec3d model = expectedPixel(src, to, x, y);
      check(0, x, y, own[0], model[0]);
      if (isRgb(to)) {
        check(1, x, y, own[1], model[1]);
        check(2, x, y, own[2], model[2]);
        // The callers that convert to four-byte formats pass an alpha of 0x142, of which the low
        // byte is stored.
        if (to >= 0x300) check(3, x, y, 0x42, 0x42);
        continue;
      }
      // Chroma is checked once per pair, at the even column. With an odd width, 0x601 gets none
      // for the last column, and with an odd height formats that halve rows get none for the last
      // row.
      if (x % 2 || (to == 0x601 && x + 1 == dst.i32Width)) continue;
      if (halvesRows(to) && (y % 2 || y + 1 == dst.i32Height)) continue;
      // Where rows go in pairs, both take the upper row's chroma, even if the source has chroma
      // for each: rows 4 and 5 both use row 4.
      const int top = rowPairs ? y & ~1 : y;
      const cv::Vec3i corner = exactPixel(src, to, x, top, dst.i32Width);
      const cv::Vec3d cornerModel = expectedPixel(src, to, x, top);
      check(1, x, y, corner[1], cornerModel[1]);
      check(2, x, y, corner[2], cornerModel[2]);
    }
  }
  // All expected samples are restored by now, so any difference left is a byte that should not
  // have been written.
  for (size_t plane = 0; plane < result.planes.size(); ++plane) {
    EXPECT_EQ(maxDifference(result.planes[plane], before.planes[plane]), 0) << "plane " << plane;
  }
}

TEST(ColorConv, EveryPairFollowsJfifAndWritesNothingElse) {
  const OwnedColorConv converter(ColorConv_Create(nullptr));
  // Wider than a byte on purpose: 0x42 must arrive in the image.
  const int alpha = 0x142;
  for (const ColorConvSlot& slot : kColorConvSlots) {
    // 45 columns end in a group of eight after the last sixteen, and five more; at 5 columns the
    // padding of the planes' rows is wider than the last pair needs.
    for (const cv::Size size :
         {cv::Size(70, 36), cv::Size(37, 11), cv::Size(45, 6), cv::Size(5, 4)}) {
      SCOPED_TRACE(testing::Message()
                   << std::hex << slot.srcFormat << " to " << slot.dstFormat << " " << size);
      GuardedImage source(slot.srcFormat, size.width, size.height, 1);
      if (isRgb(slot.srcFormat)) {
        // Greys whose luma truncates one lower when summed in single precision than in double.
        constexpr int kGreys[] = {37, 61, 74, 93, 111, 122, 148, 186, 215, 222};
        // Only row 1 is grey. Its luma tells single from double precision, while the remaining
        // rows keep their varied contents for the other checks.
        for (int x = 0; x < size.width; ++x) {
          for (int c = 0; c < 3; ++c) {
            sample(source.image, c, x, 1) = static_cast<uint8_t>(kGreys[x % std::size(kGreys)]);
          }
        }
      }
      const GuardedImage before(slot.dstFormat, size.width, size.height, 9);
      GuardedImage result(slot.dstFormat, size.width, size.height, 9);
      ASSERT_EQ(ColorConv_Run(converter.get(), &source.image, &result.image, &alpha), 0);
      expectConverted(source, result, before);
      // Assertions inside expectConverted do not end this test, so it stops here at the first
      // failing pair and size.
      if (HasFailure()) return;
    }
  }
}

TEST(ColorConv, MakesFourByteDestinationsOpaqueWithoutAnAlpha) {
  const OwnedColorConv converter(ColorConv_Create(nullptr));
  // Twenty columns take in both the sixteen of the vector code and two pairs after them.
  for (const uint32_t to : {OVRA_PAF_BGRA, OVRA_PAF_RGBA}) {
    const GuardedImage source(OVRA_PAF_YUV420_LP, 20, 4, 1);
    GuardedImage result(to, 20, 4, 2);
    ASSERT_EQ(ColorConv_Run(converter.get(), &source.image, &result.image, nullptr), 0);
    for (int x = 0; x < 20; ++x) EXPECT_EQ(sample(result.image, 3, x, 3), 255) << x;
  }
}

// Sixteen columns go through the vector code. Each of their pairs, copied to the columns after the
// first sixteen of an image 24 wide, goes through the pair loop, with the rule of the row's body.
TEST(ColorConv, ConvertsPairsAloneAsInVectors) {
  const int alpha = 0x37;
  for (const ColorConvSlot& slot : kColorConvSlots) {
    const uint32_t from = slot.srcFormat, to = slot.dstFormat;
    // Pairs within one colour model are left out; the exact comparison of the test above covers
    // them.
    if (isRgb(from) == isRgb(to)) continue;
    SCOPED_TRACE(testing::Message() << std::hex << from << " to " << to);
    const GuardedImage wide(from, 16, 4, 1);
    GuardedImage wideOut(to, 16, 4, 2);
    // The band task is called directly on rows 0 to 4, without ColorConv_Run.
    const ColorConvBand band = {&wide.image, &wideOut.image, 0, 4, &alpha};
    ASSERT_EQ(slot.bandTask(&band), 0);
    const int components = isRgb(to) ? (to < 0x300 ? 3 : 4) : 3;
    for (int pair = 0; pair < 8; ++pair) {
      // A width of 24 keeps columns 16 and 17 inside a whole group of eight, so the real rule
      // stays in single precision. Pair 3, columns 6 and 7 of the wide image, is copied there.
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
            // A YUV destination has chroma only at the pair's first column and, where rows are
            // halved, at even rows; other positions would repeat a byte already compared.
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
  // From luma 75: U is (-75 x 9) >> 4 = -43 and V (180 x 91) >> 7 = 127, both about 128.
  EXPECT_EQ(yuv.view(1, {1, 1}, 2).at<cv::Vec2b>(0), cv::Vec2b(85, 255));
  ASSERT_EQ(ColorConv_YUV420LP_To_BGR(&yuv.image, &bgr.image), 0);
  // The round trip loses one step of red, (2400 + 45 x 127 + 16) >> 5 = 254; green and blue fall
  // below 0 and are clipped.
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
  // Selection goes by the formats alone and finds a kernel despite the different heights; the
  // refusal comes when it runs.
  EXPECT_EQ(ColorConv_SelectKernel(&bgr.image, &larger.image), 25);
  EXPECT_EQ(ColorConv_Run(converter.get(), &bgr.image, &bgr.image, nullptr), -2);
  EXPECT_EQ(ColorConv_Run(converter.get(), &bgr.image, &larger.image, nullptr), -2);
  EXPECT_EQ(ColorConv_BGR_To_YUV420LP(&bgr.image, &larger.image), -2);
  // The same mismatched images as above, yet -1 and not -2: the null check comes before the sizes
  // are compared.
  EXPECT_EQ(ColorConv_Run(nullptr, &bgr.image, &larger.image, nullptr), -1);
  EXPECT_EQ(ColorConv_Run(converter.get(), nullptr, &larger.image, nullptr), -1);
  EXPECT_EQ(ColorConv_Run(converter.get(), &bgr.image, nullptr, nullptr), -1);
  EXPECT_EQ(ColorConv_Destroy(nullptr, nullptr), -1);
  {
    // With the allocation made to fail, creation has to return null and leave no block behind.
    PlatformSpy spy;
    spy.failCall(Service::kMemAlloc);
    EXPECT_EQ(ColorConv_Create(nullptr), nullptr);
    EXPECT_EQ(spy.liveBlocks(), 0);
  }
  // The source of an RGB destination may be larger, never smaller.
  const GuardedImage yuv(OVRA_PAF_YUV420_LP, 8, 10, 1);
  EXPECT_EQ(ColorConv_YUV420LP_To_BGR(&yuv.image, &bgr.image), 0);
  GuardedImage taller(OVRA_PAF_BGR, 8, 12, 1);
  EXPECT_EQ(ColorConv_YUV420LP_To_BGR(&yuv.image, &taller.image), -2);

  // Sides of 1 are refused, except one row between packed 4:2:2 and BGR, which is converted.
  struct Small {
    Status (*kernel)(const OvraImage*, OvraImage*);
    uint32_t from, to;
    cv::Size size;
    Status result;
  };
  const Small cases[] = {
      {ColorConv_YUYV_To_BGR, OVRA_PAF_YUYV, OVRA_PAF_BGR, {4, 1}, 0},
      {ColorConv_BGR_To_YUYV, OVRA_PAF_BGR, OVRA_PAF_YUYV, {4, 1}, 0},
      {ColorConv_YUYV_To_BGR, OVRA_PAF_YUYV, OVRA_PAF_BGR, {1, 4}, -2},
      {ColorConv_YUV420LP_To_BGR, OVRA_PAF_YUV420_LP, OVRA_PAF_BGR, {4, 1}, -2},
      {ColorConv_BGR_To_YUV420LP, OVRA_PAF_BGR, OVRA_PAF_YUV420_LP, {4, 1}, -2},
      {ColorConv_YUV422P_To_YUYV, OVRA_PAF_YUV422PLANAR, OVRA_PAF_YUYV, {4, 1}, -2},
      {ColorConv_BGR_To_YUV420LP, OVRA_PAF_BGR, OVRA_PAF_YUV420_LP, {1, 4}, -2}};
  for (const Small& small : cases) {
    const GuardedImage source(small.from, small.size.width, small.size.height, 3);
    const GuardedImage before(small.to, small.size.width, small.size.height, 4);
    GuardedImage result(small.to, small.size.width, small.size.height, 4);
    ASSERT_EQ(small.kernel(&source.image, &result.image), small.result) << std::hex << small.from;
    if (small.result == 0) {
      expectConverted(source, result, before);
    } else {
      // A refused conversion must leave the destination as it was, padding included.
      for (size_t plane = 0; plane < result.planes.size(); ++plane) {
        EXPECT_EQ(maxDifference(result.planes[plane], before.planes[plane]), 0);
      }
    }
  }
}

}  // namespace
}  // namespace zephyl::test
