// The colour-table skin masks, the reductions and filters they stand on, and plane arithmetic.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <functional>
#include <random>
#include <vector>

#include "face_mask/color_convert.h"
#include "face_mask/filters.h"
#include "face_mask/plane_arith.h"
#include "face_mask/reduce.h"
#include "face_mask/skin_mask.h"
#include "imgcore/ovra_image.h"
#include "platform/base_memory.h"
#include "support/platform_spy.h"

namespace zephyl {
namespace {

TEST(SkinTable, GradedEllipseStaysInsideTheSkinChroma) {
  const auto lut = aSkinLut();
  int full = 0;
  // Reach of the nonzero entries (largest U, least and largest V) and of slice 8's full core
  // (U from .. to, V from .. to): the bounds are met, not only kept.
  std::array<int, 3> reach = {0, kSkinChroma, 0};
  std::array<int, 4> core = {kSkinChroma, 0, kSkinChroma, 0};
  for (int l = 0; l < kSkinLumaSlices; ++l) {
    for (int u = 0; u < kSkinChroma; ++u) {
      for (int v = 0; v < kSkinChroma; ++v) {
        const uint8_t value = lut[(l * kSkinChroma + u) * kSkinChroma + v];
        if (value == 0) continue;
        reach = {std::max(reach[0], u), std::min(reach[1], v), std::max(reach[2], v)};
        full += value == 255;
        if (l == 8 && value == 255) {
          core = {std::min(core[0], u), std::max(core[1], u), std::min(core[2], v),
                  std::max(core[3], v)};
        }
      }
    }
  }
  EXPECT_EQ(reach, (std::array<int, 3>{106, 19, 123}));
  EXPECT_EQ(core, (std::array<int, 4>{8, 99, 23, 118}));
  EXPECT_NEAR(full, 17492, 1500);
  // A typical skin tone is in, green and blue are out.
  const uint8_t skin[3] = {150, 100, 165}, green[3] = {150, 90, 80}, blue[3] = {80, 200, 90};
  EXPECT_EQ(skinOf(skin), 255);
  EXPECT_EQ(skinOf(green), 0);
  EXPECT_EQ(skinOf(blue), 0);
}

// A YUYV frame of green with a skin-coloured square.
std::vector<uint8_t> skinFrame(int w, int h, cv::Rect square) {
  std::vector<uint8_t> frame(size_t(w) * h * 2);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; x += 2) {
      const bool in = square.contains({x, y});
      uint8_t* g = &frame[(size_t(y) * w + x) * 2];
      g[0] = g[2] = 150;
      g[1] = in ? 100 : 90;
      g[3] = in ? 165 : 80;
    }
  }
  return frame;
}

TEST(SkinMask, MarksSkinAndServesOddFactorsAndFaceBoxes) {
  QvslHandle* h = nullptr;
  ASSERT_EQ(QVSL_Create(nullptr, &h), 0);
  const int w = 600, hgt = 450;  // 450 / 150: an odd factor of 3
  std::vector<uint8_t> frame = skinFrame(w, hgt, {300, 150, 180, 150});
  const OvraImage src{OVRA_PAF_YUYV, w, hgt, {frame.data()}, {2 * w}};
  cv::Mat out(150, 201, CV_8U, cv::Scalar(7));
  QvslMask dst{out.data, static_cast<int64_t>(out.step), out.cols, out.rows, {}};
  std::vector<QvslRect> rects(40, QvslRect{300, 150, 480, 300});
  const QvslFaceList faces{rects.data(), nullptr, nullptr, 40};
  ASSERT_EQ(QVSL_SkinMaskExtract(h, &faces, &src, nullptr, &dst), 0);
  EXPECT_GT(out.at<uint8_t>(75, 130), 200);  // inside the square
  EXPECT_LT(out.at<uint8_t>(20, 20), 10);
  EXPECT_LT(out.at<uint8_t>(75, 200), 10);  // the last column is written too

  std::vector<cv::Mat> planes(40);
  std::vector<QvslMask> masks;
  for (cv::Mat& p : planes) {
    p = cv::Mat(150, 201, CV_8U, cv::Scalar(0));
    masks.push_back({p.data, static_cast<int64_t>(p.step), p.cols, p.rows, {}});
  }
  ASSERT_EQ(QVSL_SkinMaskExtract(h, &faces, &src, masks.data(), &dst), 0);  // only 32 are taken
  EXPECT_LT(planes[0].at<uint8_t>(75, 130), 10);  // the other faces' boxes are taken out
  EXPECT_GT(planes[1].at<uint8_t>(75, 130), 200);
  EXPECT_EQ(cv::countNonZero(planes[35]), 0);

  const QvslFaceList noBoxes{nullptr, nullptr, nullptr, 2};
  EXPECT_EQ(QVSL_SkinMaskExtract(h, &noBoxes, &src, masks.data(), &dst), kQvslBadParam);
  QvslMask empty{out.data, static_cast<int64_t>(out.step), out.cols, 0, {}};
  EXPECT_EQ(QVSL_SkinMaskExtract(h, &faces, &src, nullptr, &empty), kQvslBadParam);
  QVSL_Release(h);
}

// The skin of a packed source, marked at the reduced size straight into the destination, against
// the table and the mean filter applied to what the reduction must give. The reducer leaves an odd
// last column, which then repeats the one before it instead of showing what the memory held
// (here a cleared region).
TEST(SkinMask, PackedSourcesAtTheReducedSize) {
  struct Case {
    int w, h;
    cv::Rect square;  // skin, in source pixels; the rest is green
    int outW, outH;
  };
  // Reduced by 2 to an odd width, its last two columns skin; by 2 to an even width, its last
  // column alone not skin; by 1; and to one column, which no pair reaches and none precedes.
  for (const Case c :
       {Case{202, 100, {198, 0, 4, 100}, 101, 50}, Case{200, 100, {0, 0, 198, 100}, 100, 50},
        Case{64, 48, {8, 8, 40, 30}, 64, 48}, Case{2, 2, {0, 0, 2, 2}, 1, 1}}) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    std::vector<uint8_t> region(1 << 22, 0);
    void* manager = MMemMgrCreate(region.data(), std::ssize(region));
    QvslHandle* h = nullptr;
    ASSERT_EQ(QVSL_Create(manager, &h), 0);
    std::vector<uint8_t> frame = skinFrame(c.w, c.h, c.square);
    const OvraImage src{OVRA_PAF_YUYV, c.w, c.h, {frame.data()}, {2 * c.w}};
    cv::Mat out(c.outH, c.outW, CV_8U, cv::Scalar(7));
    QvslMask dst{out.data, static_cast<int64_t>(out.step), out.cols, out.rows, {}};
    const QvslFaceList faces{nullptr, nullptr, nullptr, 0};
    ASSERT_EQ(QVSL_SkinMaskExtract(h, &faces, &src, nullptr, &dst), 0);
    // Point samples of the pixel pairs; the odd last column repeats the one before.
    const int f = c.w / c.outW;
    cv::Mat want(c.outH, c.outW, CV_8U);
    for (int y = 0; y < c.outH; ++y) {
      for (int x = 0; x < c.outW; ++x) {
        const int sx = std::min(x, c.w / f / 2 * 2 - 1) * f;
        want.at<uint8_t>(y, x) = c.square.contains({sx, y * f}) ? 255 : 0;
      }
    }
    ASSERT_EQ(qenvslr_MeanFilter_8u(nullptr, want.data, static_cast<int32_t>(want.step), want.cols,
                                    want.rows, want.data, 4),
              0);
    EXPECT_EQ(cv::norm(out, want, cv::NORM_INF), 0);
    QVSL_Release(h);
    MMemMgrDestroy(manager);
  }
  EXPECT_EQ(QVSL_SkinMaskExtract(nullptr, nullptr, nullptr, nullptr, nullptr), kQvslBadParam);
}

