#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <tuple>
#include <vector>

#include <opencv2/core.hpp>

#include "burstmerge/driver.h"
#include "burstmerge/images.h"
#include "burstmerge/merge.h"
#include "burstmerge/resample.h"
#include "burstmerge/threads.h"
#include "imgcore/ovra_image.h"
#include "imgcore/plane_filters.h"
#include "support/platform_spy.h"

namespace zephyl::test {
namespace {

TEST(BurstBuildingBlocks, LaysOutImagesOfItsFormats) {
  OvraImage raw;
  EXPECT_EQ(HelvarImageLayout(326, 214, 0xD41, &raw), 656 * 214);
  EXPECT_EQ(raw.pi32Pitch[0], 656);
  EXPECT_EQ(HelvarImageLayout(327, 214, 0xD41, &raw), 656 * 214);
  OvraImage planar;
  EXPECT_EQ(HelvarImageLayout(161, 120, 0x601, &planar), 160 * 120 + 80 * 60 * 2);
  EXPECT_EQ(planar.pi32Pitch[1], 80);
  EXPECT_EQ(HelvarImageLayout(10, 10, 0x604, &planar), -1);
  EXPECT_EQ(HelvarImageInit(nullptr, 10, 10, 0x999, &planar), kUnsupported);
  EXPECT_EQ(HelvarImageInit(nullptr, 0, 10, 0x701, &planar), kBadArgument);

  // A pyramid workspace whose coarse level would be empty is refused, not given levels of 2.
  HelvarPyramidWorkspace workspace;
  EXPECT_EQ(HelvarAllocPyramidWorkspace(nullptr, 2, 34, 0xD41, 2, 1, &workspace, 0), kBadArgument);
  HelvarFreePyramidWorkspace(nullptr, 2, 1, &workspace);
  ASSERT_EQ(HelvarAllocPyramidWorkspace(nullptr, 34, 34, 0xD41, 2, 1, &workspace, 0), kOk);
  EXPECT_EQ(workspace.gray[1][1].i32Width, 16);
  EXPECT_EQ(workspace.bayer[1][1].i32Width, 32);
  EXPECT_EQ(workspace.levelImage.i32Width, 68);
  EXPECT_EQ(workspace.levelImage.u32PixelArrayFormat, 0xD41u);
  HelvarFreePyramidWorkspace(nullptr, 2, 1, &workspace);
  // Its scratch: twice the largest of 32 + 6 (w / 2), 8 w + 32 and 10 w + 48 bytes.
  for (const int w : {0, 1, 7, 16, 68}) EXPECT_EQ(HelvarPyramidScratchSize(w), 20 * w + 96) << w;
}

// The layouts of the library's formats for a 13 x 9 record: the layout rounds the size down to
// even (12 x 8) and gives plane 0's pitch and the bytes of all planes; an image made from it keeps
// the size and takes its pitches from the odd width.
TEST(BurstBuildingBlocks, LaysOutEveryFormatByItsTable) {
  struct Case {
    uint32_t format;
    int64_t bytes;  // -1: the layout refuses it
    int layoutPitch, initPitch, planes;
  };
  for (const auto& [format, bytes, layoutPitch, initPitch, planes] : {Case{0x501, 192, 24, 28, 1},
                                                                      {0x503, 192, 24, 28, 1},
                                                                      {0x601, 160, 12, 16, 3},
                                                                      {0x603, 224, 12, 16, 3},
                                                                      {0x604, -1, 0, 16, 3},
                                                                      {0x701, 96, 12, 16, 1},
                                                                      {0x801, 144, 12, 16, 2},
                                                                      {0x802, 144, 12, 16, 2},
                                                                      {0x803, 192, 12, 16, 2},
                                                                      {0x804, 192, 12, 16, 2},
                                                                      {0xD01, 128, 16, 20, 1},
                                                                      {0xD09, 192, 24, 32, 1},
                                                                      {0xD24, 192, 24, 32, 1},
                                                                      {0xD44, 192, 24, 32, 1},
                                                                      {0xD50, 192, 24, 32, 1},
                                                                      {0xD51, 768, 24, 32, 4},
                                                                      {0xD52, 96, 12, 16, 1},
                                                                      {0xE01, 128, 16, 24, 1},
                                                                      {0xE05, -1, 0, 52, 1}}) {
    SCOPED_TRACE(testing::Message() << std::hex << format);
    OvraImage layout;
    EXPECT_EQ(HelvarImageLayout(13, 9, format, &layout), bytes);
    if (bytes > 0) {
      EXPECT_EQ(layout.i32Width, 12);
      EXPECT_EQ(layout.i32Height, 8);
      EXPECT_EQ(layout.u32PixelArrayFormat, format);
      EXPECT_EQ(layout.pi32Pitch[0], layoutPitch);
    }
    OvraImage image;
    ASSERT_EQ(HelvarImageInit(nullptr, 13, 9, format, &image), kOk);
    EXPECT_EQ(image.i32Width, 13);
    EXPECT_EQ(image.pi32Pitch[0], initPitch);
    for (int p = 1; p < 4; ++p) EXPECT_EQ(image.ppu8Plane[p] != nullptr, p < planes) << p;
    HelvarImageFree(nullptr, &image);
  }
  // Init sizes its one block and places its planes from the unrounded 13 x 9: R4(13) = 16,
  // R4(13 / 2) = 8, raw pitch (26 + 6) & ~7 = 32, odd chroma heights 9 / 2 = 4.
  struct InitCase {
    uint32_t format;
    int64_t bytes;
    std::array<int64_t, 3> offsets;  // of planes 1 to 3 from plane 0
  };
  for (const InitCase& c : {InitCase{0x501, 28 * 9, {}},
                            {0x601, 16 * 9 + 8 * 4 * 2, {144, 176}},
                            {0x603, 16 * 9 + 8 * 9 * 2, {144, 216}},
                            {0x604, 16 * 9 * 3, {144, 288}},
                            {0x701, 16 * 9, {}},
                            {0x801, 16 * (9 + 4), {144}},
                            {0x804, 16 * 18, {144}},
                            {0xD01, 20 * 9, {}},
                            {0xD04, 20 * 9, {}},
                            {0xD13, 32 * 9, {}},
                            {0xD50, 32 * 9, {}},
                            {0xD51, 4 * 32 * 9, {288, 576, 864}},
                            {0xD52, 16 * 9, {}},
                            {0xE04, 24 * 9, {}},
                            {0xE05, 52 * 9, {}}}) {
    PlatformSpy spy;
    OvraImage image;
    ASSERT_EQ(HelvarImageInit(nullptr, 13, 9, c.format, &image), kOk) << std::hex << c.format;
    ASSERT_EQ(spy.count(Service::kMemAlloc), 1);
    EXPECT_EQ(spy.calls(Service::kMemAlloc)[0].arguments[0], c.bytes) << std::hex << c.format;
    for (int p = 1; p < 4; ++p) {
      if (image.ppu8Plane[p] != nullptr) {
        EXPECT_EQ(image.ppu8Plane[p] - image.ppu8Plane[0], c.offsets[p - 1])
            << std::hex << c.format;
      }
    }
    HelvarImageFree(nullptr, &image);
  }
  {
    PlatformSpy spy;
    spy.failCall(Service::kMemAlloc);
    OvraImage image;
    EXPECT_EQ(HelvarImageInit(nullptr, 13, 9, 0x701, &image), kOutOfMemory);
    EXPECT_EQ(image.ppu8Plane[0], nullptr);
  }
  OvraImage image;
  EXPECT_EQ(HelvarImageLayout(13, 9, 0x999, &image), -1);
  EXPECT_EQ(HelvarImageLayout(1, 9, 0x701, &image), -1);  // nothing left once made even
  EXPECT_EQ(HelvarImageLayout(13, 9, 0x701, nullptr), -1);
  EXPECT_EQ(HelvarImageInit(nullptr, 13, 9, 0x999, &image), kUnsupported);
  EXPECT_EQ(HelvarImageInit(nullptr, 13, 0, 0x701, &image), kBadArgument);
  ASSERT_EQ(HelvarImageInit(nullptr, 13, 1, 0x701, &image), kOk);  // one row is an image
  HelvarImageFree(nullptr, &image);
  // A refused call leaves the caller's record as it was.
  OvraImage kept = {};
  kept.u32PixelArrayFormat = 0x701;
  kept.i32Width = kept.i32Height = 7;
  kept.pi32Pitch[0] = 8;
  const OvraImage before = kept;
  EXPECT_EQ(HelvarImageLayout(13, 9, 0x604, &kept), -1);
  EXPECT_EQ(HelvarImageLayout(1, 9, 0x701, &kept), -1);
  EXPECT_EQ(HelvarImageInit(nullptr, 13, 9, 0xE06, &kept), kUnsupported);
  EXPECT_EQ(HelvarImageInit(nullptr, 0, 9, 0x701, &kept), kBadArgument);
  EXPECT_EQ(std::memcmp(&kept, &before, sizeof kept), 0);

  // A copy moves each plane's own rows and bytes, and no more: 4:2:0 chroma of w / 2 bytes on
  // h / 2 rows, RAW of 2 w bytes.
  for (const uint32_t format : {0x601u, 0xD41u, 0x803u, 0x501u, 0xD51u, 0xD01u}) {
    OvraImage src, dst;
    ASSERT_EQ(HelvarImageInit(nullptr, 13, 9, format, &src), kOk);
    ASSERT_EQ(HelvarImageInit(nullptr, 13, 9, format, &dst), kOk);
    const int planes = format == 0x601 ? 3 : format == 0xD51 ? 4 : format == 0x803 ? 2 : 1;
    const auto rowsOf = [&](int p) { return format == 0x601 && p > 0 ? 4 : 9; };
    for (int p = 0; p < planes; ++p) {
      std::fill_n(src.ppu8Plane[p], src.pi32Pitch[p] * rowsOf(p), uint8_t{0x5A});
      std::fill_n(dst.ppu8Plane[p], dst.pi32Pitch[p] * rowsOf(p), uint8_t{0});
    }
    ASSERT_EQ(HelvarImageCopy(&dst, &src), kOk);
    for (int p = 0; p < planes; ++p) {
      const int rows = rowsOf(p);
      const int bytes = format == 0x601                      ? (p ? 6 : 13)
                        : format == 0x701 || format == 0x803 ? 13
                        : format == 0xD01                    ? 20  // five bytes per four samples
                                                             : 26;
      for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < dst.pi32Pitch[p]; ++x) {
          ASSERT_EQ(dst.ppu8Plane[p][y * dst.pi32Pitch[p] + x], x < bytes ? 0x5A : 0)
              << std::hex << format << std::dec << " plane " << p << " " << x << " " << y;
        }
      }
    }
    HelvarImageFree(nullptr, &src);
    HelvarImageFree(nullptr, &dst);
  }
}

