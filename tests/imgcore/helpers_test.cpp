#include <gmock/gmock.h>

#include <climits>

#include "guarded_image.h"
#include "imgcore/bayer.h"
#include "imgcore/curves.h"
#include "support/platform_spy.h"

namespace zephyl::test {
namespace {

static_assert(safeDivide(7, 0) == 0 && safeDivide(-7, 2) == -3 &&
              safeDivide(INT_MIN, -1) == INT_MIN);
static_assert(saturateCast<int>(3e9f) == INT_MAX && saturateCast<int>(-2.9) == -2);
static_assert(saturateCast<uint8_t>(-1) == 0 && saturateCast<int16_t>(40000u) == 32767);

static_assert(BayerLayout(QBP_GRBG).position(kBayerGb) == 3 &&
              BayerLayout(QBP_GBRG).position(kBayerB) == 1);
static_assert(parseRawFormat(0xD13)->depth == 12 && parseRawFormat(0xD13)->pattern == QBP_GBRG);
static_assert(!parseRawFormat(0xD0D));

TEST(Curves, GammaIsSrgbAndDegammaUndoesIt) {
  std::vector<uint16_t> coded(1 << 14), linear(1 << 14);
  calc_gamma_table(coded.data(), 8, 2.4f);
  EXPECT_THAT((std::array{coded[1], coded[2], coded[3], coded[255]}),
              testing::ElementsAre(12, 21, 28, 255));
  calc_gamma_table(coded.data(), 14, 2.4f);
  calc_degamma_table(linear.data(), 14, 1 / 2.4f);
  EXPECT_EQ(coded[52], 671);
  for (int i = 0; i < 1 << 14; ++i) ASSERT_NEAR(linear[coded[i]], i, 3);
}

TEST(Curves, GaussianWeightsFallOnTheChosenSide) {
  float table[256];
  for (const int variant : {kGaussBelow, kGaussBothSides, kGaussAbove}) {
    calc_gauss_weight_table(table, 100, variant, 20);
    EXPECT_NEAR(table[80], variant == kGaussAbove ? 1 : std::exp(-0.5), 1e-6);
    EXPECT_NEAR(table[140], variant == kGaussBelow ? 1 : std::exp(-2.0), 1e-6);
  }
}

TEST(Curves, MonotoneCurveMeetsItsPointsWithoutOvershoot) {
  const CurvePoint points[] = {{0, 0}, {2, 500}, {40, 510}, {41, 900}, {70, 900}, {99, 1000}};
  const std::vector<int> table = MonotoneCurve(points).table<int>(100);
  for (const CurvePoint& point : points) EXPECT_EQ(table[static_cast<int>(point.x)], point.y);
  EXPECT_TRUE(std::is_sorted(table.begin(), table.end()));
}

TEST(OffScreen, LaysOutPlanesInOneBufferAndLeaksNothingOnFailure) {
  PlatformSpy spy;
  {
    const OwnedImage image = allocateImage(101, 75, OVRA_PAF_YUV420PLANAR);
    EXPECT_THAT(image->pi32Pitch, testing::ElementsAre(104, 52, 52, 0));
    EXPECT_EQ(image->ppu8Plane[2] - image->ppu8Plane[0], 104 * 75 + 52 * 37);
  }
  OvraImage* image = nullptr;
  EXPECT_EQ(OffScreenAlloc(&image, 8, 8, 0x509, nullptr), 3);
  spy.failCall(Service::kMemAlloc, 1);
  EXPECT_EQ(OffScreenAlloc(&image, 8, 8, OVRA_PAF_GRAY, nullptr), 4);
  EXPECT_EQ(spy.liveBlocks(), 0);
}

TEST(OffScreen, CopiesARectangleOfEveryPlane) {
  const GuardedImage src(OVRA_PAF_YUV420PLANAR, 16, 12, 1);
  GuardedImage dst(OVRA_PAF_YUV420PLANAR, 20, 10, 5), expected(OVRA_PAF_YUV420PLANAR, 20, 10, 5);
  const OvraRect from = {2, 4, 10, 10}, to = {8, 2, 16, 8};
  ASSERT_EQ(OffScreenCopyRect(&dst.image, &to, &src.image, &from), 0);
  for (int plane = 0; plane < 3; ++plane) {
    const int n = plane == 0 ? 2 : 1;
    src.planes[plane]({n, 2 * n, 4 * n, 3 * n})
        .copyTo(expected.planes[plane]({4 * n, n, 4 * n, 3 * n}));
    EXPECT_EQ(maxDifference(dst.planes[plane], expected.planes[plane]), 0);
  }
  EXPECT_EQ(OffScreenCopy(&dst.image, &src.image), 2);
}

}  // namespace
}  // namespace zephyl::test