// The reduction factor starts at the ratio of the heights (at least 1) and doubles while the
// reduced image would hold more than 65536 pixels; an odd factor for a packed source grows to the
// next even one, which keeps that bound, where rounding it down would not.
TEST(SkinMask, ReductionFactors) {
  QvslHandle* h = nullptr;
  ASSERT_EQ(QVSL_Create(nullptr, &h), 0);
  struct Case {
    uint32_t code;
    int w, h, dstW, dstH;
    int64_t reducedW, reducedH;  // 0: only the bound is known
  };
  for (const Case c : {Case{OVRA_PAF_YUV420PLANAR, 4000, 3000, 1000, 750, 250, 187},
                       Case{OVRA_PAF_YUV420PLANAR, 512, 512, 512, 512, 256, 256},
                       Case{OVRA_PAF_YUV420PLANAR, 64, 48, 64, 96, 64, 48},
                       Case{OVRA_PAF_YUYV, 600, 450, 200, 150, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " to " << c.dstH);
    OvraImage* source = nullptr;
    ASSERT_EQ(OffScreenAlloc(&source, c.w, c.h, c.code, nullptr), 0);
    for (int p = 0; p < 3 && source->ppu8Plane[p]; ++p)
      std::fill_n(source->ppu8Plane[p], int64_t{source->pi32Pitch[p]} * (p ? c.h / 2 : c.h), 128);
    cv::Mat out(c.dstH, c.dstW, CV_8U);
    QvslMask dst{out.data, static_cast<int64_t>(out.step), out.cols, out.rows, {}};
    test::PlatformSpy spy;
    const QvslFaceList faces{nullptr, nullptr, nullptr, 0};
    ASSERT_EQ(QVSL_SkinMaskExtract(h, &faces, source, nullptr, &dst), 0);
    // The first block is the reduced Y, U, V image: 3 bytes a pixel, rows padded to 4 bytes.
    const int64_t bytes = spy.calls(test::Service::kMemAlloc).at(0).arguments[0];
    if (c.reducedW > 0) {
      EXPECT_EQ(bytes, qenvslr_JMemLength(3 * c.reducedW) * c.reducedH);
    } else {
      EXPECT_LE(bytes, 3 * 0x10000 + 3 * c.h);
    }
    EXPECT_EQ(spy.liveBlocks(), 0);
    OffScreenFree(&source, nullptr);
  }
  QVSL_Release(h);
}

// A destination of the reduced width or height only is scaled to, not marked in place.
TEST(SkinMask, OneSideOfTheReducedSizeIsNotEnough) {
  QvslHandle* h = nullptr;
  ASSERT_EQ(QVSL_Create(nullptr, &h), 0);
  std::vector<uint8_t> frame = skinFrame(200, 100, {40, 20, 100, 50});
  const OvraImage src{OVRA_PAF_YUYV, 200, 100, {frame.data()}, {400}};
  const QvslFaceList faces{nullptr, nullptr, nullptr, 0};
  cv::Mat reduced(50, 100, CV_8U);
  QvslMask r{reduced.data, 100, 100, 50, {}};
  ASSERT_EQ(QVSL_SkinMaskExtract(h, &faces, &src, nullptr, &r), 0);    // 200 / 2 x 100 / 2
  for (const cv::Size size : {cv::Size(100, 40), cv::Size(80, 50)}) {  // both reduced by 2
    cv::Mat out(size, CV_8U), want(size, CV_8U);
    QvslMask d{out.data, size.width, size.width, size.height, {}},
        wd{want.data, size.width, size.width, size.height, {}};
    ASSERT_EQ(QVSL_SkinMaskExtract(h, &faces, &src, nullptr, &d), 0);
    ASSERT_EQ(qenvslr_MaskResize(nullptr, nullptr, &r, &wd, kMaskResizeZoom), 0);
    EXPECT_EQ(cv::norm(out, want, cv::NORM_INF), 0) << size.width;
  }
  QVSL_Release(h);
}

TEST(SkinMask, PerFaceMaskArguments) {
  QvslHandle* h = nullptr;
  ASSERT_EQ(QVSL_Create(nullptr, &h), 0);
  std::vector<uint8_t> frame = skinFrame(200, 100, {40, 20, 100, 50});
  const OvraImage src{OVRA_PAF_YUYV, 200, 100, {frame.data()}, {400}};
  cv::Mat out(50, 100, CV_8U);
  QvslMask dst{out.data, 100, 100, 50, {}};
  std::vector<cv::Mat> planes(2);
  std::vector<QvslMask> masks;
  for (cv::Mat& p : planes) {
    p = cv::Mat(51, 100, CV_8U, cv::Scalar(9));
    masks.push_back({p.data, 100, 100, 50, {}});
  }
  // No face at all, and one face without boxes: mask 0 is the whole image's.
  const QvslFaceList none{nullptr, nullptr, nullptr, 0}, one{nullptr, nullptr, nullptr, 1};
  EXPECT_EQ(QVSL_SkinMaskExtract(h, &none, &src, masks.data(), &dst), kQvslNoFaces);
  dst.rcMask = {1, 2, 3, 4};
  ASSERT_EQ(QVSL_SkinMaskExtract(h, &one, &src, masks.data(), &dst), 0);
  // At the reduced size the marks go straight into dst, whose rectangle nothing copies over.
  EXPECT_EQ(dst.rcMask.left + dst.rcMask.top + dst.rcMask.right + dst.rcMask.bottom, 10);
  EXPECT_EQ(cv::norm(planes[0].rowRange(0, 50), out, cv::NORM_INF), 0);
  EXPECT_EQ(masks[0].rcMask.right, 100);
  EXPECT_EQ(masks[0].rcMask.bottom, 50);
  EXPECT_EQ(masks[0].rcMask.left | masks[0].rcMask.top, 0);
  // Per-face masks of another height.
  const std::vector<QvslRect> rects = {{0, 0, 10, 10}, {80, 40, 120, 60}};
  const QvslFaceList two{rects.data(), nullptr, nullptr, 2};
  for (int k = 0; k < 2; ++k) {
    planes[1].setTo(9);
    masks[k].dwHeight = 51;
    EXPECT_EQ(QVSL_SkinMaskExtract(h, &two, &src, masks.data(), &dst), kQvslBadParam) << k;
    EXPECT_EQ(cv::countNonZero(planes[1] != 9), 0) << k;  // refused before it is written
    masks[k].dwHeight = 50;
  }
  // Thirty-two faces: the last of them gets its mask too.
  std::vector<cv::Mat> many(kMostSkinFaces);
  std::vector<QvslMask> manyMasks;
  for (cv::Mat& p : many) {
    p = cv::Mat(50, 100, CV_8U, cv::Scalar(9));
    manyMasks.push_back({p.data, 100, 100, 50, {}});
  }
  const std::vector<QvslRect> boxes(kMostSkinFaces, QvslRect{80, 40, 120, 60});
  const QvslFaceList all{boxes.data(), nullptr, nullptr, kMostSkinFaces};
  ASSERT_EQ(QVSL_SkinMaskExtract(h, &all, &src, manyMasks.data(), &dst), 0);
  ASSERT_GT(cv::countNonZero(many[1] != 9), 100);
  EXPECT_EQ(cv::norm(many.back(), many[1], cv::NORM_INF), 0);
  const OvraImage bgr{OVRA_PAF_BGR, 200, 100, {frame.data()}, {600}};
  EXPECT_EQ(QVSL_SkinMaskExtract(h, &none, &bgr, nullptr, &dst), kQvslBadFormat);
  QVSL_Release(h);
}

// Per-face masks at the reduced size: mask k holds the table's marks of the box of face k widened
// by half its size on every side, smoothed; mask 0 the whole image's less every mask k.
TEST(SkinMask, PerFaceMasksHoldTheirWidenedBoxes) {
  QvslHandle* h = nullptr;
  ASSERT_EQ(QVSL_Create(nullptr, &h), 0);
  const int w = 200, hgt = 100;
  std::vector<uint8_t> frame = skinFrame(w, hgt, {0, 0, w, hgt});
  const OvraImage src{OVRA_PAF_YUYV, w, hgt, {frame.data()}, {2 * w}};
  cv::Mat out(50, 100, CV_8U);
  QvslMask dst{out.data, static_cast<int64_t>(out.step), out.cols, out.rows, {}};
  // Face 1 is (40, 20) to (60, 30) reduced: its box (30, 15) to (70, 35). Face 2, (85, 40) to
  // (105, 55), reaches past the right and bottom edges and is held there; its halves truncate.
  // Face 3, (-5, -3) to (10, 5), reaches past the left and top edges.
  const std::vector<QvslRect> rects = {
      {0, 0, 10, 10}, {80, 40, 120, 60}, {170, 80, 210, 110}, {-10, -6, 20, 10}};
  const QvslRect boxes[] = {{30, 15, 70, 35}, {75, 33, 100, 50}, {0, 0, 17, 9}};
  const QvslFaceList faces{rects.data(), nullptr, nullptr, 4};
  std::vector<cv::Mat> planes(4);
  std::vector<QvslMask> masks;
  for (cv::Mat& p : planes) {
    p = cv::Mat(50, 100, CV_8U, cv::Scalar(9));
    masks.push_back({p.data, static_cast<int64_t>(p.step), p.cols, p.rows, {}});
  }
  ASSERT_EQ(QVSL_SkinMaskExtract(h, &faces, &src, masks.data(), &dst), 0);
  cv::Mat whole = out.clone();
  for (int k = 1; k < 4; ++k) {
    cv::Mat want = cv::Mat::zeros(50, 100, CV_8U);
    const QvslRect& b = boxes[k - 1];
    want(cv::Rect(b.left, b.top, b.right - b.left, b.bottom - b.top)).setTo(255);
    ASSERT_EQ(qenvslr_MeanFilter_8u(nullptr, want.data, 100, 100, 50, want.data, 4), 0);
    EXPECT_EQ(cv::norm(planes[k], want, cv::NORM_INF), 0) << k;
    // Mask 0 loses what mask k holds: the difference where it is smaller, else nothing.
    for (int y = 0; y < 50; ++y) {
      for (int x = 0; x < 100; ++x) {
        uint8_t& v = whole.at<uint8_t>(y, x);
        const uint8_t m = want.at<uint8_t>(y, x);
        if (m != 0) v = m < v ? uint8_t(v - m) : 0;
      }
    }
  }
  EXPECT_EQ(cv::norm(planes[0], whole, cv::NORM_INF), 0);
  for (const QvslFaceList* bad : {static_cast<const QvslFaceList*>(nullptr)}) {
    EXPECT_EQ(QVSL_SkinMaskExtract(h, bad, &src, masks.data(), &dst), kQvslBadParam);
  }
  EXPECT_EQ(QVSL_SkinMaskExtract(nullptr, &faces, &src, masks.data(), &dst), kQvslBadParam);
  EXPECT_EQ(QVSL_SkinMaskExtract(h, &faces, nullptr, masks.data(), &dst), kQvslBadParam);
  EXPECT_EQ(QVSL_SkinMaskExtract(h, &faces, &src, masks.data(), nullptr), kQvslBadParam);
  QvslMask narrow = dst;
  narrow.dwWidth = 0;
  EXPECT_EQ(QVSL_SkinMaskExtract(h, &faces, &src, nullptr, &narrow), kQvslBadParam);
  QVSL_Release(h);
}

TEST(SkinMask, TemporalAveragesWithThePreviousFrame) {
  QvslHandle* h = nullptr;
  ASSERT_EQ(QVSL_Create(nullptr, &h), 0);
  std::vector<uint8_t> frame = skinFrame(640, 480, {320, 0, 320, 480});
  const OvraImage src{OVRA_PAF_YUYV, 640, 480, {frame.data()}, {1280}};
  cv::Mat out(120, 160, CV_8U);
  OvraImage dst{OVRA_PAF_GRAY, 160, 120, {out.data}, {160}};
  ASSERT_EQ(QVSL_SkinMaskTemporal(h, &src, nullptr, &dst, 1), 0);
  EXPECT_EQ(h->lSkinFactor, 4);
  const cv::Mat first = out.clone();
  ASSERT_EQ(QVSL_SkinMaskTemporal(h, &src, nullptr, &dst, 1), 0);
  EXPECT_EQ(cv::countNonZero(out != first), 0);
  EXPECT_EQ(QVSL_SkinMaskTemporal(nullptr, &src, nullptr, &dst, 1), kQvslBadParam);
  EXPECT_EQ(QVSL_SkinMaskTemporal(h, nullptr, nullptr, &dst, 1), kQvslBadParam);
  EXPECT_EQ(QVSL_SkinMaskTemporal(h, &src, nullptr, nullptr, 1), kQvslBadParam);
  OvraImage notGray = dst;
  notGray.u32PixelArrayFormat = OVRA_PAF_BGR;
  EXPECT_EQ(QVSL_SkinMaskTemporal(h, &src, nullptr, &notGray, 1), kQvslBadFormat);
  EXPECT_EQ(cv::countNonZero(out != first), 0);
  EXPECT_EQ(out.at<uint8_t>(60, 159), 255);  // the right band is written
  EXPECT_EQ(out.at<uint8_t>(60, 10), 0);
  // Only blend 1 reads and writes the kept mask: another frame under blend 0 or 2 comes out alone,
  // and the next blended call still averages with the first frame, rounding down.
  std::vector<uint8_t> left = skinFrame(640, 480, {0, 0, 320, 480});
  const OvraImage leftSrc{OVRA_PAF_YUYV, 640, 480, {left.data()}, {1280}};
  ASSERT_EQ(QVSL_SkinMaskTemporal(h, &leftSrc, nullptr, &dst, 0), 0);
  const cv::Mat alone = out.clone();
  ASSERT_EQ(QVSL_SkinMaskTemporal(h, &leftSrc, nullptr, &dst, 2), 0);
  EXPECT_EQ(cv::countNonZero(out != alone), 0);
  ASSERT_EQ(QVSL_SkinMaskTemporal(h, &leftSrc, nullptr, &dst, 1), 0);
  int differing = 0;
  for (int y = 0; y < out.rows; ++y) {
    for (int x = 0; x < out.cols; ++x)
      differing +=
          out.at<uint8_t>(y, x) != ((first.at<uint8_t>(y, x) + alone.at<uint8_t>(y, x)) >> 1);
  }
  EXPECT_EQ(differing, 0);
  EXPECT_EQ(out.at<uint8_t>(60, 10), 127);
  // The factor at the reduction's bounds: 512 x 512 is small enough for 2; at 4 a reduction to
  // exactly 65536 pixels is kept, four columns more take 8.
  cv::Mat small(64, 64, CV_8U);
  OvraImage smallDst{OVRA_PAF_GRAY, 64, 64, {small.data}, {64}};
  for (const auto& [w, hgt, factor] : {std::array{512, 512, 2}, {1024, 1024, 4}, {1028, 1024, 8}}) {
    std::vector<uint8_t> other = skinFrame(w, hgt, {0, 0, w / 2, hgt});
    const OvraImage source{OVRA_PAF_YUYV, w, hgt, {other.data()}, {2 * w}};
    ASSERT_EQ(QVSL_SkinMaskTemporal(h, &source, nullptr, &smallDst, 0), 0);
    EXPECT_EQ(h->lSkinFactor, factor) << w << " x " << hgt;
  }
  QVSL_Release(h);
}

// A planar 4:2:0 frame of luma 150, green but for a skin-coloured chroma rectangle.
struct PlanarFrame {
  std::vector<uint8_t> y, u, v;
  OvraImage descriptor;
  PlanarFrame(int w, int h, cv::Rect skinChroma)
      : y(size_t(w) * h, 150), u(size_t(w / 2) * (h / 2), 90), v(u.size(), 80) {
    for (int r = skinChroma.y; r < skinChroma.y + skinChroma.height; ++r) {
      for (int c = skinChroma.x; c < skinChroma.x + skinChroma.width; ++c)
        u[r * (w / 2) + c] = 100, v[r * (w / 2) + c] = 165;
    }
    descriptor = {OVRA_PAF_YUV420PLANAR, w, h, {y.data(), u.data(), v.data()}, {w, w / 2, w / 2}};
  }
};

TEST(SkinMask, PlanarSourcesKeepOddFactorsAndTheirLastColumn) {
  QvslHandle* h = nullptr;
  ASSERT_EQ(QVSL_Create(nullptr, &h), 0);
  // 60 rows into 20: a factor of 3, which a 4:2:0 source is reduced by as it is, straight into a
  // destination of the reduced size.
  PlanarFrame frame(90, 60, {15, 6, 15, 15});
  cv::Mat out(20, 30, CV_8U, cv::Scalar(7));
  QvslMask dst{out.data, static_cast<int64_t>(out.step), out.cols, out.rows, {}};
  const QvslFaceList faces{nullptr, nullptr, nullptr, 0};
  ASSERT_EQ(QVSL_SkinMaskExtract(h, &faces, &frame.descriptor, nullptr, &dst), 0);
  const QvslImage source = QVSL_TransOVRAToInterImg(&frame.descriptor);
  QvslImage small{};
  ASSERT_EQ(qenvslr_ImgCreate(nullptr, &small, FORMAT_YUV, 30, 20), 0);
  qenvslr_ReduceImage(&source, &small, 3, 3);
  cv::Mat want(20, 32, CV_8U);
  for (int r = 0; r < 20; ++r) {
    for (int c = 0; c < 30; ++c) {
      want.at<uint8_t>(r, c) =
          skinOf(small.pixelArray.chunky.pPixel + r * small.pixelArray.chunky.dwImgLine + 3 * c);
    }
  }
  qenvslr_ImgFree(nullptr, &small);
  ASSERT_EQ(qenvslr_MeanFilter_8u(nullptr, want.data, 32, 30, 20, want.data, 4), 0);
  EXPECT_EQ(cv::countNonZero(out != want.colRange(0, 30)), 0);
  EXPECT_GT(out.at<uint8_t>(8, 20), 100);

  // 62 x 40 reduces by 2 to an odd width of 31: its last column is sampled, not copied.
  PlanarFrame edge(62, 40, {30, 0, 1, 20});
  cv::Mat mask(20, 31, CV_8U);
  OvraImage gray{OVRA_PAF_GRAY, 31, 20, {mask.data}, {31}};
  ASSERT_EQ(QVSL_SkinMaskTemporal(h, &edge.descriptor, nullptr, &gray, 0), 0);
  EXPECT_EQ(h->lSkinFactor, 2);
  for (int r = 0; r < 20; ++r) {
    ASSERT_EQ(mask.at<uint8_t>(r, 30), 255) << r;
    ASSERT_EQ(mask.at<uint8_t>(r, 29), 0) << r;
  }
  QVSL_Release(h);
}

TEST(Reduction, SemiPlanarPointSamplesAndPackedAverages) {
  QvslImage lp{}, yuv{};
  ASSERT_EQ(qenvslr_ImgCreate(nullptr, &lp, FORMAT_YUV420_LP, 8, 8), 0);
  for (int i = 0; i < 96; ++i) lp.pixelArray.chunky.pPixel[i] = static_cast<uint8_t>(i);
  QvslImage planes = lp;
  qenvslr_ImgSetPlanes(&planes);
  ASSERT_EQ(qenvslr_ImgCreate(nullptr, &yuv, FORMAT_YUV, 4, 4), 0);
  qenvslr_ReduceImage(&planes, &yuv, 2, 2);
  const uint8_t* p = yuv.pixelArray.chunky.pPixel + yuv.pixelArray.chunky.dwImgLine + 3;
  EXPECT_EQ(p[0], 2 * 8 + 2);   // Y at (2, 2)
  EXPECT_EQ(p[1], 64 + 8 + 2);  // U of the pair at byte 2 of chroma row 1
  EXPECT_EQ(p[2], 64 + 8 + 3);
  qenvslr_ImgFree(nullptr, &lp);
  qenvslr_ImgFree(nullptr, &yuv);

  QvslImage uyvy{}, out{};
  ASSERT_EQ(qenvslr_ImgCreate(nullptr, &uyvy, FORMAT_UYVY, 8, 2), 0);
  for (int i = 0; i < 32; ++i) uyvy.pixelArray.chunky.pPixel[i] = static_cast<uint8_t>(10 + 3 * i);
  ASSERT_EQ(qenvslr_ImgCreate(nullptr, &out, FORMAT_YUV, 4, 1), 0);
  qenvslr_ReduceImage(&uyvy, &out, 2, 2);
  const uint8_t* b = uyvy.pixelArray.chunky.pPixel;
  EXPECT_EQ(out.pixelArray.chunky.pPixel[0], (b[1] + b[3] + b[17] + b[19]) / 4);
  EXPECT_EQ(out.pixelArray.chunky.pPixel[1], 2 * (b[0] + b[16]) / 4);
  qenvslr_ImgFree(nullptr, &uyvy);
  qenvslr_ImgFree(nullptr, &out);
}

// Every path of the reduction against its rule written out: point samples read the source pixel
// (x RW, y RH) as the pixel read gives it, packed averages sum their blocks, the result's pixels
// outside what a path writes keep their bytes.
struct Reduced {
  uint32_t src;
  int64_t w, h, rw, rh, outW, outH;
};

// Distinct bytes in every row of every plane.
void fillPlanes(const QvslImage& img, int64_t h) {
  if (!hasPlanes(img.fmtImg)) {
    const int64_t line = img.pixelArray.chunky.dwImgLine;
    for (int64_t i = 0; i < line * h; ++i)
      img.pixelArray.chunky.pPixel[i] = uint8_t(i * 7 + i / 5 + 1);
    return;
  }
  const int planes = img.fmtImg == FORMAT_GRAY ? 1 : familyOf(img.fmtImg) % 0x20000000 ? 2 : 3;
  for (int p = 0; p < planes; ++p) {
    const int64_t rows = p > 0 && familyOf(img.fmtImg) >= 0x40000000 ? h / 2 : h;
    const int64_t line = img.pixelArray.planar.dwImgLine[p];
    for (int64_t i = 0; i < line * rows; ++i)
      img.pixelArray.planar.pPixel[p][i] = uint8_t(i * 7 + 1 + 50 * p);
  }
}

uint32_t averaged(const QvslImage& s, const Reduced& c, int64_t px, int64_t y) {
  const int y0 = s.fmtImg == FORMAT_UYVY ? 1 : 2, y1 = s.fmtImg == FORMAT_UYVY ? 3 : 0;
  const int u = s.fmtImg == FORMAT_UYVY ? 0 : 3, v = s.fmtImg == FORMAT_UYVY ? 2 : 1;
  const int64_t x0 = c.rw == 1 ? px : px * c.rw, span = c.rw == 1 ? 1 : c.rw;
  int64_t sy = 0, su = 0, sv = 0;
  for (int64_t yy = y * c.rh; yy < (y + 1) * c.rh; ++yy) {
    const uint8_t* row = s.pixelArray.chunky.pPixel + yy * s.pixelArray.chunky.dwImgLine;
    for (int64_t x = x0; x < x0 + span; ++x) sy += row[4 * (x / 2) + (x % 2 ? y1 : y0)];
    for (int64_t g = x0 / 2; g <= (x0 + span - 1) / 2; ++g)
      su += row[4 * g + u], sv += row[4 * g + v];
  }
  const int64_t n = span * c.rh, scale = c.rw == 1 ? 1 : 2;
  return uint32_t(sy / n) << 16 | uint32_t(scale * su / n) << 8 | uint32_t(scale * sv / n);
}

TEST(Reduction, EveryPathFollowsItsRule) {
  const Reduced cases[] = {
      {FORMAT_YUYV, 16, 6, 2, 2, 8, 3},         {FORMAT_YUYV, 8, 4, 1, 1, 7, 4},
      {FORMAT_UYVY, 16, 6, 2, 3, 7, 2},         {FORMAT_UYVY, 8, 4, 1, 2, 8, 2},
      {FORMAT_Y1VY0U, 16, 4, 4, 2, 4, 2},       {FORMAT_Y1VY0U, 8, 6, 1, 3, 8, 2},
      {FORMAT_YUV422PLANAR, 16, 6, 2, 2, 8, 3}, {FORMAT_YUV422_LP, 16, 6, 4, 2, 4, 3},
      {FORMAT_YUV420PLANAR, 16, 8, 2, 2, 8, 4}, {FORMAT_YUV420PLANAR, 6, 6, 1, 1, 5, 5},
      {FORMAT_YUV420_LP, 16, 8, 3, 3, 5, 2},    {FORMAT_YUV420_LP, 6, 4, 1, 1, 6, 4},
      {FORMAT_YUV420_VUVU, 16, 8, 2, 2, 8, 4},  {FORMAT_YUV420_VUVU, 6, 4, 1, 1, 6, 3},
      {FORMAT_RGB, 12, 6, 3, 2, 4, 3},          {FORMAT_BGR, 12, 6, 2, 3, 6, 2},
      {FORMAT_RGB565, 12, 6, 2, 2, 6, 3},       {FORMAT_YUV444PLANAR, 12, 6, 3, 2, 4, 3},
      {FORMAT_Y8U4V4, 16, 4, 2, 2, 8, 2},       {FORMAT_YUV, 9, 6, 3, 3, 3, 2},
      {FORMAT_BGR, 64, 64, 1, 1, 64, 64},       {FORMAT_UYVY, 8, 4, 1, 1, 8, 4},
  };
  for (const Reduced& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.src << std::dec << " by " << c.rw << "x"
                                    << c.rh << " to " << c.outW << "x" << c.outH);
    QvslImage src{}, out{};
    ASSERT_EQ(qenvslr_ImgCreate(nullptr, &src, c.src, c.w, c.h), 0);
    // A column and a row of the result's buffer lie beyond it and must keep their bytes.
    ASSERT_EQ(qenvslr_ImgCreate(nullptr, &out, FORMAT_YUV, c.outW + 1, c.outH + 1), 0);
    QvslImage planes = src;
    ASSERT_EQ(qenvslr_ImgSetPlanes(&planes), 0);
    fillPlanes(planes, c.h);
    qenvslr_ImgSet(&out, 0xEE);
    out.dwWidth = static_cast<uint32_t>(c.outW), out.dwHeight = static_cast<uint32_t>(c.outH);
    qenvslr_ReduceImage(&planes, &out, c.rw, c.rh);
    for (int64_t y = 0; y <= c.outH; ++y)
      ASSERT_EQ(qenvslr_ImgGetPixel(&out, c.outW, y), 0xEEEEEEu) << y;
    for (int64_t x = 0; x <= c.outW; ++x)
      ASSERT_EQ(qenvslr_ImgGetPixel(&out, x, c.outH), 0xEEEEEEu) << x;
    const bool packed =
        familyOf(c.src) >= 0x20000000 && !hasPlanes(c.src) && c.src != FORMAT_Y8U4V4;
    const bool full420 = familyOf(c.src) >= 0x40000000 && c.rw == 1;
    for (int64_t y = 0; y < c.outH; ++y) {
      for (int64_t x = 0; x < c.outW; ++x) {
        const bool written =
            packed ? x < c.outW / 2 * 2 : !full420 || (x < c.outW / 2 * 2 && y < c.outH / 2 * 2);
        uint32_t want = 0xEEEEEE;
        if (written) {
          if (packed && c.src != FORMAT_YUYV) {
            want = averaged(src, c, x, y);
          } else {
            const int64_t sx = c.rw == 1 ? x : x * c.rw;
            want = qenvslr_ImgGetPixel(&planes, sx, y * c.rh);
            if (c.src == FORMAT_BGR) want = (want & 0xFF) << 16 | (want & 0xFF00) | want >> 16;
            if (c.src == FORMAT_RGB || c.src == FORMAT_BGR || c.src == FORMAT_RGB565)
              want = RGB2YUVPixel(want);
          }
        }
        ASSERT_EQ(qenvslr_ImgGetPixel(&out, x, y), want) << x << "," << y;
      }
    }
    qenvslr_ImgFree(nullptr, &src);
    qenvslr_ImgFree(nullptr, &out);
  }
}