// The difference images against their rule written out plainly: each sample the mean (or median)
// of its colour's neighbours, white-balanced around black and put through the gamma table; per cell
// the green difference unless red or blue differs by 11 more, cored, halved and held to 113..143;
// and the base's own filtered image, which is left in the scratch. The tile is large enough for
// ties and differences of exactly 11 between cells.
TEST(BurstBuildingBlocks, CopiesFreesAndSizesItsRecordsByTheirRules) {
  // A copy between records of one size whose pitches differ goes row by row on each side.
  OvraImage src, dst;
  ASSERT_EQ(HelvarImageInit(nullptr, 13, 9, 0x801, &src), kOk);
  for (int p = 0; p < 2; ++p) {
    for (int i = 0; i < 16 * (p ? 4 : 9); ++i)
      src.ppu8Plane[p][i] = static_cast<uint8_t>(i * 7 + p);
  }
  std::vector<uint8_t> wide(24 * 13, 0);
  dst = src;
  dst.ppu8Plane[0] = wide.data();
  dst.ppu8Plane[1] = wide.data() + 24 * 9;
  dst.pi32Pitch[0] = dst.pi32Pitch[1] = 24;
  ASSERT_EQ(HelvarImageCopy(&dst, &src), kOk);
  for (int p = 0; p < 2; ++p) {
    for (int y = 0; y < (p ? 4 : 9); ++y) {
      for (int x = 0; x < 24; ++x) {
        ASSERT_EQ(dst.ppu8Plane[p][y * 24 + x], x < 13 ? src.ppu8Plane[p][y * 16 + x] : 0)
            << "plane " << p << " at " << x << ", " << y;
      }
    }
  }

  // Refusals copy nothing: a null record, another width, height or format, and the formats
  // that only init knows.
  const std::vector<uint8_t> before = wide;
  for (const auto& [width, height, format] :
       {std::tuple{12, 9, 0x801u}, {13, 8, 0x801u}, {13, 9, 0x802u}}) {
    OvraImage other = dst;
    other.i32Width = width;
    other.i32Height = height;
    other.u32PixelArrayFormat = format;
    EXPECT_EQ(HelvarImageCopy(&other, &src), kBadArgument) << width << " x " << height;
  }
  EXPECT_EQ(HelvarImageCopy(nullptr, &src), kBadArgument);
  EXPECT_EQ(HelvarImageCopy(&dst, nullptr), kBadArgument);
  for (const uint32_t format : {0x604u, 0xE05u}) {
    OvraImage a = dst, b = src;
    a.u32PixelArrayFormat = b.u32PixelArrayFormat = format;
    EXPECT_EQ(HelvarImageCopy(&a, &b), kUnsupported) << std::hex << format;
  }
  EXPECT_EQ(wide, before);

  // Freeing clears plane 0, so a second free, or a record without planes, does nothing.
  {
    PlatformSpy spy;
    HelvarImageFree(nullptr, &src);
    EXPECT_EQ(src.ppu8Plane[0], nullptr);
    HelvarImageFree(nullptr, &src);
    HelvarImageFree(nullptr, nullptr);
    EXPECT_EQ(spy.count(Service::kMemFree), 1);
  }

  // Merge buffers of n frames and rows of k: 5 n k, n k and 17 k words; a failed allocation
  // keeps what came before it for the free.
  for (const auto& [n, k] : {std::pair{3, 21}, {1, 7}}) {
    PlatformSpy spy;
    HelvarMergeBuffers buffers;
    ASSERT_EQ(HelvarAllocMergeBuffers(nullptr, &buffers, n, k), kOk);
    const std::vector<platform::Call> calls = spy.calls(Service::kMemAlloc);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].arguments[0], 4 * 5 * n * k);
    EXPECT_EQ(calls[1].arguments[0], 4 * n * k);
    EXPECT_EQ(calls[2].arguments[0], 4 * 17 * k);
    EXPECT_EQ(buffers.frames, n);
    EXPECT_EQ(buffers.rowLength, k);
    HelvarFreeMergeBuffers(nullptr, &buffers);
    EXPECT_EQ(buffers.ring, nullptr);
    EXPECT_EQ(spy.liveBlocks(), 0);
  }
  for (const int failing : {0, 1, 2}) {
    PlatformSpy spy;
    spy.failCall(Service::kMemAlloc, failing);
    HelvarMergeBuffers buffers;
    EXPECT_EQ(HelvarAllocMergeBuffers(nullptr, &buffers, 2, 9), kOutOfMemory) << failing;
    EXPECT_EQ(buffers.ring != nullptr, failing > 0);
    EXPECT_EQ(buffers.columnSums != nullptr, failing > 1);
    EXPECT_EQ(buffers.blocks, nullptr);
    HelvarFreeMergeBuffers(nullptr, &buffers);
    EXPECT_EQ(spy.liveBlocks(), 0) << failing;
  }
}

TEST(BurstBuildingBlocks, WeightTableAndCurvesFollowTheirFormulas) {
  for (const auto& [radius, gain] : {std::pair{5, 96.0f}, {3, 2.5f}, {7, 400.0f}}) {
    uint8_t table[512];
    ASSERT_EQ(HelvarMakeWeightTable(table, radius, gain), kOk);
    for (int d = 0; d <= 510; ++d) {
      const double x = d / (double{1.0} * radius * radius);
      ASSERT_EQ(table[d], static_cast<int>(255.0 * std::exp(-x * x / gain) + 0.5))
          << "r " << radius << " gain " << gain << " at " << d;
    }
    EXPECT_EQ(table[511], 0);
  }
  EXPECT_EQ(HelvarMakeWeightTable(nullptr, 5, 96), kOutOfMemory);

  // 64 knots, x from 1/65 to 64/65, y rising from 0.1 to 0.9 with uneven steps.
  float knots[128];
  const auto kx = [](int i) { return (i + 1) / 65.0; };
  const auto ky = [](int i) { return 0.1 + 0.8 * std::sqrt(i / 63.0); };
  for (int i = 0; i < 64; ++i) {
    knots[2 * i] = static_cast<float>(kx(i));
    knots[2 * i + 1] = static_cast<float>(ky(i));
  }
  const auto lerp = [](double from0, double from1, double to0, double to1, double v) {
    const double t = (v - from0) / (from1 - from0);
    return to1 * t + to0 * (1 - t);
  };
  struct Case {
    double v;
    int k;  // the first knot at or above v, -1 for none
  };
  for (const Case& c : {Case{-0.5, 0},
                        {kx(0), 0},
                        {kx(10), 10},
                        {(kx(20) + 2 * kx(21)) / 3, 21},
                        {(kx(62) + kx(63)) / 2, 63},
                        {kx(63), 63}}) {
    const float v = static_cast<float>(c.v);
    const double expected =
        c.k == 0 ? ky(0) : lerp(knots[2 * c.k - 2], knots[2 * c.k], ky(c.k - 1), ky(c.k), v);
    EXPECT_NEAR(HelvarCurveLookup(knots, v), expected, 2e-6) << c.v;
  }
  for (const Case& c : {Case{0.05, 0},
                        {ky(0), 0},
                        {ky(1), 1},
                        {(2 * ky(30) + ky(31)) / 3, 31},
                        {(ky(62) + ky(63)) / 2, 63},
                        {ky(63), 63},
                        {0.95, -1}}) {
    const float v = static_cast<float>(c.v);
    const double expected =
        c.k < 0    ? 1.0
        : c.k == 0 ? kx(0)
                   : lerp(knots[2 * c.k - 1], knots[2 * c.k + 1], kx(c.k - 1), kx(c.k), v);
    EXPECT_NEAR(HelvarCurveInverse(knots, v), expected, 2e-6) << c.v;
  }
}

TEST(BurstBuildingBlocks, MakesDifferenceImagesByTheirRule) {
  constexpr int W = 64, H = 48;
  const uint32_t black[4] = {64, 64, 64, 64};
  const float gains[4] = {1.9F, 1.0F, 1.05F, 1.6F};
  uint8_t gamma[1024];
  for (int i = 0; i < 1024; ++i) gamma[i] = static_cast<uint8_t>(std::sqrt(i / 1023.0) * 255);
  const HelvarTileTuning tuning{black, nullptr, gamma, 1, 1, 1, gains};
  // A corner far below black, where the gain around black takes the value past the table's start.
  const auto sample = [](int frame, int x, int y) {
    if (x < 6 && y < 6) return static_cast<uint16_t>((x * 7 + y * 3 + frame) % 24);
    // And one near white, where the mapped value reaches the table's end.
    if (x >= W - 6 && y < 6) return static_cast<uint16_t>(16383 - (x * 5 + y + frame) % 7);
    return static_cast<uint16_t>(64 + (x * 977 + y * 611 + frame * 4099) % 3000 + 800 * (x & 1));
  };
  // The filtered, mapped value at (x, y): radius 0 is the median.
  const auto mapped = [&](int frame, int x, int y, int radius) {
    const auto clampTo = [](int v, int parity, int n) {
      return std::clamp(v, parity, n - 2 + parity);
    };
    int m = 0;
    if (radius == 0) {
      const auto median = [](int a, int b, int c) {
        return std::max(std::min(a, b), std::min(std::max(a, b), c));
      };
      int columns[3];
      for (int k = 0; k < 3; ++k) {
        const int cx = x + 2 * (k - 1) >= 0 && x + 2 * (k - 1) < W ? x + 2 * (k - 1) : x;
        const auto at = [&](int yy) { return int{sample(frame, cx, yy >= 0 && yy < H ? yy : y)}; };
        columns[k] = median(at(y - 2), at(y), at(y + 2));
      }
      m = median(columns[0], columns[1], columns[2]);
    } else {
      int sum = 0;
      for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx)
          sum += sample(frame, clampTo(x + 2 * dx, x & 1, W), clampTo(y + 2 * dy, y & 1, H));
      m = (2048 + sum * (4096 / ((2 * radius + 1) * (2 * radius + 1)))) >> 12;
    }
    const int64_t g = static_cast<int64_t>(gains[(y & 1) * 2 + (x & 1)] * 16384.0f);
    const int64_t v = (int64_t{64} << 14) + (m - 64) * g;
    return v < -139264 ? int{gamma[0]}
                       : int{gamma[std::min<int64_t>((((v + 8192) >> 14) + 8) >> 4, 1023)]};
  };
  for (const uint32_t format : {0xD41u, 0xD42u}) {
    for (const int radius : {1, 2, 0}) {
      SCOPED_TRACE(testing::Message() << format << ", radius " << radius);
      std::vector<cv::Mat1w> planes;
      OvraImage tiles[2], grays[2];
      cv::Mat1b out[2] = {cv::Mat1b(H / 2, W / 2, uint8_t{0}), cv::Mat1b(H / 2, W / 2, uint8_t{0})};
      for (int f = 0; f < 2; ++f) {
        planes.emplace_back(H, W);
        for (int y = 0; y < H; ++y)
          for (int x = 0; x < W; ++x) planes[size_t(f)](y, x) = sample(f, x, y);
        tiles[f] = {format, W, H, {planes[size_t(f)].data}, {2 * W}};
        grays[f] = {OVRA_PAF_GRAY, W / 2, H / 2, {out[f].data}, {W / 2}};
      }
      std::vector<uint8_t> scratch;
      constexpr int kCoring = 3;
      if (radius == 0) {
        HelvarMedianDiffImages(tiles, grays, 2, 0, tuning, scratch);
      } else {
        HelvarMakeDiffImages(tiles, grays, 2, 0, tuning, scratch, radius, kCoring);
      }
      // Frame by frame, as frame-sync mode makes them: the base's guide first, then the frame.
      {
        cv::Mat1b one(H / 2, W / 2, uint8_t{0}), baseOne(H / 2, W / 2, uint8_t{0});
        OvraImage oneGrays[2] = {{OVRA_PAF_GRAY, W / 2, H / 2, {baseOne.data}, {W / 2}},
                                 {OVRA_PAF_GRAY, W / 2, H / 2, {one.data}, {W / 2}}};
        std::vector<uint8_t> guide;
        for (const int frame : {0, 1}) {
          if (radius == 0) {
            HelvarMedianDiffImageOne(tiles, oneGrays, 0, tuning, guide, frame);
          } else {
            HelvarMakeDiffImageOne(tiles, oneGrays, 0, tuning, guide, radius, kCoring, frame);
          }
        }
        EXPECT_EQ(cv::norm(one, out[1], cv::NORM_INF), 0);
      }
      // The base's filtered, mapped image is left at the start of the scratch.
      ASSERT_GE(scratch.size(), size_t{W * H});
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
          ASSERT_EQ(scratch[size_t(y * W + x)], mapped(0, x, y, radius)) << x << " " << y;
      const bool diagonal = format == 0xD42u;
      int spread = 0;
      for (int cy = 0; cy < H / 2; ++cy) {
        for (int cx = 0; cx < W / 2; ++cx) {
          int d[2][2];
          for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 2; ++c)
              d[r][c] = mapped(1, 2 * cx + c, 2 * cy + r, radius) -
                        mapped(0, 2 * cx + c, 2 * cy + r, radius);
          const int e1 = std::abs(d[1][0]) > std::abs(d[0][1]) ? d[1][0] : d[0][1];
          const int e2 = std::abs(d[1][1]) > std::abs(d[0][0]) ? d[1][1] : d[0][0];
          int e = diagonal ? (std::abs(e1) - std::abs(e2) >= 11 ? e1 : e2)
                           : (std::abs(e2) - std::abs(e1) >= 11 ? e2 : e1);
          if (radius != 0) e = e > kCoring ? e - kCoring : e < -kCoring ? e + kCoring : 0;
          const int expected = std::clamp(128 + (e >> 1), 113, 143);
          spread += expected != 113 && expected != 143 && expected != 128;
          ASSERT_EQ(out[1](cy, cx), expected) << cx << " " << cy;
        }
      }
      EXPECT_GT(spread, 4);  // differences inside the range, not only held at its ends
    }
  }
  // A flat 2048 puts the box mean exactly on a half: (2048 + 9 x 2048 x 455) >> 12 is 2048, not
  // 2047. A gain of 2056 / 2048 then gives 2056.5, truncated to 2056; one of 4111 / 4096 gives
  // 2055.5, rounded up to 2056. Either way the division by 16 rounds up to index 129.
  cv::Mat1w flat(H, W, uint16_t{2048});
  const OvraImage flatTile[1] = {{0xD41u, W, H, {flat.data}, {2 * W}}};
  OvraImage noGrays[1] = {};
  const uint32_t noBlack[4] = {0, 0, 0, 0};
  uint8_t identity[1024];
  for (int i = 0; i < 1024; ++i) identity[i] = static_cast<uint8_t>(i);
  for (const float gain : {2056.0F / 2048, 4111.0F / 4096}) {
    const float lift[4] = {gain, gain, gain, gain};
    const HelvarTileTuning flatTuning{noBlack, nullptr, identity, 1, 1, 1, lift};
    std::vector<uint8_t> guide;
    HelvarMakeDiffImageOne(flatTile, noGrays, 0, flatTuning, guide, 1, 3, 0);
    ASSERT_EQ(guide.size(), size_t{W * H});
    EXPECT_EQ(std::count(guide.begin(), guide.end(), 129), W * H) << gain;
  }
}

