/*
 * Holds small arithmetic, Bayer, tone-curve and off-screen image helpers to results worked out
 * separately. The constexpr helpers are checked while compiling, so a wrong result stops the
 * build. The curve tests rebuild whole tables from a formula, which ties the helpers to the
 * precision and order of their floating-point steps. In the OffScreen tests a PlatformSpy counts
 * and fails memory calls, and GuardedImage supplies padded planes, so that stray writes show.
 * Their statuses are 0 for success, 2 for unusable arguments, 3 for a format the call does not
 * handle and 4 for a failed allocation.
 */
#include <gmock/gmock.h>

#include <climits>

#include "guarded_image.h"
#include "imgcore/bayer.h"
#include "imgcore/curves.h"
#include "support/platform_spy.h"

namespace zephyl::test {
namespace {

// INT_MIN / -1 overflows int, and a constant expression may not overflow, so this compiles only if
// safeDivide handles that pair before dividing.
static_assert(safeDivide(7, 0) == 0 && safeDivide(-7, 2) == -3 &&
              safeDivide(INT_MIN, -1) == INT_MIN);
static_assert(saturateCast<int>(3e9f) == INT_MAX && saturateCast<int>(-2.9) == -2);
static_assert(saturateCast<uint8_t>(-1) == 0 && saturateCast<int16_t>(40000u) == 32767);

// Positions count along the 2 x 2 cell row by row from 0. GRBG is G R over B G, so the green
// beside blue is at 3; GBRG is G B over R G, so blue is at 1.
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
  // The knee 0.0031308 x 16383 is about 51.3, so entry 52 is the first on the power curve: about
  // 671.6, cut off to 671.
  EXPECT_EQ(coded[52], 671);
  // The round trip cannot be exact. Near white the curve's slope is about 1.055 / 2.4 = 0.44, so
  // two or three neighbouring inputs share one code, and both tables cut fractions off.
  for (int i = 0; i < 1 << 14; ++i) ASSERT_NEAR(linear[coded[i]], i, 3);
}

// Entry i of a 2^bits table: the curve at i / N in double precision, made single, held at or below
// 1, times N and cut off toward zero.
template <typename Curve>
std::vector<uint16_t> tabulated(int bits, Curve curve) {
  const int white = (1 << bits) - 1;
  std::vector<uint16_t> table(size_t{1} << bits);
  for (int i = 0; i <= white; ++i) {
    // Narrowing to single before the cut-off lets a double a hair under 1 become exactly 1; cut
    // off directly, it would turn white into white - 1.
    const float y = std::min(static_cast<float>(curve(static_cast<double>(i) / white)), 1.0f);
    table[size_t(i)] = static_cast<uint16_t>(static_cast<float>(white) * y);
  }
  return table;
}

TEST(Curves, GammaTablesFollowTheirFormulaInEveryEntry) {
  constexpr double kKnee = 0.0031308;
  for (const int bits : {8, 14}) {
    for (const float gamma : {2.4f, 2.2f, 3.0f}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, gamma " << gamma);
      const double k = 1.0 / gamma;
      // The slope that makes the straight toe meet the power curve at the knee. It depends on
      // gamma: about 12.92 at 2.4 but about 6.9 at 2.2.
      const double toe = (std::pow(kKnee, k) * 1.055 - 0.055) / kKnee;
      const std::vector<uint16_t> coded = tabulated(
          bits, [&](double x) { return x < kKnee ? toe * x : std::pow(x, k) * 1.055 - 0.055; });
      // calc_degamma_table takes the reciprocal of gamma as a float, so its exponents must come
      // from this rounded g. Using the double k here could change entries that are compared
      // exactly.
      const float g = 1 / gamma;
      const double linearToe = (std::pow(kKnee, double{g}) * 1.055 - 0.055) / kKnee;
      // The switch point is 12.92 x 0.0031308 and stays the same for each gamma; only the toe's
      // slope follows gamma.
      const std::vector<uint16_t> linear = tabulated(bits, [&](double x) {
        return x < 0.040449936 ? x / linearToe : std::pow((x + 0.055) / 1.055, 1.0 / g);
      });
      // 0xABCD is above 16383, the largest value either table size can hold, so an entry left
      // unwritten cannot pass.
      std::vector<uint16_t> table(size_t{1} << bits, 0xABCD);
      calc_gamma_table(table.data(), bits, gamma);
      ASSERT_EQ(table, coded);
      table.assign(table.size(), 0xABCD);
      calc_degamma_table(table.data(), bits, g);
      ASSERT_EQ(table, linear);
      EXPECT_EQ(linear.back(), (1 << bits) - 1);
    }
  }
  // At 14 bits the straight toe ends between entries 51 and 52, where the slope is about 12.92.
  std::vector<uint16_t> coded(1 << 14);
  calc_gamma_table(coded.data(), 14, 2.4f);
  EXPECT_THAT((std::array{coded[0], coded[1], coded[51], coded[53]}),
              testing::ElementsAre(0, 12, 658, 684));
}

TEST(Curves, GaussianWeightsFallOnTheChosenSide) {
  float table[256];
  for (const int variant : {kGaussBelow, kGaussBothSides, kGaussAbove}) {
    // At sigma 20, entries 80 and 140 lie one and two sigmas from the centre 100, giving exp(-1/2)
    // and exp(-4/2). The side that does not fall stays at 1.
    calc_gauss_weight_table(table, 100, variant, 20);
    EXPECT_NEAR(table[80], variant == kGaussAbove ? 1 : std::exp(-0.5), 1e-6);
    EXPECT_NEAR(table[140], variant == kGaussBelow ? 1 : std::exp(-2.0), 1e-6);
  }
  // Every entry: the width sigma times the square root of 2 made single, the rest in single
  // precision; centres at both ends make one side empty.
  for (const int center : {0, 48, 138, 256}) {
    for (const int variant : {0, 1, 2, 7}) {
      for (const float sigma : {48.0f, 7.5f}) {
        calc_gauss_weight_table(table, center, variant, sigma);
        const auto width = static_cast<float>(double{sigma} * 1.4142135623730951);
        for (int i = 0; i < 256; ++i) {
          const float distance = static_cast<float>(i - center) / width;
          const bool below = i < center;
          // A variant that is neither kGaussBothSides nor kGaussBelow falls from the centre
          // upward. The centre itself weighs 1 either way, since its distance is 0.
          const bool falls =
              variant == kGaussBothSides || (variant == kGaussBelow ? below : !below);
          ASSERT_EQ(table[i], falls ? std::exp(-(distance * distance)) : 1.0f)
              << center << " " << variant << " " << sigma << " " << i;
        }
      }
    }
  }
  calc_gauss_weight_table(table, 48, kGaussAbove, 48.0f);
  // Entry 150 is 102 above the centre and 48 times the square root of 2 is 67.88, so the weight is
  // about exp(-2.26) = 0.105.
  EXPECT_NEAR(table[150], std::exp(-std::pow(102 / 67.88, 2)), 1e-4);
}

TEST(Curves, MonotoneCurveMeetsItsPointsWithoutOvershoot) {
  // The jump from 510 to 900 within one step, followed by a level stretch, is where a plain cubic
  // would overshoot. With 900 required at both 41 and 70, a sorted table must be level between
  // them.
  const CurvePoint points[] = {{0, 0}, {2, 500}, {40, 510}, {41, 900}, {70, 900}, {99, 1000}};
  const std::vector<int> table = MonotoneCurve(points).table<int>(100);
  for (const CurvePoint& point : points) EXPECT_EQ(table[static_cast<int>(point.x)], point.y);
  EXPECT_TRUE(std::is_sorted(table.begin(), table.end()));
}

TEST(OffScreen, LaysOutPlanesInOneBufferAndLeaksNothingOnFailure) {
  PlatformSpy spy;
  {
    // Luma rows of 101 bytes are padded to 104, chroma rows of 101 / 2 = 50 to 52, and chroma has
    // 75 / 2 = 37 rows. The pointer difference shows that the planes follow each other without a
    // gap. The inner scope releases the image, so the later liveBlocks check covers it too.
    const OwnedImage image = allocateImage(101, 75, OVRA_PAF_YUV420PLANAR);
    EXPECT_THAT(image->pi32Pitch, testing::ElementsAre(104, 52, 52, 0));
    EXPECT_EQ(image->ppu8Plane[2] - image->ppu8Plane[0], 104 * 75 + 52 * 37);
  }
  // A failure clears whatever the caller's pointer held.
  OvraImage stale{};
  OvraImage* image = &stale;
  EXPECT_EQ(OffScreenAlloc(&image, 8, 8, 0x509, nullptr), 3);
  EXPECT_EQ(image, nullptr);
  for (const int failing : {0, 1}) {  // the descriptor, then the planes' buffer
    // When call 1 fails the descriptor already exists, so OffScreenAlloc has to give it back; the
    // liveBlocks check after the loop would count it otherwise.
    spy.failCall(Service::kMemAlloc, failing);
    image = &stale;
    EXPECT_EQ(OffScreenAlloc(&image, 8, 8, OVRA_PAF_GRAY, nullptr), 4) << failing;
    EXPECT_EQ(image, nullptr);
  }
  EXPECT_EQ(spy.liveBlocks(), 0);
  // An empty image still owns its buffer through plane 0, and gives it back.
  ASSERT_EQ(OffScreenAlloc(&image, 0, 8, OVRA_PAF_GRAY, nullptr), 0);
  EXPECT_NE(image->ppu8Plane[0], nullptr);
  OffScreenFree(&image, nullptr);
  EXPECT_EQ(spy.liveBlocks(), 0);

  // Planes a format lacks stay null; freeing twice, or a null descriptor, frees nothing more.
  ASSERT_EQ(OffScreenAlloc(&image, 8, 8, OVRA_PAF_GRAY, nullptr), 0);
  EXPECT_NE(image->ppu8Plane[0], nullptr);
  EXPECT_EQ(image->ppu8Plane[1], nullptr);
  EXPECT_EQ(image->ppu8Plane[2], nullptr);
  const int freesBefore = spy.count(Service::kMemFree);
  OffScreenFree(&image, nullptr);
  EXPECT_EQ(image, nullptr);
  OffScreenFree(&image, nullptr);
  OffScreenFree(nullptr, nullptr);
  // The two frees are the planes' buffer and the descriptor, both from the first call. That call
  // also nulls the caller's pointer, which leaves the second nothing to free.
  EXPECT_EQ(spy.count(Service::kMemFree) - freesBefore, 2);
  EXPECT_EQ(spy.liveBlocks(), 0);
}

TEST(OffScreen, GivesEachFormatItsPitchesAndRows) {
  struct Case {
    uint32_t format;
    int width, height;
    Status result;
    std::array<int, 3> pitches, rows;
  };
  // Pitches are row bytes rounded up to a multiple of 4: 0xE01 at 5 pixels needs 30 and gets 32.
  // Halved chroma sides round down first, so 0x601 at 9 x 7 has chroma 4 wide with 3 rows.
  const Case cases[] = {
      {0x201, 5, 3, 0, {16, 0, 0}, {3, 0, 0}},          {0x302, 5, 3, 0, {20, 0, 0}, {3, 0, 0}},
      {0x304, 5, 3, 0, {20, 0, 0}, {3, 0, 0}},          {0x303, 5, 3, 0, {16, 0, 0}, {3, 0, 0}},
      {0x404, 5, 3, 0, {16, 0, 0}, {3, 0, 0}},          {0x405, 5, 3, 3, {0, 0, 0}, {0, 0, 0}},
      {0x508, 5, 3, 0, {12, 0, 0}, {3, 0, 0}},          {0x509, 5, 3, 3, {0, 0, 0}, {0, 0, 0}},
      {0x601, 101, 75, 0, {104, 52, 52}, {75, 37, 37}}, {0x606, 9, 7, 0, {12, 12, 12}, {7, 3, 3}},
      {0x607, 9, 7, 0, {12, 4, 4}, {7, 7, 7}},          {0x608, 9, 7, 0, {12, 12, 12}, {7, 7, 7}},
      {0x609, 9, 7, 3, {0, 0, 0}, {0, 0, 0}},           {0x701, 9, 7, 0, {12, 0, 0}, {7, 0, 0}},
      {0x702, 9, 7, 3, {0, 0, 0}, {0, 0, 0}},           {0x802, 8, 6, 0, {8, 8, 0}, {6, 3, 0}},
      {0x803, 9, 7, 0, {12, 12, 0}, {7, 7, 0}},         {0x804, 9, 7, 3, {0, 0, 0}, {0, 0, 0}},
      {0xD13, 5, 3, 0, {12, 0, 0}, {3, 0, 0}},          {0xE01, 5, 3, 0, {32, 0, 0}, {3, 0, 0}},
      {0x300, 5, 3, 3, {0, 0, 0}, {0, 0, 0}},           {0xF02, 5, 3, 3, {0, 0, 0}, {0, 0, 0}},
      {0x301, 5, 3, 0, {16, 0, 0}, {3, 0, 0}},          {0x401, 5, 3, 0, {16, 0, 0}, {3, 0, 0}},
      {0x501, 5, 3, 0, {12, 0, 0}, {3, 0, 0}},          {0x601, 9, 7, 0, {12, 4, 4}, {7, 3, 3}},
      {0x602, 9, 7, 0, {12, 12, 12}, {7, 3, 3}},        {0x603, 9, 7, 0, {12, 4, 4}, {7, 7, 7}},
      {0x604, 9, 7, 0, {12, 12, 12}, {7, 7, 7}},        {0x605, 9, 7, 0, {12, 4, 4}, {7, 3, 3}},
      {0x801, 9, 7, 0, {12, 12, 0}, {7, 3, 0}},         {0xD00, 5, 3, 0, {12, 0, 0}, {3, 0, 0}},
      {0xDFF, 5, 3, 0, {12, 0, 0}, {3, 0, 0}},          {0xE00, 5, 3, 0, {32, 0, 0}, {3, 0, 0}},
      {0xEFF, 5, 3, 0, {32, 0, 0}, {3, 0, 0}},          {0x600, 9, 7, 3, {0, 0, 0}, {0, 0, 0}},
      {0x800, 9, 7, 3, {0, 0, 0}, {0, 0, 0}},           {0x700, 9, 7, 3, {0, 0, 0}, {0, 0, 0}}};
  for (const Case& c : cases) {
    OvraImage image = {};
    // Prefilled with values no case expects, so planes a format lacks, and all planes of a refused
    // format, must be zeroed explicitly.
    std::fill_n(image.pi32Pitch, 3, 99);
    std::array<int, 3> rows = {9, 9, 9};
    EXPECT_EQ(OffScreenSetPlanes(&image, c.width, c.height, c.format, rows.data()), c.result)
        << std::hex << c.format;
    EXPECT_EQ((std::array{image.pi32Pitch[0], image.pi32Pitch[1], image.pi32Pitch[2]}), c.pitches)
        << std::hex << c.format;
    EXPECT_EQ(rows, c.rows) << std::hex << c.format;
    // The format and size are stored even when the format is refused, so a caller must go by the
    // status, not by these fields.
    EXPECT_EQ(image.u32PixelArrayFormat, c.format);
    EXPECT_EQ(image.i32Width, c.width);
    EXPECT_EQ(image.i32Height, c.height);
  }
  int rows[3];
  EXPECT_EQ(OffScreenSetPlanes(nullptr, 8, 8, OVRA_PAF_GRAY, rows), 2);
}

TEST(OffScreen, CopiesARectangleOfEveryPlane) {
  const GuardedImage src(OVRA_PAF_YUV420PLANAR, 16, 12, 1);
  // dst and expected share seed 5 and start out identical. Whole planes are compared, padding and
  // spare row included, so a byte written outside the rectangle shows.
  GuardedImage dst(OVRA_PAF_YUV420PLANAR, 20, 10, 5), expected(OVRA_PAF_YUV420PLANAR, 20, 10, 5);
  const OvraRect from = {2, 4, 10, 10}, to = {8, 2, 16, 8};
  ASSERT_EQ(OffScreenCopyRect(&dst.image, &to, &src.image, &from), 0);
  for (int plane = 0; plane < 3; ++plane) {
    // Both rectangles are 8 x 6 in luma; chroma halves every coordinate, so the source corner (2,
    // 4) becomes (1, 2) and the block 4 x 3.
    const int n = plane == 0 ? 2 : 1;
    src.planes[plane]({n, 2 * n, 4 * n, 3 * n})
        .copyTo(expected.planes[plane]({4 * n, n, 4 * n, 3 * n}));
    EXPECT_EQ(maxDifference(dst.planes[plane], expected.planes[plane]), 0);
  }
  EXPECT_EQ(OffScreenCopy(&dst.image, &src.image), 2);
  // A null source rectangle is the whole source, whatever the destination's size.
  const GuardedImage small(OVRA_PAF_YUV420PLANAR, 8, 6, 12);
  const OvraRect window = {4, 2, 12, 8};
  ASSERT_EQ(OffScreenCopyRect(&dst.image, &window, &small.image, nullptr), 0);
  EXPECT_EQ(maxDifference(dst.planes[0]({4, 2, 8, 6}), small.planes[0]({0, 0, 8, 6})), 0);
  EXPECT_EQ(maxDifference(dst.planes[1]({2, 1, 4, 3}), small.planes[1]({0, 0, 4, 3})), 0);

  // Rectangles outside either image or of other sizes, and other formats, copy nothing.
  GuardedImage gray(OVRA_PAF_GRAY, 16, 12, 6), lp(OVRA_PAF_YUV420_LP, 16, 12, 7);
  // Built again from the same seed because copying a GuardedImage would share the pixels of its
  // cv::Mat planes and so follow every change.
  const GuardedImage grayBefore(OVRA_PAF_GRAY, 16, 12, 6);
  const OvraRect inside = {0, 0, 8, 6}, wider = {0, 0, 9, 6}, past = {9, 7, 17, 13},
                 above = {0, -1, 8, 5}, flipped = {8, 0, 0, 6}, right = {8, 0, 17, 6},
                 nine = {0, 0, 9, 6}, leftOut = {-1, 0, 7, 6}, taller = {0, 0, 8, 7},
                 below = {0, 7, 8, 13};
  // Most pairs break a single rule. right and nine are both 9 x 6, so they fail only because right
  // ends at 17 in an image 16 wide; flipped matches itself in size and fails on its reversed
  // sides.
  for (const auto& [to, from] : {std::pair{&inside, &wider},
                                 {&inside, &leftOut},
                                 {&inside, &taller},
                                 {&below, &inside},
                                 {&past, &inside},
                                 {&inside, &above},
                                 {&flipped, &flipped},
                                 {&right, &nine},
                                 {&nine, &right}}) {
    EXPECT_EQ(OffScreenCopyRect(&gray.image, to, &gray.image, from), 2);
  }
  // Empty rectangles lie inside and copy nothing.
  const OvraRect noColumns = {3, 2, 3, 6}, noRows = {3, 4, 9, 4};
  // The formats must agree even when there is nothing to copy.
  EXPECT_EQ(OffScreenCopyRect(&gray.image, &noColumns, &lp.image, &noColumns), 2);  // formats
  EXPECT_EQ(OffScreenCopyRect(&gray.image, &noColumns, &grayBefore.image, &noColumns), 0);
  EXPECT_EQ(OffScreenCopyRect(&gray.image, &noRows, &grayBefore.image, &noRows), 0);
  EXPECT_EQ(OffScreenCopy(&gray.image, &lp.image), 2);
  EXPECT_EQ(OffScreenCopy(&gray.image, nullptr), 2);
  EXPECT_EQ(maxDifference(gray.planes[0], grayBefore.planes[0]), 0);
  GuardedImage bgr(OVRA_PAF_BGR, 4, 4, 8);
  const GuardedImage bgrBefore(OVRA_PAF_BGR, 4, 4, 8), bgrOther(OVRA_PAF_BGR, 4, 4, 9);
  EXPECT_EQ(OffScreenCopy(&bgr.image, &bgrOther.image), 3);
  // These descriptors still point at the planes of bgr and bgrOther, so the comparison below
  // covers both refused copies. Two pixels of 6 bytes fill the same 12 bytes as four BGR pixels.
  OvraImage wideBgr = bgr.image, wideOther = bgrOther.image;
  wideBgr.u32PixelArrayFormat = wideOther.u32PixelArrayFormat = 0xE01;
  wideBgr.i32Width = wideOther.i32Width = 2;  // 6 bytes a pixel
  EXPECT_EQ(OffScreenCopy(&wideBgr, &wideOther), 3);
  EXPECT_EQ(maxDifference(bgr.planes[0], bgrBefore.planes[0]), 0);

  // An unknown variant of the two-plane family copies its luma plane before it is refused.
  GuardedImage odd(OVRA_PAF_YUV420_LP, 16, 12, 10);
  const GuardedImage oddSource(OVRA_PAF_YUV420_LP, 16, 12, 11),
      oddBefore(OVRA_PAF_YUV420_LP, 16, 12, 10);
  // Relabelled only after construction, so the planes and pitches are those of a known layout
  // while the copy sees the unknown format.
  odd.image.u32PixelArrayFormat = 0x805;
  OvraImage source = oddSource.image;
  source.u32PixelArrayFormat = 0x805;
  EXPECT_EQ(OffScreenCopy(&odd.image, &source), 3);
  // Only the visible 16 x 12 pixels are compared, since the padding of the two images comes from
  // different seeds.
  EXPECT_EQ(maxDifference(odd.view(0, {16, 12}), oddSource.view(0, {16, 12})), 0);
  EXPECT_EQ(maxDifference(odd.planes[1], oddBefore.planes[1]), 0);
  // So does one of the three-plane family.
  GuardedImage planar(OVRA_PAF_YUV420PLANAR, 16, 12, 13);
  const GuardedImage planarSource(OVRA_PAF_YUV420PLANAR, 16, 12, 14),
      planarBefore(OVRA_PAF_YUV420PLANAR, 16, 12, 13);
  planar.image.u32PixelArrayFormat = 0x609;
  source = planarSource.image;
  source.u32PixelArrayFormat = 0x609;
  EXPECT_EQ(OffScreenCopy(&planar.image, &source), 3);
  EXPECT_EQ(maxDifference(planar.view(0, {16, 12}), planarSource.view(0, {16, 12})), 0);
  EXPECT_EQ(maxDifference(planar.planes[2], planarBefore.planes[2]), 0);
}

}  // namespace
}  // namespace zephyl::test