TEST(Reduction, PackedToPackedAveragesItsBlocksAndLumaPlanesSampleBySixteenBitSteps) {
  QvslImage src{}, out{};
  ASSERT_EQ(qenvslr_ImgCreate(nullptr, &src, FORMAT_YUYV, 16, 4), 0);
  ASSERT_EQ(qenvslr_ImgCreate(nullptr, &out, FORMAT_YUYV, 4, 2), 0);
  const uint8_t* b = src.pixelArray.chunky.pPixel;
  for (int i = 0; i < 32 * 4; ++i) src.pixelArray.chunky.pPixel[i] = uint8_t(i * 5 + 2);
  qenvslr_ReduceImage(&src, &out, 2, 2);
  for (int y = 0; y < 2; ++y) {
    for (int k = 0; k < 2; ++k) {
      int sums[4] = {};  // Y0, U, Y1, V over the two rows
      for (int r = 2 * y; r < 2 * y + 2; ++r) {
        const uint8_t* row = b + 32 * r + 8 * k;  // groups 2k and 2k + 1: pixels 4k .. 4k + 3
        sums[0] += row[0] + row[2], sums[2] += row[4] + row[6];
        sums[1] += row[1] + row[5], sums[3] += row[3] + row[7];
      }
      const uint8_t* o = out.pixelArray.chunky.pPixel + y * out.pixelArray.chunky.dwImgLine + 4 * k;
      for (int i = 0; i < 4; ++i) EXPECT_EQ(o[i], sums[i] / 4) << y << "," << k << "," << i;
    }
  }
  qenvslr_ImgFree(nullptr, &out);
  ASSERT_EQ(qenvslr_ImgCreate(nullptr, &out, FORMAT_YUYV, 16, 4), 0);
  qenvslr_ReduceImage(&src, &out, 1, 1);
  EXPECT_TRUE(std::equal(b, b + 32 * 4, out.pixelArray.chunky.pPixel));
  qenvslr_ImgFree(nullptr, &out);
  qenvslr_ImgFree(nullptr, &src);

  // Luma planes: row (j x stepY) >> 16, column (i x stepX) >> 16, stepX and stepY truncated.
  for (const uint32_t fmt : {FORMAT_YUYV, FORMAT_UYVY, FORMAT_Y1VY0U, FORMAT_GRAY,
                             FORMAT_YUV420PLANAR, FORMAT_YUV422PLANAR, FORMAT_YUV444PLANAR,
                             FORMAT_YUV422_LP, FORMAT_YUV420_LP, FORMAT_YUV420_VUVU}) {
    QvslImage img{};
    ASSERT_EQ(qenvslr_ImgCreate(nullptr, &img, fmt, 14, 10), 0);
    for (int64_t i = 0; i < img.pixelArray.chunky.dwImgLine * 10; ++i)
      img.pixelArray.chunky.pPixel[i] = uint8_t(i * 3 + 1);
    QvslImage planes = img;
    ASSERT_EQ(qenvslr_ImgSetPlanes(&planes), 0);
    for (const auto& [dw, dh] : {std::pair{5, 3}, {14, 10}, {9, 7}, {21, 15}, {1, 1}}) {
      std::vector<uint8_t> dst((dw + 1) * dh, 0xEE);  // a spare byte after every row
      ASSERT_EQ(qenvslr_ReduceImg2YCh(&planes, dst.data(), dw + 1, dw, dh), 0);
      for (int j = 0; j < dh; ++j) ASSERT_EQ(dst[j * (dw + 1) + dw], 0xEE) << j;
      const int64_t sx = (int64_t{14} << 16) / dw, sy = (int64_t{10} << 16) / dh;
      for (int j = 0; j < dh; ++j) {
        for (int i = 0; i < dw; ++i) {
          ASSERT_EQ(dst[j * (dw + 1) + i], qenvslr_ImgGetY(&planes, (i * sx) >> 16, (j * sy) >> 16))
              << std::hex << fmt << std::dec << " " << dw << "x" << dh << " at " << i << "," << j;
        }
      }
    }
    qenvslr_ImgFree(nullptr, &img);
  }
  QvslImage bgr{};
  ASSERT_EQ(qenvslr_ImgCreate(nullptr, &bgr, FORMAT_BGR, 4, 4), 0);
  uint8_t none[4] = {7, 7, 7, 7};
  EXPECT_EQ(qenvslr_ReduceImg2YCh(&bgr, none, 2, 2, 2), kQvslBadFormat);
  EXPECT_EQ(none[0], 7);
  qenvslr_ImgFree(nullptr, &bgr);
}