// Per cell the gamma of the two greens' mean brought from 14 to 10 bits, rounded; the greens sit
// where the format says. A code outside the RAW families writes nothing.
TEST(BurstBuildingBlocks, GrayIsTheGammaOfEachCellsGreens) {
  constexpr int W = 8, H = 6;
  uint8_t gamma[1024];
  for (int i = 0; i < 1024; ++i) gamma[i] = static_cast<uint8_t>(i * 7);  // no two neighbours alike
  cv::Mat1w tile(H, W);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) tile(y, x) = static_cast<uint16_t>((x * 2311 + y * 4519) % 16384);
  tile(0, 0) = tile(0, 1) = tile(1, 0) = tile(1, 1) = 16383;  // the top of the table
  // Greens that sum to 16, half of a step of the table, in either layout, and to 15 and 47.
  tile(2, 2) = tile(3, 3) = 8;
  tile(2, 3) = 7;
  tile(3, 2) = 9;
  tile(2, 4) = tile(2, 5) = 8;
  tile(3, 4) = tile(3, 5) = 7;
  tile(4, 6) = tile(4, 7) = 24;
  tile(5, 6) = tile(5, 7) = 23;
  const std::pair<uint32_t, bool> formats[] = {{0xD09, false}, {0xD0A, true},  {0xD0B, true},
                                               {0xD0C, false}, {0xD11, false}, {0xD12, true},
                                               {0xD13, true},  {0xD14, false}, {0xD41, false},
                                               {0xD42, true},  {0xD43, true},  {0xD44, false}};
  for (const auto& [format, diagonal] : formats) {
    cv::Mat1b gray(H / 2 + 1, W / 2 + 2, uint8_t{0});  // a margin that stays 0
    const OvraImage in = {format, W, H, {tile.data}, {2 * W}};
    OvraImage out = {OVRA_PAF_GRAY, W / 2, H / 2, {gray.data}, {W / 2 + 2}};
    ASSERT_EQ(HelvarBayerToGray(in, out, gamma), kOk) << format;
    for (int cy = 0; cy < H / 2; ++cy) {
      for (int cx = 0; cx < W / 2; ++cx) {
        const int g1 = tile(2 * cy, 2 * cx + (diagonal ? 0 : 1));
        const int g2 = tile(2 * cy + 1, 2 * cx + (diagonal ? 1 : 0));
        EXPECT_EQ(gray(cy, cx), gamma[std::min((g1 + g2 + 16) / 32, 1023)])
            << format << " " << cx << " " << cy;
      }
    }
    EXPECT_EQ(cv::countNonZero(gray.colRange(W / 2, W / 2 + 2)), 0) << format;
    EXPECT_EQ(cv::countNonZero(gray.row(H / 2)), 0) << format;
  }
  cv::Mat1b untouched(H / 2, W / 2, uint8_t{9});
  OvraImage out = {OVRA_PAF_GRAY, W / 2, H / 2, {untouched.data}, {W / 2}};
  for (const uint32_t format : {0x701u, 0xD10u, 0xD21u, 0xD45u}) {
    const OvraImage in = {format, W, H, {tile.data}, {2 * W}};
    EXPECT_EQ(HelvarBayerToGray(in, out, gamma), kUnsupported) << format;
  }
  EXPECT_EQ(cv::countNonZero(untouched != 9), 0);
}

// The tone curve's points, x at k / 63 to six decimals.
constexpr double kToneY[64] = {
    0,        0.073425, 0.141052, 0.199585, 0.250366, 0.295044, 0.334839, 0.371094,
    0.404724, 0.436157, 0.465454, 0.492798, 0.518372, 0.542358, 0.564819, 0.585999,
    0.606018, 0.625,    0.643127, 0.660461, 0.677002, 0.692749, 0.707825, 0.722168,
    0.735779, 0.74884,  0.76123,  0.77301,  0.784302, 0.793274, 0.801331, 0.80835,
    0.814636, 0.82074,  0.826782, 0.832764, 0.838684, 0.844543, 0.850342, 0.856079,
    0.861755, 0.867371, 0.872986, 0.878601, 0.884155, 0.889709, 0.895203, 0.900757,
    0.906311, 0.911865, 0.917419, 0.922974, 0.928589, 0.934204, 0.93988,  0.945618,
    0.951294, 0.957031, 0.96283,  0.968567, 0.974365, 0.980164, 0.985962, 0.99176};

// 0 at and below black, else the curve at (i - black) / (last - black) x gain, held to 1.
int toneEntry(int i, int black, int last, double gain) {
  if (i <= black) return 0;
  const double t = std::min(1.0, static_cast<double>(i - black) / (last - black) * gain);
  const auto x = [](int k) { return std::round(k / 63.0 * 1e6) / 1e6; };
  int k = 1;
  while (k < 63 && x(k) < t) ++k;
  const double u = (t - x(k - 1)) / (x(k) - x(k - 1));
  return std::min(
      static_cast<int>(std::floor((kToneY[k] * u + kToneY[k - 1] * (1 - u)) * 255 + 0.5)), 255);
}

// Black levels from none to past the table's end (the merge allows up to 4095 at 10 bits): zeros
// up to the black level, the curve above it, and no table turned upside down.
TEST(BurstBuildingBlocks, ToneTableIsZeroUpToBlackAndTheCurveAbove) {
  for (const int black : {0, 64, 1000, 1021, 1022, 1023, 1024, 4095}) {
    SCOPED_TRACE(black);
    std::vector<uint8_t> lut(1024, 99);
    HelvarBuildToneLut(lut.data(), black, 1023, 0, 1.1f);
    int wrong = 0;
    for (int i = 0; i <= 1023; ++i) {
      const int expected = toneEntry(i, black, 1023, 1.1);
      // Float and double may part at a rounding edge, but never at 0 or by more than 1.
      wrong += expected == 0 ? lut[i] != 0 : std::abs(lut[i] - expected) > 1;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(lut[1023], black < 1023 ? 253 : 0);
  }
}

// The table in the single precision that it is defined in, products in the stated order.
int toneEntryInFloat(int i, int black, int last, float gain) {
  if (i <= black) return 0;
  float t = 1.0f / static_cast<float>(last - black) * static_cast<float>(i - black) * gain;
  if (t <= 0) return 0;
  t = std::min(t, 1.0f);
  const auto x = [](int k) { return static_cast<float>(std::round(k / 63.0 * 1e6) / 1e6); };
  int k = 1;
  while (x(k) < t) ++k;
  const float u = (t - x(k - 1)) / (x(k) - x(k - 1));
  const float y = static_cast<float>(kToneY[k]) * u + static_cast<float>(kToneY[k - 1]) * (1 - u);
  return std::min(static_cast<int>(y * 255 + 0.5), 255);
}

TEST(BurstBuildingBlocks, ToneTableFollowsItsSinglePrecisionRule) {
  // Many gains and black levels, and tables of 64 to 4096 entries, so that the order of the
  // products shows at some rounding edge.
  int tables = 0;
  for (const int last : {63, 255, 1023, 4095}) {
    for (const int black : {0, 3, 64, 200, last - 23}) {
      for (const float gain : {1.1f, 0.7f, 1.0f, 1.3f, 1.37f, 0.93f, 1.9f, 2.5f}) {
        if (black >= last) continue;
        std::vector<uint8_t> lut(last + 1, 99);
        HelvarBuildToneLut(lut.data(), black, last, 0, gain);
        for (int i = 0; i <= last; ++i) {
          ASSERT_EQ(int{lut[i]}, toneEntryInFloat(i, black, last, gain))
              << "entry " << i << ", black " << black << ", last " << last << ", gain " << gain;
        }
        ++tables;
      }
    }
  }
  EXPECT_EQ(tables, 144);
}

TEST(BurstBuildingBlocks, PadsAndEnlargesCoarseMapsByTheirRules) {
  // Padding: the data one sample in from the top and left, every edge repeated outwards.
  const int16_t small[6] = {-7, 300, 12, 5, -32000, 31000};  // 3 x 2
  std::vector<int16_t> padded(7 * 6, 1);
  ASSERT_EQ(HelvarPadPlane(small, 3, 2, padded.data(), 7, 6), kOk);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 7; ++x) {
      EXPECT_EQ(padded[y * 7 + x], small[std::clamp(y - 1, 0, 1) * 3 + std::clamp(x - 1, 0, 2)])
          << x << ", " << y;
    }
  }

  // Enlarging by 2^s: bilinear between grid samples at (x + S/2) / S, rounded, past the covered
  // columns a repeat of the last one; signed samples shift arithmetically.
  cv::RNG random(4);
  const int gw = 9, gh = 7, pitch = 11;
  std::vector<int16_t> grid(pitch * gh);
  for (auto& g : grid) g = static_cast<int16_t>(random.uniform(-3000, 3000));
  for (const int s : {0, 1, 2, 3}) {
    const int S = 1 << s, half = S / 2;
    const int width = gw * S + 3, height = (gh - 1) * S - (s == 0 ? 1 : half);
    for (const bool withRect : {false, true}) {
      const OvraRect rect = {s == 0 ? 2 : 3, 1, width - 1, height - 1};
      const OvraRect r = withRect ? rect : OvraRect{0, 0, width, height};
      if (s == 0 && !withRect) continue;  // a copy reads grid columns up to the width
      const int pitchOut = width + 2;
      std::vector<int16_t> out(static_cast<size_t>(pitchOut) * height, 555);
      ASSERT_EQ(HelvarUpsampleGain(out.data(), width, height, pitchOut, grid.data(), gw, gh, pitch,
                                   withRect ? &rect : nullptr, s),
                kOk);
      const auto g = [&](int y, int x) { return int{grid[y * pitch + x]}; };
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < pitchOut; ++x) {
          const bool inside = y >= r.top && y < r.bottom && x >= r.left && x < r.right;
          int expected = 555;
          if (inside && s == 0) {
            expected = g(y, x);
          } else if (inside) {
            const int gy = (y + half) >> s, fy = y + half - gy * S;
            const int e = std::min(gw * S - S, r.right);
            const int xx = x < e ? x : e - 1;
            const int gx = (xx + half) >> s, fx = xx + half - gx * S;
            const int top = g(gy, gx) * S + (g(gy, gx + 1) - g(gy, gx)) * fx;
            const int bottom = g(gy + 1, gx) * S + (g(gy + 1, gx + 1) - g(gy + 1, gx)) * fx;
            expected = static_cast<int16_t>((top * S + (bottom - top) * fy + S * S / 2) >> (2 * s));
          }
          ASSERT_EQ(out[static_cast<size_t>(y) * pitchOut + x], expected)
              << "s " << s << " at " << x << ", " << y << (withRect ? " in the rectangle" : "");
        }
      }
    }
  }
}