// The packed-to-packed average of random bytes over blocks of two factors, into a result whose
// buffer is two pixels wider and a row taller than the result: what lies beyond stays.
TEST(Reduction, PackedToPackedAveragesRandomBlocksAndWritesOnlyTheResult) {
  std::mt19937 random(12);
  for (const auto& [rw, rh] : {std::pair{2, 2}, {4, 2}, {2, 4}}) {
    constexpr int64_t w = 64, h = 8;
    const int64_t ow = w / rw, oh = h / rh;
    QvslImage src{}, out{};
    ASSERT_EQ(qenvslr_ImgCreate(nullptr, &src, FORMAT_YUYV, w, h), 0);
    ASSERT_EQ(qenvslr_ImgCreate(nullptr, &out, FORMAT_YUYV, ow + 2, oh + 1), 0);
    const uint8_t* b = src.pixelArray.chunky.pPixel;
    for (int64_t i = 0; i < 2 * w * h; ++i) src.pixelArray.chunky.pPixel[i] = uint8_t(random());
    qenvslr_ImgSet(&out, 0xEE);
    out.dwWidth = static_cast<uint32_t>(ow), out.dwHeight = static_cast<uint32_t>(oh);
    const int64_t line = out.pixelArray.chunky.dwImgLine;
    qenvslr_ReduceImage(&src, &out, rw, rh);
    for (int64_t y = 0; y < oh + 1; ++y) {
      for (int64_t i = 0; i < line; ++i) {
        const uint8_t got = out.pixelArray.chunky.pPixel[y * line + i];
        if (y == oh || i >= 2 * ow) {
          ASSERT_EQ(got, 0xEE) << rw << "x" << rh << " at byte " << i << " of row " << y;
          continue;
        }
        // Byte i of group k: Y0, U, Y1, V. Luma of result pixel 2k + i / 2, chroma of both.
        const int64_t k = i / 4, field = i % 4;
        int64_t sum = 0;
        for (int64_t r = y * rh; r < (y + 1) * rh; ++r) {
          for (int64_t x = 0; x < 2 * rw; ++x) {
            const int64_t sx = 2 * k * rw + x;  // source pixel of the two blocks
            if (field == 0 && x < rw) sum += b[r * 2 * w + 2 * sx];
            if (field == 2 && x >= rw) sum += b[r * 2 * w + 2 * sx];
            if (field == 1 && sx % 2 == 0) sum += b[r * 2 * w + 2 * sx + 1];
            if (field == 3 && sx % 2 == 0) sum += b[r * 2 * w + 2 * sx + 3];
          }
        }
        ASSERT_EQ(got, sum / (rw * rh)) << rw << "x" << rh << " at byte " << i << " of row " << y;
      }
    }
    qenvslr_ImgFree(nullptr, &src);
    qenvslr_ImgFree(nullptr, &out);
  }
}