TEST(BurstBuildingBlocks, BuildsItsTablesAndNoiseModel) {
  uint8_t weights[512];
  ASSERT_EQ(HelvarMakeWeightTable(weights, 5, 96), kOk);
  EXPECT_EQ(weights[0], 255);
  EXPECT_EQ(weights[511], 0);
  EXPECT_NEAR(weights[204], 128, 2);  // half height near 25 sqrt(96 ln 2)

  uint8_t tone[1024];
  HelvarBuildToneLut(tone, 64, 1023, 0, 1.1f);
  EXPECT_EQ(tone[64], 0);
  EXPECT_EQ(tone[1023], 253);
  // The merge's own table: the first black level brought to 10 bits, gain 1.1; 16-bit frames
  // count as 10 bits.
  for (const auto& [format, black] :
       {std::pair{0xD09u, 64u}, {0xD11u, 256u}, {0xD42u, 1024u}, {0xD23u, 64u}}) {
    uint8_t merge[1024];
    HelvarBuildMergeToneLut(merge, black, format);
    EXPECT_TRUE(std::equal(merge, merge + 1024, tone)) << format;
  }
  // Its noise strength: 1.2 per level, at least 1.2.
  EXPECT_FLOAT_EQ(HelvarMergeNoiseStrength(80), 96);
  EXPECT_FLOAT_EQ(HelvarMergeNoiseStrength(0), 1.2f);
  EXPECT_FLOAT_EQ(HelvarMergeNoiseStrength(5), 6);

  // The frame-sync difference tolerance from the whole gain: 10 below 10, a step per 8 up to 255,
  // then 50.
  for (const auto& [sensor, isp, tolerance] : {std::tuple{4.0f, 8.0f, 12},
                                               {300.0f, 1.0f, 50},
                                               {5.0f, 1.0f, 10},
                                               {9.99f, 1.0f, 10},
                                               {10.0f, 1.0f, 10},
                                               {17.0f, 1.0f, 10},
                                               {18.0f, 1.0f, 11},
                                               {255.0f, 1.0f, 40},
                                               {256.0f, 1.0f, 50},
                                               {2.0f, 8.9f, 10}}) {  // 17.8 is truncated
    EXPECT_EQ(HelvarFrameSyncTolerance(sensor, isp), tolerance) << sensor << " x " << isp;
  }

  // Gains at the ends of the rule's ranges (Q = 50 x gain), the threshold clamped both ways.
  struct Case {
    float strength;
    float gain;
    HelvarNoiseParams expected;
  };
  for (const auto& [strength, gain, expected] :
       {Case{96, 8, {1, 96, 10}}, Case{96, 30, {2, 80, 12}}, Case{0, 2, {0, 32, 10}},
        Case{10, 6, {1, 48, 10}}, Case{200, 10, {2, 100, 10}}, Case{0, 16, {2, 33, 10}},
        Case{0, 16.02f, {2, 32, 10}}, Case{0, 219.98f, {2, 32, 49}}, Case{0, 220, {2, 32, 50}},
        Case{0, 4, {0, 37, 10}}, Case{0, 24.98f, {2, 32, 10}}, Case{0, 25, {2, 32, 11}},
        // Q = 147, where the rising line's quotient is 3 rather than 2; Q = 401, the falling
        // line's first; Q = 638, whose negative quotient truncates toward zero.
        Case{0, 2.95f, {0, 35, 10}}, Case{0, 8.03f, {1, 48, 10}}, Case{0, 12.77f, {2, 39, 10}},
        // The strength of the largest noise level a caller can pass, 1.2 x (2^32 - 1): the
        // threshold is held at 100 on every processor.
        Case{5.15e9f, 8, {1, 100, 10}}}) {
    HelvarNoiseParams p{};
    HelvarComputeNoiseParams(&p, strength, gain, 1, 1);
    EXPECT_EQ(p.filterMode, expected.filterMode) << gain;
    EXPECT_EQ(p.supportBase, expected.supportBase) << gain;
    EXPECT_EQ(p.thirdLevel, expected.thirdLevel) << gain;
  }
  // The gain is the product of all three: 2 x 2.5 x 1.6 = 8, Q = 400.
  HelvarNoiseParams p{};
  HelvarComputeNoiseParams(&p, 0, 2, 2.5f, 1.6f);
  EXPECT_EQ(p.filterMode, 1);
  EXPECT_EQ(p.supportBase, 48);
}

// A RAW frame of one value, and its reduction by a factor.
struct Reduced {
  cv::Mat planes[3];
};

Reduced reduceRaw(uint16_t value, int factor, uint32_t black = 0) {
  cv::Mat raw(64, 96, CV_16UC1, cv::Scalar(value));
  const OvraImage src = {OVRA_PAF_RAW10, 96, 64, {raw.data}, {static_cast<int>(raw.step)}};
  Reduced r;
  OvraImage dst{0x604, 96 / factor, 64 / factor, {}, {}};
  for (int p = 0; p < 3; ++p) {
    r.planes[p] = cv::Mat(64 / factor, 96 / factor, CV_8UC1, cv::Scalar(99));
    dst.ppu8Plane[p] = r.planes[p].data;
    dst.pi32Pitch[p] = static_cast<int>(r.planes[p].step);
  }
  HelvarRawLevels levels;
  levels.black = {black, black, black, black};
  EXPECT_EQ(HelvarResample(&src, &dst, nullptr, nullptr, factor, &levels, 0, black), kOk);
  return r;
}

TEST(BurstBuildingBlocks, ReducesRawFramesToLumaAndBrightness) {
  // White at 10 bits: full luma, and 4092 of 4095 as brightness.
  const Reduced white = reduceRaw(1023, 4);
  EXPECT_EQ(cv::countNonZero(white.planes[0] != 255), 0);
  EXPECT_EQ(cv::countNonZero(white.planes[1] != 15), 0);
  EXPECT_EQ(cv::countNonZero(white.planes[2] != 252), 0);
  // Greens at the black level give nothing at half size.
  EXPECT_EQ(cv::countNonZero(reduceRaw(64, 2, 64).planes[0]), 0);
  // A grey at a quarter of white keeps its colours balanced: the greens are not four times the
  // others, and the luma lies well below white.
  const Reduced grey = reduceRaw(256, 8);
  const int brightness = grey.planes[1].at<uint8_t>(0, 0) * 256 + grey.planes[2].at<uint8_t>(0, 0);
  EXPECT_EQ(brightness, 4 * 256);
  EXPECT_LT(grey.planes[0].at<uint8_t>(0, 0), 230);
}

TEST(BurstBuildingBlocks, ReducesYuvFramesWithItsTaps) {
  cv::Mat nv12(96, 64, CV_8UC1), nv21(96, 64, CV_8UC1);
  cv::randu(nv12, 0, 256);
  nv21 = nv12.clone();
  for (int y = 64; y < 96; ++y) {
    for (int x = 0; x < 64; x += 2) std::swap(nv21.at<uint8_t>(y, x), nv21.at<uint8_t>(y, x + 1));
  }
  for (int factor = 1; factor <= 8; ++factor) {
    cv::Mat out[2][3];
    for (int k = 0; k < 2; ++k) {
      const cv::Mat& m = k ? nv21 : nv12;
      const OvraImage src = {k ? 0x802u : 0x801u, 64, 64, {m.data, m.data + 64 * 64}, {64, 64}};
      OvraImage dst{0x604, 64 / factor, 64 / factor, {}, {}};
      for (int p = 0; p < 3; ++p) {
        out[k][p] = cv::Mat(64 / factor, 64 / factor, CV_8UC1, cv::Scalar(0));
        dst.ppu8Plane[p] = out[k][p].data;
        dst.pi32Pitch[p] = static_cast<int>(out[k][p].step);
      }
      ASSERT_EQ(HelvarResample(&src, &dst, nullptr, nullptr, factor, nullptr, 0, 0), kOk);
    }
    for (int p = 0; p < 3; ++p)
      EXPECT_EQ(cv::norm(out[0][p], out[1][p], cv::NORM_INF), 0) << factor;
  }
  // Nine taps of 255 average to 254, four to 255.
  cv::Mat flat(96, 64, CV_8UC1, cv::Scalar(255));
  const OvraImage src = {0x801, 64, 64, {flat.data, flat.data + 64 * 64}, {64, 64}};
  for (const auto& [factor, expected] : {std::pair{4, 255}, {5, 254}, {8, 254}}) {
    cv::Mat y(64 / factor, 64 / factor, CV_8UC1), u = y.clone(), v = y.clone();
    OvraImage dst{0x604, y.cols, y.rows, {y.data, u.data, v.data}, {y.cols, y.cols, y.cols}};
    HelvarResample(&src, &dst, nullptr, nullptr, factor, nullptr, 0, 0);
    EXPECT_EQ(y.at<uint8_t>(1, 1), expected) << factor;
  }
  EXPECT_EQ(HelvarResample(&src, nullptr, nullptr, nullptr, 0, nullptr, 0, 0), kBadArgument);

  // Packed pairs: the same means, byte by byte.
  cv::Mat packed(48, 96, CV_8UC1, cv::Scalar(255));
  const OvraImage pairs = {0x501, 48, 48, {packed.data}, {96}};
  for (const auto& [factor, expected] :
       {std::pair{1, 255}, {2, 255}, {3, 255}, {4, 255}, {5, 254}, {7, 254}, {8, 254}}) {
    const int side = (48 - 48 % (2 * factor)) / factor;  // the region is cut to whole steps
    cv::Mat y(side, side, CV_8UC1, cv::Scalar(0)), u = y.clone(), v = y.clone();
    OvraImage dst{0x604, y.cols, y.rows, {y.data, u.data, v.data}, {y.cols, y.cols, y.cols}};
    ASSERT_EQ(HelvarResample(&pairs, &dst, nullptr, nullptr, factor, nullptr, 0, 0), kOk);
    EXPECT_EQ(cv::countNonZero(y != expected), 0) << factor;
    EXPECT_EQ(cv::countNonZero(v != expected), 0) << factor;
  }
}

TEST(BurstBuildingBlocks, MutexHandlesTolerateNullAndLockOnce) {
  EXPECT_EQ(HelvarLockMutex(nullptr), 0);
  EXPECT_EQ(HelvarUnlockMutex(nullptr), 0);
  HelvarMutex* mutex = HelvarCreateMutex();
  ASSERT_NE(mutex, nullptr);
  ASSERT_EQ(HelvarLockMutex(mutex), 0);
  EXPECT_NE(pthread_mutex_trylock(mutex), 0);  // held
  EXPECT_EQ(HelvarUnlockMutex(mutex), 0);
  ASSERT_EQ(pthread_mutex_trylock(mutex), 0);
  EXPECT_EQ(HelvarUnlockMutex(mutex), 0);
  EXPECT_EQ(HelvarFreeMutex(mutex), 0);
}

TEST(BurstBuildingBlocks, SetsPlanesAndCopiesRectanglesOfItsFormats) {
  OvraImage record{};
  int heights[3];
  ASSERT_EQ(HelvarOffScreenSetPlanes(&record, 101, 51, 0x601, heights), kOk);
  EXPECT_EQ(std::vector<int>(record.pi32Pitch, record.pi32Pitch + 3), (std::vector{104, 52, 52}));
  EXPECT_EQ(std::vector<int>(heights, heights + 3), (std::vector{51, 25, 25}));
  EXPECT_EQ(HelvarOffScreenSetPlanes(&record, 8, 8, 0x702, heights), kUnsupported);
  EXPECT_EQ(HelvarOffScreenSetPlanes(nullptr, 8, 8, 0x601, heights), kBadArgument);

  // A 4 x 2 window of a 4:2:0 image: its luma rows and the chroma row under them.
  OvraImage *src = nullptr, *dst = nullptr, *other = nullptr;
  ASSERT_EQ(HelvarOffScreenAlloc(&src, 16, 8, 0x801, nullptr), kOk);
  ASSERT_EQ(HelvarOffScreenAlloc(&dst, 4, 2, 0x801, nullptr), kOk);
  ASSERT_EQ(HelvarOffScreenAlloc(&other, 16, 8, 0x802, nullptr), kOk);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) src->ppu8Plane[0][y * src->pi32Pitch[0] + x] = 16 * y + x;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 16; ++x) src->ppu8Plane[1][y * src->pi32Pitch[1] + x] = 200 + 10 * y + x;
  const OvraRect window = {6, 4, 10, 6};
  ASSERT_EQ(HelvarImageCopyRect(dst, nullptr, src, &window), kOk);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(dst->ppu8Plane[0][y * dst->pi32Pitch[0] + x], 16 * (4 + y) + 6 + x);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(dst->ppu8Plane[1][x], 200 + 10 * 2 + 6 + x);
  EXPECT_EQ(HelvarImageCopyRect(other, nullptr, src, nullptr), kBadArgument);
  const OvraRect outside = {14, 4, 18, 6};
  EXPECT_EQ(HelvarImageCopyRect(dst, nullptr, src, &outside), kBadArgument);
  HelvarOffScreenFree(&src, nullptr);
  HelvarOffScreenFree(&dst, nullptr);
  HelvarOffScreenFree(&other, nullptr);
}