TEST(ReductionDeathTest, FactorRulesOfThePackedAndPlanarPaths) {
  struct Case {
    uint32_t src;
    int64_t rw, rh;
    uint32_t result;
    const char* text;
  };
  const Case cases[] = {
      {FORMAT_YUYV, 2, 1, FORMAT_YUYV, "lMskReduceW%2==0 && lMskReduceH%2==0"},
      {FORMAT_UYVY, 3, 1, FORMAT_YUV, "lMskReduceW%2 == 0"},
      {FORMAT_YUV422PLANAR, 1, 1, FORMAT_YUV, "lMskReduceW>1 && lMskReduceH>1"},
      {FORMAT_YUV422_LP, 3, 2, FORMAT_YUV, "lMskReduceW%2==0"},
      {FORMAT_UYVY, 2, 2, FORMAT_YUYV, "FORMAT_YUV && pImgSrc->fmtImg == FORMAT_UYVY"},
      {0x10200013, 2, 2, FORMAT_YUV, "FORMAT_CR_YUV"},
      {FORMAT_YUYV, 1, 2, FORMAT_YUYV, "lMskReduceW%2==0 && lMskReduceH%2==0"},
      {FORMAT_YUV422PLANAR, 1, 2, FORMAT_YUV, "lMskReduceW>1 && lMskReduceH>1"},
      {FORMAT_YUV422PLANAR, 2, 1, FORMAT_YUV, "lMskReduceW>1 && lMskReduceH>1"},
      {FORMAT_YUV420PLANAR, 2, 2, FORMAT_YUYV, "FORMAT_YUV"},
      {FORMAT_BGR, 2, 2, FORMAT_YUYV, "FORMAT_YUV"},
  };
  for (const Case& c : cases) {
    QvslImage src{}, out{};
    ASSERT_EQ(qenvslr_ImgCreate(nullptr, &src, c.src, 12, 6), 0);
    ASSERT_EQ(qenvslr_ImgCreate(nullptr, &out, c.result, 2, 2), 0);
    QvslImage planes = src;
    ASSERT_EQ(qenvslr_ImgSetPlanes(&planes), 0);
    EXPECT_DEATH(qenvslr_ReduceImage(&planes, &out, c.rw, c.rh), c.text) << std::hex << c.src;
    qenvslr_ImgFree(nullptr, &src);
    qenvslr_ImgFree(nullptr, &out);
  }
  QvslImage src{}, out{};
  ASSERT_EQ(qenvslr_ImgCreate(nullptr, &src, FORMAT_BGR, 5, 5), 0);
  ASSERT_EQ(qenvslr_ImgCreate(nullptr, &out, FORMAT_YUV, 3, 2), 0);
  EXPECT_DEATH(qenvslr_ReduceImage(&src, &out, 2, 2), "pImgRlt->dwWidth\\*lMskReduceW");
  out.dwWidth = 2, out.dwHeight = 3;  // too tall
  EXPECT_DEATH(qenvslr_ReduceImage(&src, &out, 2, 2), "pImgRlt->dwWidth\\*lMskReduceW");
  qenvslr_ImgFree(nullptr, &src);
  qenvslr_ImgFree(nullptr, &out);
  // The packed-to-packed path states its own size rules.
  ASSERT_EQ(qenvslr_ImgCreate(nullptr, &src, FORMAT_YUYV, 8, 4), 0);
  ASSERT_EQ(qenvslr_ImgCreate(nullptr, &out, FORMAT_YUYV, 6, 2), 0);
  EXPECT_DEATH(qenvslr_ReduceImage(&src, &out, 2, 2), "dwWidth\\*lMskReduceW<=");
  out.dwWidth = 4, out.dwHeight = 3;
  EXPECT_DEATH(qenvslr_ReduceImage(&src, &out, 2, 2), "dwHeight\\*lMskReduceH<=");
  // The luma planes need a destination of at least one pixel each way.
  uint8_t luma[4];
  EXPECT_DEATH(qenvslr_ReduceImg2YCh(&src, luma, 4, 0, 1), "lReduceW>0");
  EXPECT_DEATH(qenvslr_ReduceImg2YCh(&src, luma, 4, 1, 0), "lReduceH>0");
  qenvslr_ImgFree(nullptr, &src);
  qenvslr_ImgFree(nullptr, &out);
}

TEST(MeanFilter, EdgesReplicateAndRowsBelowTheFirstNeverRoundUp) {
  cv::Mat plane(6, 7, CV_8U, cv::Scalar(200));
  ASSERT_EQ(qenvslr_MeanFilter_8u(nullptr, plane.data, 7, 7, 6, plane.data, 1), 0);
  EXPECT_EQ(plane.at<uint8_t>(0, 3), 200);
  EXPECT_EQ(plane.at<uint8_t>(3, 3), 199);
  cv::Mat random(40, 50, CV_8U), ours, want;
  cv::RNG(2).fill(random, cv::RNG::UNIFORM, 0, 256);
  ours = random.clone();
  ASSERT_EQ(qenvslr_MeanFilter_8u(nullptr, random.data, 50, 50, 40, ours.data, 4), 0);
  cv::blur(random, want, {9, 9}, {-1, -1}, cv::BORDER_REPLICATE);
  cv::Mat diff;
  cv::absdiff(ours, want, diff);
  double worst;
  cv::minMaxLoc(diff, nullptr, &worst);
  EXPECT_LE(worst, 1);
  EXPECT_EQ(
      qenvslr_GuidFilter_1C(nullptr, random.data, random.data, ours.data, 50, 50, 40, 2, 0.0f),
      kQvslBadParam);
  EXPECT_EQ(
      qenvslr_GuidFilter_1C(nullptr, random.data, random.data, ours.data, 50, 50, 40, 2, 10.0f), 0);
  cv::absdiff(ours, random, diff);
  EXPECT_LT(cv::mean(diff)[0], 12);  // a guide equal to the input keeps its edges
}