// The temporal merge of every 4 x 4 block written out from its rule: each frame's distance is the
// sum of |2s - 256| over the 5 x 5 blocks around (blocks past the input repeating its edge), its
// weight the table's entry at distance x scale (times a modulation factor, rounded and held to
// 256), the base counting 255. With a zero border and with margins that supply some or all of the
// window, with and without modulation, and with a list range that leaves blocks out. The row
// buffers hold the output's blocks plus five, so the side margins and their replicas stay within
// four blocks.
TEST(BurstBuildingBlocks, TemporalMergeFollowsItsBlockRule) {
  constexpr int W = 40, H = 32, n = 3, base = 1, bw = W / 4, bh = H / 4;
  constexpr float scale = 0.37f;
  cv::RNG random(5);
  std::vector<cv::Mat> tiles(n), diffs(n), mods(n);
  std::vector<OvraImage> tileImages(n), diffImages(n), modImages(n);
  for (int i = 0; i < n; ++i) {
    tiles[i] = cv::Mat(H, W, CV_16UC1);
    random.fill(tiles[i], cv::RNG::UNIFORM, 0, 16384);
    diffs[i] = cv::Mat(H / 2, W / 2, CV_8UC1);
    random.fill(diffs[i], cv::RNG::UNIFORM, 100, 157);
    mods[i] = cv::Mat(bh, bw, CV_8UC1);
    random.fill(mods[i], cv::RNG::UNIFORM, 90, 256);
    mods[i].at<uint8_t>(1, 1) = 255;  // past 2, held to 256 with a full weight
    tileImages[i] = {kHelvarBlockMap, W, H, {tiles[i].data}, {static_cast<int>(tiles[i].step)}};
    diffImages[i] = {OVRA_PAF_GRAY, W / 2, H / 2, {diffs[i].data}, {W / 2}};
    modImages[i] = {OVRA_PAF_GRAY, bw, bh, {mods[i].data}, {bw}};
  }
  // Flat differences in one corner: distance 0 and the table's first entry, which with a factor
  // of 65 lands one short of a rounding step (255 x 65 = 63 mod 128); and a frame far off in
  // another corner, past the table's end.
  diffs[0](cv::Rect(0, 0, 8, 8)).setTo(128);
  mods[0].at<uint8_t>(0, 0) = 65;
  diffs[2](cv::Rect(12, 8, 8, 8)).setTo(100);
  uint8_t table[512];
  for (int d = 0; d < 512; ++d) table[d] = static_cast<uint8_t>(std::max(0, 255 - d));
  table[510] = 3;
  table[511] = 7;
  struct Case {
    HelvarBorder border, listRange;
    bool modulated;
  };
  for (const auto& [border, listRange, modulated] :
       {Case{{0, 0, 0, 0}, {0, 0, 0, 0}, false}, Case{{0, 0, 0, 0}, {2, 4, 4, 2}, true},
        Case{{2, 2, 2, 2}, {0, 0, 0, 0}, false}, Case{{4, 2, 6, 0}, {2, 0, 0, 2}, true},
        Case{{4, 4, 2, 4}, {0, 2, 2, 0}, false}, Case{{0, 0, 0, 0}, {1, 3, 3, 1}, false}}) {
    SCOPED_TRACE(testing::Message()
                 << "border " << border.left << " " << border.right << " " << border.top << " "
                 << border.bottom << (modulated ? ", modulated" : ""));
    const int ow = W - 2 * (border.left + border.right), oh = H - 2 * (border.top + border.bottom);
    const int obw = ow / 4, obh = oh / 4;
    cv::Mat out(oh + 1, ow + 4, CV_16UC1, cv::Scalar(7)), map(bh, bw, CV_16UC1, cv::Scalar(0));
    OvraImage outImage = {kHelvarBlockMap, ow, oh, {out.data}, {static_cast<int>(out.step)}};
    OvraImage mapImage = {kHelvarBlockMap, bw, bh, {map.data}, {static_cast<int>(map.step)}};
    const auto merge = [&](int threshold) {
      HelvarMergeBuffers buffers;
      EXPECT_EQ(HelvarAllocMergeBuffers(nullptr, &buffers, n, ow / 4 + 5), kOk);
      HelvarLowSupportList list;
      if (modulated) {
        HelvarTemporalMergeModulated(tileImages.data(), diffImages.data(), outImage,
                                     modImages.data(), table, buffers, base, n, border, &list,
                                     listRange, &mapImage, threshold, scale);
      } else {
        HelvarTemporalMerge(tileImages.data(), diffImages.data(), outImage, table, buffers, base, n,
                            border, &list, listRange, &mapImage, threshold, scale);
      }
      HelvarFreeMergeBuffers(nullptr, &buffers);
      return list;
    };
    merge(0);
    // A threshold equal to the largest support: that block is not listed.
    double largest = 0;
    cv::minMaxLoc(map, nullptr, &largest);
    const int threshold = static_cast<int>(largest);
    const HelvarLowSupportList list = merge(threshold);
    cv::Mat expected(oh + 1, ow + 4, CV_16UC1, cv::Scalar(7));
    cv::Mat expectedMap(bh, bw, CV_16UC1, cv::Scalar(0));
    std::vector<HelvarLowSupportList::Entry> listed;
    for (int by = 0; by < obh; ++by) {
      for (int bx = 0; bx < obw; ++bx) {
        const int X = bx + border.left / 2, Y = by + border.top / 2;  // the input block
        uint32_t weight = 255;
        std::array<uint32_t, 16> sums{};
        for (int k = 0; k < 16; ++k)
          sums[k] = 255 * tiles[base].at<uint16_t>(4 * Y + k / 4, 4 * X + k % 4);
        for (int i = 0; i < n; ++i) {
          if (i == base) continue;
          int distance = 0;
          for (int dy = -2; dy <= 2; ++dy) {
            for (int dx = -2; dx <= 2; ++dx) {
              const int s = diffs[i].at<uint8_t>(2 * std::clamp(Y + dy, 0, bh - 1),
                                                 2 * std::clamp(X + dx, 0, bw - 1));
              distance += std::abs(2 * s - 256);
            }
          }
          uint32_t w =
              table[std::min(static_cast<int>(static_cast<float>(distance) * scale + 0.5f), 511)];
          if (modulated) w = std::min<uint32_t>((w * mods[i].at<uint8_t>(Y, bx) + 64) >> 7, 256);
          weight += w;
          for (int k = 0; k < 16; ++k)
            sums[k] += w * tiles[i].at<uint16_t>(4 * Y + k / 4, 4 * X + k % 4);
        }
        for (int k = 0; k < 16; ++k)
          expected.at<uint16_t>(4 * by + k / 4, 4 * bx + k % 4) =
              static_cast<uint16_t>((sums[k] + weight / 2) / weight);
        const int support = static_cast<int>(weight) - 255;
        expectedMap.at<uint16_t>(Y, bx) = static_cast<uint16_t>(support);
        const bool inRange = bx >= listRange.left / 2 && bx < (ow / 2 - listRange.right) / 2 &&
                             by >= listRange.top / 2 && by < (oh / 2 - listRange.bottom) / 2;
        if (inRange && support < threshold) listed.push_back({by * obw + bx, support});
      }
    }
    EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(map, expectedMap, cv::NORM_INF), 0);
    ASSERT_EQ(list.entries.size(), listed.size());
    ASSERT_FALSE(listed.empty());
    for (size_t e = 0; e < listed.size(); ++e) {
      EXPECT_EQ(list.entries[e].block, listed[e].block);
      EXPECT_EQ(list.entries[e].support, listed[e].support);
    }
  }

  // One frame: the base tile's part inside the border, copied; no list entries, no weight map.
  const HelvarBorder border = {2, 4, 6, 0};
  const int ow = W - 12, oh = H - 12;
  cv::Mat out(oh + 1, ow + 4, CV_16UC1, cv::Scalar(7)), map(bh, bw, CV_16UC1, cv::Scalar(9));
  OvraImage outImage = {kHelvarBlockMap, ow, oh, {out.data}, {static_cast<int>(out.step)}};
  OvraImage mapImage = {kHelvarBlockMap, bw, bh, {map.data}, {static_cast<int>(map.step)}};
  HelvarMergeBuffers buffers;
  ASSERT_EQ(HelvarAllocMergeBuffers(nullptr, &buffers, 1, ow / 4 + 5), kOk);
  HelvarLowSupportList list;
  HelvarTemporalMerge(tileImages.data(), diffImages.data(), outImage, table, buffers, 0, 1, border,
                      &list, {0, 0, 0, 0}, &mapImage, 1000, scale);
  HelvarFreeMergeBuffers(nullptr, &buffers);
  cv::Mat expected(oh + 1, ow + 4, CV_16UC1, cv::Scalar(7));
  tiles[0](cv::Rect(4, 12, ow, oh)).copyTo(expected(cv::Rect(0, 0, ow, oh)));
  EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0);
  EXPECT_TRUE(list.entries.empty());
  EXPECT_EQ(cv::countNonZero(map != 9), 0);
}

// Tiles to 14 bits with the digital gain about each position's black level: the Q10 multiplier
// and the offsets truncated, the result held to 0..16383; the examples of the rule among them.
TEST(BurstBuildingBlocks, DigitalGainScalesAboutTheBlackLevel) {
  const uint32_t black[4] = {64, 60, 70, 80};
  cv::RNG random(13);
  for (const auto& [bits, gain] : {std::pair{10, 1.0f}, {12, 2.0f}, {14, 1.37f}, {12, 0.8f}}) {
    SCOPED_TRACE(testing::Message() << bits << " bits, gain " << gain);
    cv::Mat1w planes[2] = {cv::Mat1w(6, 10), cv::Mat1w(4, 8)};
    for (cv::Mat1w& m : planes) random.fill(m, cv::RNG::UNIFORM, 0, 1 << bits);
    planes[0](0, 0) = 64;  // at black
    planes[0](0, 2) = 1000;
    planes[0](1, 1) = static_cast<uint16_t>((1 << bits) - 1);
    const cv::Mat1w before[2] = {planes[0].clone(), planes[1].clone()};
    OvraImage tiles[2];
    for (int i = 0; i < 2; ++i)
      tiles[i] = {kHelvarBlockMap,
                  planes[i].cols,
                  planes[i].rows,
                  {planes[i].data},
                  {static_cast<int>(planes[i].step)}};
    HelvarApplyDigitalGain(tiles, 2, black, bits, gain);
    const int s = 14 - bits;
    const auto mul = static_cast<int32_t>(static_cast<float>(1 << s) * gain * 1024.0f);
    for (int i = 0; i < 2; ++i) {
      for (int y = 0; y < planes[i].rows; ++y) {
        for (int x = 0; x < planes[i].cols; ++x) {
          const int k = (y & 1) * 2 + (x & 1);
          const int32_t off =
              std::max(static_cast<int32_t>((gain - 1) * static_cast<float>(black[k] << s)), 0);
          const int32_t v = ((int32_t{before[i](y, x)} * mul) >> 10) - off;
          ASSERT_EQ(planes[i](y, x), std::clamp(v, 0, 16383)) << i << ": " << x << " " << y;
        }
      }
    }
    if (bits == 12 && gain == 2.0f) {
      EXPECT_EQ(planes[0](0, 0), 256);
      EXPECT_EQ(planes[0](0, 2), 7744);
    }
    if (bits == 10) {
      EXPECT_EQ(planes[0](1, 1), 16368);
    }
  }
}