TEST(PlaneArithmetic, ThresholdsSaturationAndConstantFactors) {
  const uint8_t in[8] = {0, 99, 100, 101, 200, 255, 3, 253};
  uint8_t out[8];
  struct Case {
    int mode;
    uint8_t at100, at101;
  };
  for (const Case c : {Case{1, 255, 0}, Case{2, 0, 101}, Case{3, 100, 0}, Case{4, 100, 255},
                       Case{5, 255, 101}, Case{0, 0, 255}}) {
    qenvslr_ImgThreshold(in, 8, out, 8, 8, 1, 100, c.mode);
    EXPECT_EQ(out[2], c.at100) << c.mode;
    EXPECT_EQ(out[3], c.at101) << c.mode;
  }
  alignas(4) uint8_t a[4] = {0, 255, 10, 250}, b[4] = {255, 0, 236, 10}, r[4];  // 236 is -20
  ASSERT_EQ(qenvslr_ImgSubtract(a, 4, FORMAT_U8, b, 4, FORMAT_U8, r, 4, FORMAT_I8, 2, 1), 0);
  EXPECT_EQ(int8_t(r[0]), -128);
  EXPECT_EQ(int8_t(r[1]), 127);
  ASSERT_EQ(qenvslr_ImgAdd(a + 0, 4, FORMAT_U8, b, 4, FORMAT_I8, r, 4, FORMAT_U8, 4, 1), 0);
  EXPECT_EQ(r[2], 0);
  EXPECT_EQ(r[3], 255);
  EXPECT_EQ(qenvslr_ImgAdd(a, 4, FORMAT_U8, b, 4, FORMAT_I8, r, 4, FORMAT_I8, 4, 1),
            kQvslPlaneCodes);

  const uint8_t s[2] = {uint8_t(int8_t(-3)), 3};
  uint8_t d[2] = {9, 9};
  ASSERT_EQ(qenvslr_ImgMultiConst(s, 2, FORMAT_I8, d, 2, FORMAT_I8, 2, 1, 128), 0);
  EXPECT_EQ(int8_t(d[0]), -1);
  EXPECT_EQ(d[1], 2);
  ASSERT_EQ(qenvslr_ImgMultiConst(s, 2, FORMAT_I8, d, 2, FORMAT_I8, 2, 1, 256), 0);
  EXPECT_EQ(d[1], 3);  // a factor of one still writes the destination
  const uint8_t bright[2] = {255, 2};
  ASSERT_EQ(qenvslr_ImgMultiConst(bright, 2, FORMAT_U8, d, 2, FORMAT_U8, 2, 1, 1 << 24), 0);
  EXPECT_EQ(d[0], 255);  // a large factor saturates, without overflowing on the way
  EXPECT_EQ(d[1], 255);
}