// A homography moved by (dx, dy) maps each point as the original maps the moved point, and its
// last element is 1; the pair form moves only the two frames it names.
TEST(BurstBuildingBlocks, ShiftsHomographiesIntoTheTile) {
  const HelvarHomography src[3] = {{{1.02f, 0.03f, -4.5f, -0.02f, 0.99f, 7.25f, 1e-4f, -2e-4f, 1}},
                                   {{2, 0, 6, 0, 2, -4, 0, 0, 2}},
                                   {{0.97f, -0.01f, 3, 0.015f, 1.01f, -2, -3e-4f, 1e-4f, 1.1f}}};
  HelvarHomography dst[3];
  const float dx = 96, dy = -40;
  HelvarShiftHomographies(src, dst, 3, dx, dy);
  const auto apply = [](const HelvarHomography& m, double x, double y) {
    const auto& h = m.h;
    const double d = h[6] * x + h[7] * y + h[8];
    return std::pair{(h[0] * x + h[1] * y + h[2]) / d, (h[3] * x + h[4] * y + h[5]) / d};
  };
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(dst[i].h[8], 1.0f);
    // Each element in single precision: the moved first two rows and the last, times 1 / s.
    const auto& h = src[i].h;
    const float s = h[8] + (h[6] * dx + h[7] * dy);
    const float moved[8] = {h[0], h[1], h[2] + (h[0] * dx + h[1] * dy),
                            h[3], h[4], h[5] + (h[3] * dx + h[4] * dy),
                            h[6], h[7]};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(dst[i].h[k], moved[k] * (1.0f / s)) << i << ", " << k;
    for (const auto& [x, y] : {std::pair{0.0, 0.0}, {40.0, 12.0}, {-8.0, 70.0}}) {
      const auto [u, v] = apply(dst[i], x, y);
      const auto [eu, ev] = apply(src[i], x + dx, y + dy);
      EXPECT_NEAR(u, eu, 1e-3) << i;
      EXPECT_NEAR(v, ev, 1e-3) << i;
    }
  }
  HelvarHomography pair[3] = {src[0], src[0], src[0]};
  HelvarShiftHomographyPair(src, pair, 3, 2, 0, dx, dy);
  for (int k = 0; k < 9; ++k) {
    EXPECT_EQ(pair[0].h[k], dst[0].h[k]);
    EXPECT_EQ(pair[2].h[k], dst[2].h[k]);
    EXPECT_EQ(pair[1].h[k], src[0].h[k]);  // left alone
  }
  // An index past the frames is not a frame: with two frames, index 2 is left alone.
  HelvarHomography two[3] = {src[0], src[0], src[0]};
  HelvarShiftHomographyPair(src, two, 2, 2, 1, dx, dy);
  for (int k = 0; k < 9; ++k) {
    EXPECT_EQ(two[2].h[k], src[0].h[k]);
    EXPECT_EQ(two[1].h[k], dst[1].h[k]);
  }
}

// The refinement of weakly supported blocks written out from its rule: each listed coarse block
// stands for four blocks, each of which (unless it lies in the crop) takes its eight neighbours one
// cell away by the table's weight for the guide's 2 x 2 patch difference, their total capped at
// max(T - v, 16), and itself at 255 + v. The guide holds a flat corner where the eight neighbours'
// weights add up to exactly the cap, a ramp where the index passes 511, and noise elsewhere; the
// supports run from none to beyond the budget, and a few blocks are not listed at all. The width
// is not a multiple of 8, so the coarse blocks per row are rounded down.
TEST(BurstBuildingBlocks, RefinementFollowsItsNeighbourRule) {
  constexpr int W = 52, H = 40, coarseX = W / 8, coarseY = H / 8;
  constexpr int budget = 2000;
  const HelvarBorder crop = {2, 4, 4, 2};
  cv::RNG random(17);
  cv::Mat1w source(H, W);
  random.fill(source, cv::RNG::UNIFORM, 0, 16384);
  source(cv::Rect(0, 0, 20, 20)).setTo(16383);  // sums past float's exact integers
  source(9, 11) = 16382;                        // odd sums
  source(10, 13) = 16380;
  source(8, 2) = 16382;
  source(8, 3) = 16381;
  cv::Mat1b guide(H / 2, W / 2);
  random.fill(guide, cv::RNG::UNIFORM, 60, 88);
  guide(cv::Rect(0, 0, 10, 10)).setTo(77);  // flat: every neighbour weighs table[0]
  for (int x = 0; x < W / 2; ++x) guide(H / 2 - 2, x) = static_cast<uint8_t>(x % 2 ? 0 : 255);
  uint8_t table[512];
  for (int i = 0; i < 512; ++i) table[i] = static_cast<uint8_t>((i * 37 + 11) % 256);
  table[0] = 201;
  table[511] = 3;

  // The flat corner's blocks get neighbours worth exactly their cap; two blocks get the least cap,
  // from just below and just above the budget less 16; the rest a spread of supports.
  const auto supportOf = [&](int b) {
    if (b == coarseX + 1) return budget - 8 * 201;
    if (b == 2 * coarseX + 2) return budget - 16;
    if (b == 3 * coarseX + 3) return budget - 3;
    return (b * 211) % (budget + 100);
  };
  HelvarLowSupportList list;
  for (int b = 0; b < coarseX * coarseY; ++b) {
    if (b % 7 == 3) continue;  // left as copies
    list.entries.push_back({b, supportOf(b)});
  }

  // The eight neighbours' sums of block (bx, by), scaled down to the cap; `factor` is the cap over
  // their weight.
  const auto neighbourSums = [&](int bx, int by, int support, float scale, float& factor) {
    std::array<uint32_t, 17> sums = {};
    const int gx = 2 * bx, gy = 2 * by;
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        if (dx == 0 && dy == 0) continue;
        int sad = 0;
        for (int r = 0; r < 2; ++r)
          for (int c = 0; c < 2; ++c)
            sad += std::abs(guide(gy + r, gx + c) - guide(gy + dy + r, gx + dx + c));
        const float index = static_cast<float>((25 * sad + 1) >> 1) * scale;
        const uint32_t w = table[std::min(static_cast<int>(double{index} + 0.5), 511)];
        sums[0] += w;
        for (int i = 0; i < 16; ++i)
          sums[1 + i] += w * source(4 * by + 2 * dy + i / 4, 4 * bx + 2 * dx + i % 4);
      }
    }
    const float cap = static_cast<float>(std::max(budget - support, 16));
    factor = cap / static_cast<float>(sums[0]);
    if (factor < 1) {
      for (uint32_t& s : sums)
        s = static_cast<uint32_t>(static_cast<double>(factor * static_cast<float>(s)) + 0.5);
    }
    return sums;
  };
  // In the flat corner (whose weights do not depend on the scale) a few samples' own value is
  // chosen so that the block's final sum lands one short of the next multiple of its odd weight,
  // or exactly on one: a sum one higher or lower, or a rounding half taken upwards, shows. Block
  // (2, 2) is the one whose cap equals its neighbours' weight, block (1, 2) is scaled; both have
  // neighbour sums that are odd and past float's exact integers.
  struct Tuned {
    int bx, by, support, sample, residue;
  };
  const int exactSupport = supportOf(coarseX + 1), scaledSupport = supportOf(coarseX);
  for (const Tuned& t : {Tuned{2, 2, exactSupport, 5, -1}, Tuned{1, 2, scaledSupport, 0, 0},
                         Tuned{1, 2, scaledSupport, 1, -1}, Tuned{1, 2, scaledSupport, 4, -1},
                         Tuned{1, 2, scaledSupport, 5, 0}}) {
    float factor = 0;
    const auto sums = neighbourSums(t.bx, t.by, t.support, 0.8f, factor);
    const uint32_t weight = sums[0] + 255 + uint32_t(t.support);
    const uint32_t wanted = (weight + uint32_t(t.residue)) % weight;
    bool found = false;
    for (uint32_t v = 0; v < 16384 && !found; ++v) {
      if ((sums[1 + size_t(t.sample)] + (255 + uint32_t(t.support)) * v + weight / 2) % weight ==
          wanted) {
        source(4 * t.by + t.sample / 4, 4 * t.bx + t.sample % 4) = static_cast<uint16_t>(v);
        found = true;
      }
    }
    ASSERT_TRUE(found) << t.bx << " " << t.by << " " << t.sample;
    ASSERT_EQ(weight % 2, 1u);
  }

  const int outW = W - 2 * (crop.left + crop.right), outH = H - 2 * (crop.top + crop.bottom);
  // The merge's own scale, at which an index is never half-way, and one at which it can be.
  for (const float scale : {0.8f, 0.37f}) {
    SCOPED_TRACE(scale);
    cv::Mat1w out(outH + 1, outW + 4, uint16_t{7});  // a wider pitch and a row below, untouched
    const OvraImage sourceImage = {kHelvarBlockMap, W, H, {source.data}, {2 * W}};
    const OvraImage guideImage = {OVRA_PAF_GRAY, W / 2, H / 2, {guide.data}, {W / 2}};
    OvraImage outImage = {kHelvarBlockMap, outW, outH, {out.data}, {static_cast<int>(out.step)}};
    HelvarRefineBlocksFine(sourceImage, guideImage, outImage, table, list, crop, budget, scale);

    cv::Mat1w expected(outH + 1, outW + 4, uint16_t{7});
    source(cv::Rect(2 * crop.left, 2 * crop.top, outW, outH))
        .copyTo(expected(cv::Rect(0, 0, outW, outH)));
    int scaled = 0, unscaled = 0, exact = 0, visited = 0;
    for (const auto& [block, support] : list.entries) {
      for (int k = 0; k < 4; ++k) {
        const int bx = 2 * (block % coarseX) + k % 2, by = 2 * (block / coarseX) + k / 2;
        const int gx = 2 * bx, gy = 2 * by;
        if (gx < crop.left || gx >= W / 2 - crop.right || gy < crop.top ||
            gy >= H / 2 - crop.bottom)
          continue;
        ++visited;
        float factor = 0;
        auto sums = neighbourSums(bx, by, support, scale, factor);
        exact += factor == 1;
        ++(factor < 1 ? scaled : unscaled);
        sums[0] += 255 + support;
        for (int i = 0; i < 16; ++i) {
          sums[1 + i] += (255 + support) * source(4 * by + i / 4, 4 * bx + i % 4);
          expected(4 * by - 2 * crop.top + i / 4, 4 * bx - 2 * crop.left + i % 4) =
              static_cast<uint16_t>((sums[1 + i] + sums[0] / 2) / sums[0]);
        }
      }
    }
    EXPECT_GT(scaled, 20);
    EXPECT_GT(unscaled, 10);
    EXPECT_GT(visited, 50);
    EXPECT_EQ(exact, 4);
    for (int y = 0; y <= outH; ++y)
      for (int x = 0; x < outW + 4; ++x) ASSERT_EQ(out(y, x), expected(y, x)) << x << " " << y;
  }
}

// A frame's detail per block from its rule: the greens of the radius-1 filtered, mapped image
// (the difference images' own, left in their scratch) averaged per cell, a rounded Sobel
// magnitude with its edge rows and columns copied inwards, a 5 x 5 binomial blur with the edges
// repeated, and the mean of each block's four cells.
TEST(BurstBuildingBlocks, ModulationDetailIsTheBlurredGradientOfTheGreens) {
  constexpr int W = 40, H = 36, w = W / 2, h = H / 2;
  const uint32_t black[4] = {64, 64, 64, 64};
  const float gains[4] = {1.3f, 1, 1, 1.7f};
  uint8_t gamma[1024];
  for (int i = 0; i < 1024; ++i) gamma[i] = static_cast<uint8_t>(std::sqrt(i / 1023.0) * 255);
  const HelvarTileTuning tuning{black, nullptr, gamma, 1, 1, 1, gains};
  cv::RNG random(19);
  for (const uint32_t format : {0xD41u, 0xD42u}) {
    SCOPED_TRACE(format);
    cv::Mat1w plane(H, W);
    random.fill(plane, cv::RNG::UNIFORM, 64, 9000);
    plane(cv::Rect(14, 0, 12, 36)).setTo(12000);  // two edges and a flat band
    const OvraImage tile = {format, W, H, {plane.data}, {2 * W}};
    const OvraImage tiles[1] = {tile};
    OvraImage grays[1] = {};
    std::vector<uint8_t> filtered;
    HelvarMakeDiffImageOne(tiles, grays, 0, tuning, filtered, 1, 0, 0);
    const bool diagonal = format == 0xD42u;
    cv::Mat1i a(h, w), b(h, w, 0), c(h, w);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int g1 = filtered[size_t(2 * y * W + 2 * x + (diagonal ? 0 : 1))];
        const int g2 = filtered[size_t((2 * y + 1) * W + 2 * x + (diagonal ? 1 : 0))];
        a(y, x) = (g1 + g2 + 1) >> 1;
      }
    for (int y = 1; y < h - 1; ++y) {
      for (int x = 1; x < w - 1; ++x) {
        const auto S = [&](int col) { return a(y - 1, col) + 2 * a(y, col) + a(y + 1, col); };
        const auto V = [&](int col) { return a(y + 1, col) - a(y - 1, col); };
        const int gx = (S(x + 1) - S(x - 1) + 2) >> 2;
        const int gy = (V(x - 1) + 2 * V(x) + V(x + 1) + 2) >> 2;
        b(y, x) = static_cast<int>(
            static_cast<double>(std::sqrt(static_cast<float>((gx * gx + gy * gy + 1) >> 1))) + 0.5);
      }
      b(y, 0) = b(y, 1);
      b(y, w - 1) = b(y, w - 2);
    }
    b.row(1).copyTo(b.row(0));
    b.row(h - 2).copyTo(b.row(h - 1));
    const int taps[5] = {1, 4, 6, 4, 1};
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        int sum = 0;
        for (int v = 0; v < 5; ++v)
          for (int u = 0; u < 5; ++u)
            sum += taps[v] * taps[u] *
                   b(std::clamp(y + v - 2, 0, h - 1), std::clamp(x + u - 2, 0, w - 1));
        c(y, x) = (sum + 128) >> 8;
      }
    }
    cv::Mat1b detail(h / 2, w / 2, uint8_t{0});
    OvraImage maps[1] = {{OVRA_PAF_GRAY, w / 2, h / 2, {detail.data}, {w / 2}}};
    ASSERT_EQ(HelvarModulationMap(tiles, maps, 0, tuning, 0), kOk);
    int detailed = 0;
    for (int by = 0; by < h / 2; ++by) {
      for (int bx = 0; bx < w / 2; ++bx) {
        const int expected = (c(2 * by, 2 * bx) + c(2 * by, 2 * bx + 1) + c(2 * by + 1, 2 * bx) +
                              c(2 * by + 1, 2 * bx + 1) + 2) >>
                             2;
        detailed += expected > 2;
        ASSERT_EQ(detail(by, bx), expected) << bx << " " << by;
      }
    }
    EXPECT_GT(detailed, 10);
  }
}

// A frame's factor against the base's detail r: neutral 128 where r is at most 2, else
// 128 x detail / r held to 102..153. The frame's own detail comes from its map as the base.
TEST(BurstBuildingBlocks, ModulationRatesEachBlockAgainstTheBase) {
  constexpr int W = 32, H = 32, bw = W / 4, bh = H / 4;
  const uint32_t black[4] = {64, 64, 64, 64};
  const float gains[4] = {1, 1, 1, 1};
  uint8_t gamma[1024];
  for (int i = 0; i < 1024; ++i) gamma[i] = static_cast<uint8_t>(i / 4);
  const HelvarTileTuning tuning{black, nullptr, gamma, 1, 1, 1, gains};
  cv::RNG random(11);
  for (const bool flat : {true, false}) {
    SCOPED_TRACE(flat ? "flat frame" : "detailed frame");
    cv::Mat1w plane(H, W, uint16_t{3000});
    if (!flat) random.fill(plane, cv::RNG::UNIFORM, 64, 16000);
    const OvraImage tile = {0xD41, W, H, {plane.data}, {2 * W}};
    const OvraImage tiles[2] = {tile, tile};
    cv::Mat1b detail(bh, bw, uint8_t{0}), factor(bh, bw, uint8_t{0});
    OvraImage maps[2] = {{OVRA_PAF_GRAY, bw, bh, {detail.data}, {bw}},
                         {OVRA_PAF_GRAY, bw, bh, {factor.data}, {bw}}};
    // Frame 1 as the base gives its own detail; then the base's values are put in by hand.
    ASSERT_EQ(HelvarModulationMap(tiles, maps, 1, tuning, 1), kOk);
    const cv::Mat1b own = factor.clone();
    if (flat) {
      EXPECT_EQ(cv::countNonZero(own), 0);
    }
    // Bases at and just above the flat bound, far more detailed, and near the frame's own.
    for (int i = 0; i < bw * bh; ++i) {
      const int near = own(i) * (80 + 12 * (i % 7)) / 128;
      detail(i) = static_cast<uint8_t>(i % 8 == 0 ? i % 3 + 1 : i % 8 == 1 ? 255 : near);
    }
    ASSERT_EQ(HelvarModulationMap(tiles, maps, 0, tuning, 1), kOk);
    int inside = 0;
    for (int i = 0; i < bw * bh; ++i) {
      const int r = detail(i);
      const int expected = r <= 2 ? 128 : std::clamp(128 * own(i) / r, 102, 153);
      inside += expected > 102 && expected < 153 && expected != 128;
      ASSERT_EQ(factor(i), expected) << "block " << i << ", base detail " << r;
    }
    if (!flat) {
      EXPECT_GT(inside, 2);
    }
  }
}

// Tile windows along one axis: 8 cells of margin on each side, a size rounded up to a multiple of
// 4 in the last tile by growing it to the left, and the cells it grew into left to the tile
// before. Output sides of 2000 and 1500 cells step by 144 and 108 (the first tile's window starts
// 8 cells before the image); sides of 2000 to 2003 cells round the last window up by 0 to 3.
// A tile whose window is larger than the worker's buffers is refused before anything is read.
TEST(BurstBuildingBlocks, TileWindowsLargerThanTheBuffersAreRefused) {
  HelvarTileJob job{};
  job.grid = HelvarTileGrid::of(4000, 3000);  // tile 0: 160 x 124 cells with its margins
  for (const auto& [w, h] : {std::pair{159, 124}, {160, 123}}) {
    HelvarWorkerContext context;
    context.tileW = w;
    context.tileH = h;
    EXPECT_EQ(HelvarMergeTile(job, context, 0), kOutOfMemory) << w << " x " << h;
  }
}

TEST(BurstBuildingBlocks, TileWindowsGrowLeftToWholeGroupsOfFour) {
  const HelvarTileGrid grid = HelvarTileGrid::of(4000, 3000);
  EXPECT_EQ(grid.stepX, 144);
  EXPECT_EQ(grid.stepY, 108);
  struct Case {
    int index, step, cells;
    HelvarTileSpan expected;
  };
  for (const Case& c :
       {Case{0, 144, 2000, {-8, 160, 0, 144, 0}}, Case{0, 108, 1500, {-8, 124, 0, 108, 0}},
        Case{5, 144, 2000, {712, 160, 720, 144, 0}}, Case{13, 144, 2000, {1864, 144, 1872, 128, 0}},
        Case{13, 144, 2001, {1861, 148, 1869, 132, 3}},
        Case{13, 144, 2002, {1862, 148, 1870, 132, 2}},
        Case{13, 144, 2003, {1863, 148, 1871, 132, 1}},
        Case{13, 108, 1501, {1393, 116, 1401, 100, 3}}}) {
    const HelvarTileSpan s = HelvarTileSpanOf(c.index, c.step, c.cells);
    SCOPED_TRACE(testing::Message() << "tile " << c.index << " of " << c.cells << " cells");
    EXPECT_EQ(s.start, c.expected.start);
    EXPECT_EQ(s.size, c.expected.size);
    EXPECT_EQ(s.outStart, c.expected.outStart);
    EXPECT_EQ(s.outSize, c.expected.outSize);
    EXPECT_EQ(s.skip, c.expected.skip);
  }
}

// Noisy 12-bit frames of 484 x 488 pixels, frame 2 a cell to the right and every frame but the
// base (frame 1) showing something the base does not, and a merge worker's storage for their grid.
struct TileBurst {
  static constexpr int base = 1;
  const cv::Size size{484, 488};
  const uint32_t black[4] = {64, 60, 70, 66};
  const float gains[4] = {1.8f, 1.0f, 1.0f, 1.5f};
  int n;
  uint8_t gamma[1024];
  std::vector<cv::Mat1w> frames;
  std::vector<OvraImage> images;
  std::vector<HelvarHomography> warps;
  HelvarTileGrid grid;

  explicit TileBurst(int count) : n(count), warps(size_t(count)) {
    for (int i = 0; i < 1024; ++i) gamma[i] = static_cast<uint8_t>(std::sqrt(i / 1023.0) * 255);
    cv::RNG random(29);
    for (int i = 0; i < n; ++i) {
      cv::Mat1w f(size);
      for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
          f(y, x) = static_cast<uint16_t>(300 + (x * 7 + y * 5) % 1400 +
                                          900 * ((x / 40 + y / 30) & 1) + random.uniform(0, 120));
      // Where the merge finds weakly supported blocks and smooths them under the base's guide.
      if (i != base) {
        for (const cv::Rect& r :
             {cv::Rect(6, 10, 30, 24), cv::Rect(164, 70, 22, 20), cv::Rect(430, 436, 40, 36)})
          f(r) += 2000;
      }
      frames.push_back(f);
    }
    for (cv::Mat1w& f : frames)
      images.push_back({OVRA_PAF_RAW12, f.cols, f.rows, {f.data}, {static_cast<int>(f.step)}});
    warps[2].h[2] = 1.0f;
    grid = HelvarTileGrid::of(size.width, size.height);
  }

  void makeContext(HelvarWorkerContext& c) const {
    c.n = n;
    c.tileW = grid.tileW;
    c.tileH = grid.tileH;
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(
          HelvarImageInit(nullptr, 2 * grid.tileW, 2 * grid.tileH, OVRA_PAF_RAW12, &c.bayer[i]),
          kOk);
      ASSERT_EQ(HelvarImageInit(nullptr, grid.tileW, grid.tileH, OVRA_PAF_GRAY, &c.gray[i]), kOk);
      ASSERT_EQ(
          HelvarImageInit(nullptr, grid.tileW / 2, grid.tileH / 2, OVRA_PAF_GRAY, &c.quarter[i]),
          kOk);
    }
    ASSERT_EQ(HelvarAllocPyramidWorkspace(nullptr, grid.tileW, grid.tileH, OVRA_PAF_RAW12, n, 1,
                                          &c.workspace, 16 * grid.tileW + 48),
              kOk);
    ASSERT_EQ(HelvarAllocMergeBuffers(nullptr, &c.buffers, n, grid.tileW / 2 + 5), kOk);
    ASSERT_EQ(HelvarImageInit(nullptr, 2 * grid.tileW, 2 * grid.tileH, OVRA_PAF_RAW12, &c.work),
              kOk);
  }

  // A picture and its block map for a merge to write, both starting as 1.
  struct Outputs {
    explicit Outputs(cv::Size size)
        : out(size, uint16_t{1}),
          low(size / 4, uint16_t{1}),
          image{OVRA_PAF_RAW12, out.cols, out.rows, {out.data}, {static_cast<int>(out.step)}},
          lowImage{kHelvarBlockMap, low.cols, low.rows, {low.data}, {static_cast<int>(low.step)}} {}
    Outputs(const Outputs&) = delete;
    cv::Mat1w out, low;
    OvraImage image, lowImage;
  };

  // A job over these frames with strength 0.8 and threshold 40 that writes into `outputs`.
  HelvarTileJob job(Outputs& outputs, const uint8_t* table, const HelvarTileTuning& tuning,
                    int mode, int diffTor) const {
    return {images.data(),
            &outputs.image,
            &outputs.lowImage,
            warps.data(),
            n,
            base,
            0.8f,
            table,
            tuning,
            40,
            mode,
            diffTor,
            grid};
  }

  void freeContext(HelvarWorkerContext& c) const {
    for (int i = 0; i < n; ++i) {
      HelvarImageFree(nullptr, &c.bayer[i]);
      HelvarImageFree(nullptr, &c.gray[i]);
      HelvarImageFree(nullptr, &c.quarter[i]);
    }
    HelvarFreePyramidWorkspace(nullptr, n, 1, &c.workspace);
    HelvarFreeMergeBuffers(nullptr, &c.buffers);
    HelvarImageFree(nullptr, &c.work);
  }
};