TEST(PlaneArithmetic, ScaleWithOffsetAndRoundedFactorsAtWorkedValues) {
  struct Case {
    uint32_t fmt;
    int64_t offset, scale;
    std::array<int, 5> in, out;
  };
  // ((s + offset) x scale) >> 8, shifted as a signed number and then saturated.
  const Case cases[] = {
      {FORMAT_U8, 3, 200, {0, 10, 100, 200, 255}, {2, 10, 80, 158, 201}},
      {FORMAT_U8, -20, 300, {0, 10, 100, 200, 255}, {0, 0, 93, 210, 255}},
      {FORMAT_I8, 5, 300, {-128, -100, -1, 0, 100}, {-128, -112, 4, 5, 123}},
  };
  for (const Case& c : cases) {
    std::array<uint8_t, 5> s, d;
    std::transform(c.in.begin(), c.in.end(), s.begin(), [](int v) { return uint8_t(v); });
    ASSERT_EQ(
        qenvslr_ImgScaleOffset(s.data(), 5, c.fmt, d.data(), 5, c.fmt, 5, 1, c.offset, c.scale), 0);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(c.fmt == FORMAT_I8 ? int(int8_t(d[i])) : int(d[i]), c.out[i])
          << c.offset << " " << c.scale << " at " << c.in[i];
    }
  }
  // The identity copies any code; a mixed pair writes nothing.
  const uint8_t gray[4] = {1, 2, 3, 4};
  uint8_t out[4] = {};
  ASSERT_EQ(qenvslr_ImgScaleOffset(gray, 4, FORMAT_GRAY, out, 4, FORMAT_GRAY, 4, 1, 0, 256), 0);
  EXPECT_EQ(out[3], 4);
  ASSERT_EQ(qenvslr_ImgScaleOffset(gray, 4, FORMAT_U8, out, 4, FORMAT_I8, 4, 1, 3, 200), 0);
  EXPECT_EQ(out[0], 1);

  // Unsigned planes round too: 3 x 0.5 is 2; 200 x 255/256 is 199, only 256 itself copies.
  const uint8_t u[2] = {3, 200};
  uint8_t r[2];
  ASSERT_EQ(qenvslr_ImgMultiConst(u, 2, FORMAT_U8, r, 2, FORMAT_U8, 2, 1, 128), 0);
  EXPECT_EQ(r[0], 2);
  ASSERT_EQ(qenvslr_ImgMultiConst(u, 2, FORMAT_U8, r, 2, FORMAT_U8, 2, 1, 255), 0);
  EXPECT_EQ(r[1], 199);
  EXPECT_EQ(qenvslr_ImgMultiConst(gray, 4, FORMAT_GRAY, out, 4, FORMAT_GRAY, 4, 1, 128),
            kQvslPlaneCodes);
  alignas(4) uint8_t a[4] = {}, b[4] = {};
  EXPECT_EQ(qenvslr_ImgSubtract(a, 4, FORMAT_U8, b, 4, FORMAT_I8, a, 4, FORMAT_I8, 4, 1),
            kQvslPlaneCodes);
}

// Every operation over three rows of planes whose row lengths differ, against its formula, with
// the bytes after each row's width left alone.
TEST(PlaneArithmetic, RowsOfTheirOwnLengths) {
  constexpr int w = 20, h = 3, la = 24, lb = 28, lr = 32;
  std::mt19937 random(21);
  alignas(4) uint8_t a[la * h], b[lb * h], r[lr * h];
  for (uint8_t& v : a) v = uint8_t(random());
  for (uint8_t& v : b) v = uint8_t(random());
  // Where the rounding of the constant factors sits on its boundary: 227 x 181 + 128 and
  // 7 x 201 + 128 end in 255.
  a[la + 3] = 227, a[2 * la + 5] = 7;
  const auto s8 = [](uint8_t v) { return int(int8_t(v)); };
  struct Op {
    const char* name;
    std::function<void()> run;
    std::function<int(int, int)> want;  // of a's and b's bytes, as the result byte
  };
  const Op ops[] = {
      {"add", [&] { qenvslr_ImgAdd(a, la, FORMAT_U8, b, lb, FORMAT_I8, r, lr, FORMAT_U8, w, h); },
       [&](int x, int y) { return std::clamp(x + s8(uint8_t(y)), 0, 255); }},
      {"subtract",
       [&] { qenvslr_ImgSubtract(a, la, FORMAT_U8, b, lb, FORMAT_U8, r, lr, FORMAT_I8, w, h); },
       [&](int x, int y) { return uint8_t(std::clamp(x - y, -128, 127)); }},
      {"threshold", [&] { qenvslr_ImgThreshold(a, la, r, lr, w, h, 100, 2); },
       [&](int x, int) { return x > 100 ? x : 0; }},
      {"unsigned factor",
       [&] { qenvslr_ImgMultiConst(a, la, FORMAT_U8, r, lr, FORMAT_U8, w, h, 181); },
       [&](int x, int) { return std::clamp((x * 181 + 128) >> 8, 0, 255); }},
      {"factor just above one",
       [&] { qenvslr_ImgMultiConst(a, la, FORMAT_U8, r, lr, FORMAT_U8, w, h, 257); },
       [&](int x, int) { return std::clamp((x * 257 + 128) >> 8, 0, 255); }},
      {"signed factor",
       [&] { qenvslr_ImgMultiConst(a, la, FORMAT_I8, r, lr, FORMAT_I8, w, h, 201); },
       [&](int x, int) {
         return uint8_t(std::clamp((s8(uint8_t(x)) * 201 + 128) >> 8, -128, 127));
       }},
      {"scale with offset",
       [&] { qenvslr_ImgScaleOffset(a, la, FORMAT_U8, r, lr, FORMAT_U8, w, h, -20, 300); },
       [&](int x, int) { return std::clamp(((x - 20) * 300) >> 8, 0, 255); }},
  };
  for (const Op& op : ops) {
    std::fill(std::begin(r), std::end(r), uint8_t{0xA5});
    op.run();
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < lr; ++x) {
        const int want = x < w ? op.want(a[y * la + x], b[y * lb + x]) : 0xA5;
        ASSERT_EQ(r[y * lr + x], want) << op.name << " at " << x << "," << y;
      }
    }
  }
}

TEST(PlaneArithmeticDeathTest, WordKernelsNeedWholeWordRowsInStep) {
  alignas(4) uint8_t a[16] = {}, b[16] = {}, r[16] = {};
  EXPECT_DEATH(qenvslr_ImgAdd(a, 8, FORMAT_U8, b, 4, FORMAT_I8, r, 8, FORMAT_U8, 8, 1),
               "dwImgLine2 >= dwWidth");
  EXPECT_DEATH(qenvslr_ImgAdd_U8_I8_U8_ARM(a, 6, b, 8, r, 8, 4, 1), "dwImgLine1 % 4 ==0");
  EXPECT_DEATH(qenvslr_ImgSubtract_U8_U8_I8_ARM(a + 2, 8, b, 8, r + 2, 8, 4, 1), "pImg2Cur % 4");
  // All three rows two bytes past a boundary: a lead-in of two, a word, a tail of one.
  for (int i = 0; i < 16; ++i) a[i] = uint8_t(20 * i), b[i] = uint8_t(250 - 10 * i);
  qenvslr_ImgSubtract_U8_U8_I8_ARM(a + 2, 8, b + 2, 8, r + 2, 8, 7, 1);
  for (int i = 2; i < 9; ++i) EXPECT_EQ(int8_t(r[i]), std::clamp(30 * i - 250, -128, 127)) << i;
}

}  // namespace
}  // namespace zephyl