// A tile merged against its steps done one by one with the library's own parts: the window and
// its homographies, the tiles cut out and brought to 14 bits with the ISP gain, the guide and
// difference images of the filter mode, neutral modulation, the base's gamma luma under a 3 x 3
// mean, then the pyramid merge into the tile's own part of both outputs. Three noisy 12-bit frames,
// one shifted; the first tile, one inside and the last, whose window grows into the one before.
TEST(BurstBuildingBlocks, TileMergeTakesItsStepsInOrder) {
  const TileBurst burst(3);
  const cv::Size size = burst.size;
  const int n = burst.n, base = TileBurst::base;
  const uint32_t* black = burst.black;
  const float* gains = burst.gains;
  const uint8_t* gamma = burst.gamma;
  const std::vector<OvraImage>& images = burst.images;
  const HelvarHomography* warps = burst.warps.data();
  const HelvarTileGrid grid = burst.grid;
  ASSERT_TRUE(grid.valid());
  uint8_t table[512];
  for (int i = 0; i < 512; ++i) table[i] = static_cast<uint8_t>(std::max(0, 255 - i * 255 / 160));
  const auto makeContext = [&](HelvarWorkerContext& c) { burst.makeContext(c); };
  const auto freeContext = [&](HelvarWorkerContext& c) { burst.freeContext(c); };
  for (const int mode : {0, 1, 2}) {
    SCOPED_TRACE(testing::Message() << "filter mode " << mode);
    cv::Mat1w out(size, uint16_t{1}), low(size / 4, uint16_t{1});
    OvraImage outImage = {
        OVRA_PAF_RAW12, out.cols, out.rows, {out.data}, {static_cast<int>(out.step)}};
    OvraImage lowImage = {
        kHelvarBlockMap, low.cols, low.rows, {low.data}, {static_cast<int>(low.step)}};
    const HelvarTileTuning tuning{black, nullptr, gamma, 2.0f, 1.5f, 1.0f, gains};
    const HelvarTileJob job{images.data(), &outImage, &lowImage, warps, n,  base, 0.8f,
                            table,         tuning,    40,        mode,  12, grid};
    HelvarWorkerContext merged, byHand;
    makeContext(merged);
    makeContext(byHand);
    for (const int index : {0, 2 * kHelvarGrid + 5, kHelvarGrid * kHelvarGrid - 1}) {
      SCOPED_TRACE(testing::Message() << "tile " << index);
      ASSERT_EQ(HelvarMergeTile(job, merged, index), kOk);
      HelvarWorkerContext& c = byHand;
      c.list.entries.clear();
      const HelvarTileSpan sx = HelvarTileSpanOf(index % kHelvarGrid, grid.stepX, grid.hw);
      const HelvarTileSpan sy = HelvarTileSpanOf(index / kHelvarGrid, grid.stepY, grid.hh);
      for (int i = 0; i < n; ++i) {
        c.bayer[i].i32Width = 2 * sx.size, c.bayer[i].i32Height = 2 * sy.size;
        c.gray[i].i32Width = sx.size, c.gray[i].i32Height = sy.size;
        c.quarter[i].i32Width = sx.size / 2, c.quarter[i].i32Height = sy.size / 2;
      }
      HelvarShiftHomographies(warps, c.tileWarps.data(), n, static_cast<float>(sx.start),
                              static_cast<float>(sy.start));
      HelvarExtractTiles(images.data(), c.bayer.data(), c.tileWarps.data(), base, n, {8, 8, 8, 8});
      HelvarApplyDigitalGain(c.bayer.data(), n, black, 12, 1.5f);
      if (mode == 0) {
        HelvarMedianDiffImages(c.bayer.data(), c.gray.data(), n, base, tuning, c.guideScratch);
      } else {
        HelvarMakeDiffImages(c.bayer.data(), c.gray.data(), n, base, tuning, c.guideScratch, mode,
                             12);
      }
      for (int i = 0; i < n; ++i)
        for (int y = 0; y < c.quarter[i].i32Height; ++y)
          std::memset(planeRow(c.quarter[i], 0, y), 128, c.quarter[i].i32Width);
      OvraImage& gray = c.gray[base];
      ASSERT_EQ(HelvarBayerToGray(c.bayer[base], gray, gamma), kOk);
      ASSERT_EQ(MeanFilter(gray.ppu8Plane[0], gray.ppu8Plane[0], c.workspace.scratch.data(), 3,
                           gray.i32Width, gray.i32Height, gray.pi32Pitch[0]),
                kOk);
      cv::Mat1w work(2 * sy.outSize, 2 * sx.outSize), weights(sy.outSize / 2, sx.outSize / 2);
      OvraImage workImage = {
          OVRA_PAF_RAW12, work.cols, work.rows, {work.data}, {static_cast<int>(work.step)}};
      OvraImage weightImage = {kHelvarBlockMap,
                               weights.cols,
                               weights.rows,
                               {weights.data},
                               {static_cast<int>(weights.step)}};
      ASSERT_EQ(
          HelvarMergePyramid(c.bayer.data(), c.gray.data(), workImage, c.quarter.data(), base, n, 1,
                             0.8f, table, c.workspace, c.buffers, c.list, 40, weightImage),
          kOk);
      EXPECT_FALSE(c.list.entries.empty());
      // The tile's own samples: from the first cell the tile before does not write.
      const cv::Rect own(2 * sx.skip, 2 * sy.skip, work.cols - 2 * sx.skip,
                         work.rows - 2 * sy.skip);
      EXPECT_EQ(
          cv::norm(out(own + cv::Point(2 * sx.outStart, 2 * sy.outStart)), work(own), cv::NORM_INF),
          0);
      if (sx.skip == 0 && sy.skip == 0) {
        EXPECT_EQ(
            cv::norm(low(cv::Rect(sx.outStart / 2, sy.outStart / 2, weights.cols, weights.rows)),
                     weights, cv::NORM_INF),
            0);
      }
    }
    freeContext(merged);
    freeContext(byHand);
  }
}

// The scheduler's own part: the weight table of radius 5 at the call's gain, the support threshold
// from the noise record and the frame count (at least four), the tuning from the parameters, and
// every tile merged once into its own samples of both outputs, with or without the central block's
// worker. Three frames and six, on either side of the count's floor.
TEST(BurstBuildingBlocks, TileMergeSchedulerHandsEveryTileTheCallsRules) {
  HelvarMergeParam param{};
  param.blackLevel = {64, 60, 70, 66};
  param.wbGain = {1.8f, 1.0f, 1.0f, 1.5f};
  param.sensorGain = 2.0f;
  param.ispGain = 1.5f;
  param.extraGain = 1.0f;
  const HelvarNoiseParams noise = {2, 37, 20};
  constexpr float kGain = 96, kStrength = 0.8f;
  constexpr int kDiffTor = 12;
  for (const int n : {3, 6}) {
    const TileBurst burst(n);
    std::vector<const HelvarHomography*> warps;
    for (const HelvarHomography& h : burst.warps) warps.push_back(&h);
    uint8_t table[512];
    ASSERT_EQ(HelvarMakeWeightTable(table, 5, kGain), kOk);
    const HelvarTileTuning tuning{param.blackLevel.data(), &param,        burst.gamma,
                                  param.sensorGain,        param.ispGain, param.extraGain,
                                  param.wbGain.data()};
    cv::Mat1w expected(burst.size, uint16_t{1}), expectedLow(burst.size / 4, uint16_t{1});
    OvraImage expectedImage = {OVRA_PAF_RAW12,
                               expected.cols,
                               expected.rows,
                               {expected.data},
                               {static_cast<int>(expected.step)}};
    OvraImage expectedLowImage = {kHelvarBlockMap,
                                  expectedLow.cols,
                                  expectedLow.rows,
                                  {expectedLow.data},
                                  {static_cast<int>(expectedLow.step)}};
    const HelvarTileJob job{burst.images.data(),
                            &expectedImage,
                            &expectedLowImage,
                            burst.warps.data(),
                            n,
                            TileBurst::base,
                            kStrength,
                            table,
                            tuning,
                            noise.supportBase * std::max(n - 1, 4),
                            noise.filterMode,
                            kDiffTor,
                            burst.grid};
    HelvarWorkerContext context;
    burst.makeContext(context);
    for (int tile = 0; tile < kHelvarGrid * kHelvarGrid; ++tile)
      ASSERT_EQ(HelvarMergeTile(job, context, tile), kOk) << tile;
    burst.freeContext(context);
    for (const uint64_t offload : {0, 1}) {
      SCOPED_TRACE(testing::Message() << n << " frames, offload " << offload);
      cv::Mat1w out(burst.size, uint16_t{1}), low(burst.size / 4, uint16_t{1});
      OvraImage outImage = {
          OVRA_PAF_RAW12, out.cols, out.rows, {out.data}, {static_cast<int>(out.step)}};
      OvraImage lowImage = {
          kHelvarBlockMap, low.cols, low.rows, {low.data}, {static_cast<int>(low.step)}};
      ASSERT_EQ(HelvarMergeTiles(nullptr, burst.images.data(), &outImage, &lowImage, &param, n,
                                 TileBurst::base, warps.data(), burst.gamma, &noise, nullptr,
                                 kDiffTor, offload, kGain, kStrength),
                kOk);
      EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0);
      EXPECT_EQ(cv::norm(low, expectedLow, cv::NORM_INF), 0);
      // An output narrower or shorter than the frames, or a base past them, is refused untouched.
      for (const auto& [less, base] :
           {std::pair{cv::Size(2, 0), 0}, {cv::Size(0, 2), 0}, {cv::Size(0, 0), n}}) {
        OvraImage small = outImage;
        small.i32Width -= less.width;
        small.i32Height -= less.height;
        out.setTo(1);
        EXPECT_EQ(HelvarMergeTiles(nullptr, burst.images.data(), &small, &lowImage, &param, n, base,
                                   warps.data(), burst.gamma, &noise, nullptr, kDiffTor, offload,
                                   kGain, kStrength),
                  kBadArgument)
            << less << ", base " << base;
        EXPECT_EQ(cv::countNonZero(out != 1), 0);
      }
    }
  }
}

// Frame by frame, a tile is compared on the guide of its filter mode (the median, or a box of
// radius 1 or 2) and with the tolerance that the gains' product gives: the caller's difference
// tolerance is not read, and gains whose product keeps the tolerance keep every sample.
TEST(BurstBuildingBlocks, FrameSyncTilesTakeTheGuideOfTheModeAndTheToleranceOfTheGains) {
  const TileBurst burst(3);
  uint8_t table[512];
  ASSERT_EQ(HelvarMakeWeightTable(table, 5, 96), kOk);
  constexpr int kTile = 2 * kHelvarGrid + 5;
  // The tile prepared frame by frame, the base first.
  const auto prepare = [&](const HelvarTileJob& job, HelvarWorkerContext& context,
                           HelvarFrameSyncTile& store) {
    ASSERT_EQ(HelvarPrepareTileFrame(job, context, kTile, TileBurst::base, store), kOk);
    for (int f = 0; f < burst.n; ++f) {
      if (f == TileBurst::base) continue;
      ASSERT_EQ(HelvarPrepareTileFrame(job, context, kTile, f, store), kOk);
    }
  };
  const auto merged = [&](int mode, int diffTor, float sensorGain) {
    TileBurst::Outputs outputs(burst.size);
    const HelvarTileJob job = burst.job(
        outputs, table, {burst.black, nullptr, burst.gamma, sensorGain, 1.5f, 1.0f, burst.gains},
        mode, diffTor);
    HelvarWorkerContext context;
    burst.makeContext(context);
    HelvarFrameSyncTile store;
    prepare(job, context, store);
    EXPECT_EQ(HelvarMergeTileSynced(job, context, kTile, store), kOk);
    burst.freeContext(context);
    return outputs.out;
  };
  const cv::Mat1w median = merged(0, 12, 2), box1 = merged(1, 12, 2), box2 = merged(2, 12, 2);
  EXPECT_GT(cv::norm(median, box1, cv::NORM_INF), 0);
  EXPECT_GT(cv::norm(median, box2, cv::NORM_INF), 0);
  EXPECT_GT(cv::norm(box1, box2, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(box2, merged(2, 40, 2), cv::NORM_INF), 0);
  // 2 x 1.5 and 6 x 1.5 both give the tolerance 10, 40 x 1.5 = 60 gives 16.
  EXPECT_EQ(cv::norm(box2, merged(2, 12, 6), cv::NORM_INF), 0);
  EXPECT_GT(cv::norm(box2, merged(2, 12, 40), cv::NORM_INF), 0);

  // Each prepared guide and difference image is the direct merge's with an ISP gain of 1 and the
  // tolerance that the gains give: the prepared tiles are only brought to 14 bits.
  for (const int mode : {0, 2}) {
    SCOPED_TRACE(mode);
    TileBurst::Outputs outputs(burst.size);
    const HelvarTileJob job = burst.job(
        outputs, table, {burst.black, nullptr, burst.gamma, 40.0f, 1.0f, 1.0f, burst.gains}, mode,
        HelvarFrameSyncTolerance(40.0f, 1.0f));
    HelvarWorkerContext synced, direct;
    burst.makeContext(synced);
    burst.makeContext(direct);
    HelvarFrameSyncTile store;
    ASSERT_NO_FATAL_FAILURE(prepare(job, synced, store));
    ASSERT_EQ(HelvarMergeTile(job, direct, kTile), kOk);
    for (int f = 0; f < burst.n; ++f) {
      const OvraImage& gray = direct.gray[f];
      ASSERT_EQ(store.gray[f].size(), static_cast<size_t>(gray.i32Width) * gray.i32Height);
      int wrong = 0;
      for (int y = 0; y < gray.i32Height; ++y) {
        for (int x = 0; x < gray.i32Width; ++x)
          wrong +=
              store.gray[f][static_cast<size_t>(y) * gray.i32Width + x] != planeRow(gray, 0, y)[x];
      }
      EXPECT_EQ(wrong, 0) << "frame " << f;
    }
    burst.freeContext(synced);
    burst.freeContext(direct);
  }
}

}  // namespace
}  // namespace zephyl::test
