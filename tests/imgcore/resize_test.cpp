#include "imgcore/resize.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "guarded_image.h"
#include "support/platform_spy.h"

namespace zephyl::test {
namespace {

// Against a destination of 64 x 20, these widths choose every window and the gather kernels.
constexpr int kSourceWidths[] = {22, 64, 100, 170, 250, 420};
const cv::Size kTarget(64, 20);

// Planes of exactly their size, so that a window that passes a row's end is caught by ASan.
// (OpenCV's own blocks have slack at their ends.)
struct TwoPlanes {
  TwoPlanes(uint32_t format, cv::Size size, int depth) {
    const double top = depth == CV_8U ? 256 : 65536;
    luma = exactly(randomImage(size, depth, 0, top, 1), lumaBytes);
    chroma = exactly(randomImage(size / 2, CV_MAKETYPE(depth, 2), 0, top, 2), chromaBytes);
    image = {format, size.width, size.height, {luma.data, chroma.data}, {size.width, size.width}};
  }
  // A copy of `pixels` in a block of exactly their size.
  static cv::Mat exactly(const cv::Mat& pixels, std::vector<uint8_t>& block) {
    block.resize(pixels.total() * pixels.elemSize());
    cv::Mat copy(pixels.size(), pixels.type(), block.data());
    pixels.copyTo(copy);
    return copy;
  }
  std::vector<uint8_t> lumaBytes, chromaBytes;
  cv::Mat luma, chroma;
  OvraImage image;
};

struct MapEntry {
  int lo, hi, weight;
};

// The centred map in single precision: lo and hi around the source position of a destination
// index's centre, both cut off toward zero, and the weight of hi in 256ths, also cut off.
MapEntry centredMap(int i, int from, int to) {
  const float scale = static_cast<float>(from) / static_cast<float>(to);
  const float f = scale * (static_cast<float>(i) + 0.5f), g = f - 0.5f;
  const int lo = static_cast<int>(std::max(g, 0.0f));
  const int hi = static_cast<int>(std::min(f + 0.5f, static_cast<float>(from - 1)));
  const float fraction = g - static_cast<float>(lo);
  return {lo, hi, fraction >= 0 ? static_cast<int>(256 * fraction) : 0};
}

// Rows blended from columns blended in 256ths, the sum shifted down by 16 bits.
cv::Mat bilinearExactly(const cv::Mat& src, cv::Size size) {
  cv::Mat result(size, src.type());
  const auto at = [&](int y, int x) -> int64_t {
    return src.depth() == CV_8U ? src.at<uint8_t>(y, x) : src.at<uint16_t>(y, x);
  };
  for (int y = 0; y < size.height; ++y) {
    const MapEntry row = centredMap(y, src.rows, size.height);
    for (int x = 0; x < size.width; ++x) {
      const MapEntry col = centredMap(x, src.cols, size.width);
      const auto across = [&](int sy) {
        return at(sy, col.lo) * (256 - col.weight) + at(sy, col.hi) * col.weight;
      };
      const int64_t value =
          (across(row.lo) * (256 - row.weight) + across(row.hi) * row.weight) >> 16;
      if (src.depth() == CV_8U) {
        result.at<uint8_t>(y, x) = static_cast<uint8_t>(value);
      } else {
        result.at<uint16_t>(y, x) = static_cast<uint16_t>(value);
      }
    }
  }
  return result;
}

cv::Mat resized(const cv::Mat& image, int interpolation, cv::Size target = kTarget) {
  cv::Mat result;
  image.convertTo(result, CV_32F);
  cv::resize(result, result, target, 0, 0, interpolation);
  return result;
}

// Also a width that ends in a part group of pixels and of chroma pairs, from a height that skips
// source rows.
TEST(ResizeImage, FollowsOpenCvInEveryFormatAndInBands) {
  const std::pair<uint32_t, int> formats[] = {
      {OVRA_PAF_GRAY, CV_8U}, {OVRA_PAF_YUV420_VUVU, CV_8U}, {OVRA_PAF_YUV420_LP16, CV_16U}};
  // The last target has an odd height, with a last row of luma alone, and enlarges a source of
  // odd height so much that its last even row maps to the source's last row, which has no chroma
  // row of its own: the chroma is held to the source's last one.
  const std::pair<cv::Size, int> targets[] = {{kTarget, 14}, {{46, 10}, 37}, {{46, 27}, 5}};
  for (const auto& [format, depth] : formats) {
    for (const auto& [target, height] : targets) {
      for (const int width : kSourceWidths) {
        SCOPED_TRACE(testing::Message() << format << " from " << width << " x " << height);
        const TwoPlanes src(format, {width, height}, depth);
        TwoPlanes dst(format, target, depth);
        // Both planes go by the pitch of plane 0; that of plane 1 is never read.
        OvraImage from = src.image;
        from.pi32Pitch[1] = 3;
        dst.image.pi32Pitch[1] = 5;
        const PlatformSpy spy;
        ASSERT_EQ(ResizeImage(nullptr, 0, &from, &dst.image, kResizeBilinear, 0, 6), 0);
        ASSERT_EQ(ResizeImage(nullptr, 0, &from, &dst.image, kResizeBilinear, 6, target.height), 0);
        EXPECT_EQ(spy.liveBlocks(), 0);
        // A 256th of the range for each of the two weights, and the truncation.
        EXPECT_LE(maxDifference(dst.luma, resized(src.luma, cv::INTER_LINEAR, target)),
                  depth == CV_8U ? 3 : 513);
        EXPECT_EQ(maxDifference(dst.luma, bilinearExactly(src.luma, target)), 0);
        if (format == OVRA_PAF_GRAY) continue;

        cv::Mat chroma(dst.chroma.size(), dst.chroma.type());
        const auto under = [](int i, int from, int to) {
          return std::min(std::max(static_cast<int>((2 * i + 0.5) * from / to - 0.5), 0) / 2,
                          from / 2 - 1);
        };
        for (int y = 0; y < chroma.rows; ++y) {
          for (int x = 0; x < chroma.cols; ++x) {
            src.chroma({under(x, width, target.width), under(y, height, target.height), 1, 1})
                .copyTo(chroma({x, y, 1, 1}));
          }
        }
        EXPECT_EQ(maxDifference(dst.chroma, chroma), 0);
      }
    }

    const TwoPlanes src(format, kTarget / 2, depth);
    TwoPlanes dst(format, kTarget, depth);
    ASSERT_EQ(ResizeImage(nullptr, 0, &src.image, &dst.image, kResizeNearest, 0, 20), 0);
    EXPECT_EQ(maxDifference(dst.luma, resized(src.luma, cv::INTER_NEAREST)), 0);

    // Halving puts every position half way, where nearest takes hi; the other ratio mixes both.
    for (const cv::Size from : {cv::Size(128, 40), cv::Size(100, 27)}) {
      const TwoPlanes big(format, from, depth);
      ASSERT_EQ(ResizeImage(nullptr, 0, &big.image, &dst.image, kResizeNearest, 0, 20), 0);
      cv::Mat expected(kTarget, big.luma.type());
      for (int y = 0; y < kTarget.height; ++y) {
        const MapEntry row = centredMap(y, from.height, kTarget.height);
        for (int x = 0; x < kTarget.width; ++x) {
          const MapEntry col = centredMap(x, from.width, kTarget.width);
          big.luma({col.weight < 128 ? col.lo : col.hi, row.weight < 128 ? row.lo : row.hi, 1, 1})
              .copyTo(expected({x, y, 1, 1}));
        }
      }
      EXPECT_EQ(maxDifference(dst.luma, expected), 0) << from;
    }
  }
}

TEST(ResizeImage, RefusesBadRangesFormatsAndScratch) {
  TwoPlanes yuv(OVRA_PAF_YUV420_VUVU, kTarget, CV_8U), other(OVRA_PAF_YUV420_LP, kTarget, CV_8U);
  std::vector<uint8_t> scratch(18 * 64);
  EXPECT_EQ(ResizeImage(nullptr, 0, &yuv.image, nullptr, 0, 0, 20), -1);
  EXPECT_EQ(ResizeImage(nullptr, 0, &yuv.image, &yuv.image, 0, 0, 21), -2);
  EXPECT_EQ(ResizeImage(nullptr, 0, &other.image, &other.image, 0, 0, 20), -2);
  EXPECT_EQ(ResizeBilinear_YUV420LP(scratch.data(), 18 * 64 - 1, &yuv.image, &other.image), -2);
  EXPECT_EQ(ResizeBilinear_YUV420LP(scratch.data(), 18 * 64, &yuv.image, &other.image), 0);

  // Sides of 2 are refused but for the source's width; an empty band writes nothing; every mode
  // but 2 is bilinear; each kernel wants its own scratch.
  const TwoPlanes gray(OVRA_PAF_GRAY, {30, 9}, CV_8U);
  struct Case {
    cv::Size from, to;
    int mode, first, end, scratchPerColumn;
    Status result;
  };
  const Case cases[] = {{{30, 9}, {2, 8}, 0, 0, 8, 12, -2},  {{30, 9}, {8, 2}, 0, 0, 2, 12, -2},
                        {{30, 2}, {8, 8}, 0, 0, 8, 12, -2},  {{2, 9}, {8, 8}, 0, 0, 8, 12, 0},
                        {{30, 9}, {8, 8}, 0, 4, 4, 12, 0},   {{30, 9}, {8, 8}, 0, 5, 4, 12, 0},
                        {{30, 9}, {8, 8}, 0, -1, 4, 12, -2}, {{30, 9}, {8, 8}, 0, 0, 9, 12, -2},
                        {{30, 9}, {8, 8}, 0, 9, 9, 12, -2},  {{30, 9}, {8, 8}, 0, 8, 8, 12, 0},
                        {{30, 9}, {8, 8}, 0, 0, 8, 11, -2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.from << " to " << c.to << " rows " << c.first << " to " << c.end);
    TwoPlanes src(OVRA_PAF_GRAY, c.from, CV_8U), dst(OVRA_PAF_GRAY, c.to, CV_8U);
    const cv::Mat before = dst.luma.clone();
    std::vector<uint8_t> block(size_t(c.scratchPerColumn) * c.to.width);
    ASSERT_EQ(ResizeImage(block.data(), std::ssize(block), &src.image, &dst.image, c.mode, c.first,
                          c.end),
              c.result);
    if (c.result != 0 || c.first >= c.end) {
      EXPECT_EQ(maxDifference(dst.luma, before), 0);
    }
  }
  TwoPlanes bilinear(OVRA_PAF_GRAY, kTarget, CV_8U), again(OVRA_PAF_GRAY, kTarget, CV_8U);
  const TwoPlanes wide(OVRA_PAF_GRAY, {100, 27}, CV_8U);
  ASSERT_EQ(ResizeImage(nullptr, 0, &wide.image, &bilinear.image, 0, 0, 20), 0);
  for (const int mode : {1, 3, -1}) {
    ASSERT_EQ(ResizeImage(nullptr, 0, &wide.image, &again.image, mode, 0, 20), 0);
    EXPECT_EQ(maxDifference(bilinear.luma, again.luma), 0) << mode;
  }
  EXPECT_EQ(ResizeImage(nullptr, 0, &wide.image, &yuv.image, 0, 0, 20), -2);
  EXPECT_EQ(
      ResizeNearestRows_Gray(scratch.data(), 10 * 64 - 1, &wide.image, &bilinear.image, 0, 20), -2);
  EXPECT_EQ(ResizeNearestRows_Gray(scratch.data(), 10 * 64, &wide.image, &bilinear.image, 0, 20),
            0);
  EXPECT_EQ(ResizeBilinearRows_Gray(nullptr, 10 * 64, &wide.image, &bilinear.image, 0, 20), -1);
  TwoPlanes deep(OVRA_PAF_YUV420_LP16, kTarget, CV_16U),
      deepDst(OVRA_PAF_YUV420_LP16, kTarget, CV_16U);
  std::vector<uint8_t> big(18 * 64);
  for (const auto& [kernel, need] : {std::pair{&ResizeNearestRows_YUV420VUVU, 12},
                                     {&ResizeNearestRows_YUV420LP16, 12},
                                     {&ResizeBilinearRows_YUV420LP16, 16},
                                     {&ResizeBilinearRows_YUV420VUVU, 18}}) {
    const bool sixteen =
        kernel == &ResizeNearestRows_YUV420LP16 || kernel == &ResizeBilinearRows_YUV420LP16;
    const OvraImage& from = sixteen ? deep.image : yuv.image;
    OvraImage to = sixteen ? deepDst.image : other.image;
    to.u32PixelArrayFormat = from.u32PixelArrayFormat;
    EXPECT_EQ(kernel(big.data(), need * 64 - 1, &from, &to, 0, 20), -2) << need;
    EXPECT_EQ(kernel(big.data(), need * 64, &from, &to, 0, 20), 0) << need;
    to.i32Width = 63;  // only the windowed kernel needs whole pairs
    EXPECT_EQ(kernel(big.data(), need * 64, &from, &to, 0, 20),
              kernel == &ResizeBilinearRows_YUV420VUVU ? -2 : 0)
        << need;
    to.i32Width = 64;
    to.ppu8Plane[1] = nullptr;
    EXPECT_EQ(kernel(big.data(), need * 64, &from, &to, 0, 20), -1) << need;
  }
  std::vector<uint16_t> gray16(11 * 64);
  EXPECT_EQ(ResizeBilinear_Gray(gray16.data(), 10 * 64 - 1, wide.luma.data, 100, 27, 100,
                                bilinear.luma.data, 64, 20, 64),
            -2);
  EXPECT_EQ(ResizeBilinear_Gray(gray16.data(), 10 * 64, wide.luma.data, 100, 27, 100,
                                bilinear.luma.data, 64, 20, 64),
            0);
  EXPECT_EQ(maxDifference(bilinear.luma, bilinearExactly(wide.luma, kTarget)), 0);
  EXPECT_EQ(ResizeBilinear_Gray(gray16.data(), 10 * 64, nullptr, 100, 27, 100, bilinear.luma.data,
                                64, 20, 64),
            -1);
  EXPECT_EQ(ResizeBilinear_BGR(gray16.data(), 22 * 8 - 1, wide.luma.data, 33, 27, 100,
                               bilinear.luma.data, 8, 20, 64),
            -2);
  EXPECT_EQ(ResizeBilinear_BGR(nullptr, 22 * 8, wide.luma.data, 33, 27, 100, bilinear.luma.data, 8,
                               20, 64),
            -1);
}

TEST(ResizeBilinearBgr, PinsTheFirstPixelAndStopsShortOfTheLast) {
  std::vector<uint16_t> scratch(11 * kTarget.width);
  for (const int width : kSourceWidths) {
    std::vector<uint8_t> block;
    const cv::Mat src = TwoPlanes::exactly(randomImage({width, 33}, CV_8UC3, 0, 256), block);
    cv::Mat dst(kTarget, CV_8UC3), expected(kTarget, CV_32FC3);
    ASSERT_EQ(ResizeBilinear_BGR(scratch.data(), 22 * 64, src.data, width, 33, 3 * width, dst.data,
                                 64, 20, 3 * 64),
              0);
    expected.forEach<cv::Vec3f>([&](cv::Vec3f& pixel, const int* at) {
      cv::Mat patch;
      cv::getRectSubPix(src, {1, 1}, cv::Point2d(at[1] * (width - 1.01) / 63, at[0] * 31.99 / 19),
                        patch, CV_32F);
      pixel = patch.at<cv::Vec3f>(0);
    });
    EXPECT_LE(maxDifference(dst, expected), 3) << width;

    // Exactly the fixed-point rule: positions step by (n - 1.01) / (m - 1) in single precision,
    // weights of 1/256 cut off, rows mixed first and the 16 fraction bits cut off at the end.
    const auto taps = [](int from, int to) {
      const float step = (static_cast<float>(from - 1) - 0.01f) / static_cast<float>(to - 1);
      std::vector<std::pair<int, int>> result;
      for (int i = 0; i < to; ++i) {
        const float position = step * static_cast<float>(i);
        const int lo = static_cast<int>(position);
        result.emplace_back(lo, static_cast<int>(256 * (position - static_cast<float>(lo))));
      }
      return result;
    };
    const auto columns = taps(width, kTarget.width), rows = taps(33, kTarget.height);
    cv::Mat exact(kTarget, CV_8UC3);
    for (int y = 0; y < kTarget.height; ++y) {
      const int top = rows[size_t(y)].first, wy = rows[size_t(y)].second;
      for (int x = 0; x < kTarget.width; ++x) {
        const int left = columns[size_t(x)].first, wx = columns[size_t(x)].second;
        for (int c = 0; c < 3; ++c) {
          const auto mix = [&](int row) {
            return src.at<cv::Vec3b>(row, left)[c] * (256 - wx) +
                   src.at<cv::Vec3b>(row, left + 1)[c] * wx;
          };
          exact.at<cv::Vec3b>(y, x)[c] =
              static_cast<uint8_t>((mix(top) * (256 - wy) + mix(top + 1) * wy) >> 16);
        }
      }
    }
    EXPECT_EQ(maxDifference(dst, exact), 0) << width;
  }
}

TEST(ResizeArea, AveragesBoxesThatStartAtRowAndColumnOne) {
  const auto boxMeans = [](const cv::Mat& plane, int first, cv::Size size) {
    cv::Mat means;
    plane(cv::Rect({first, first}, size * 3)).convertTo(means, CV_32F);
    cv::resize(means, means, size, 0, 0, cv::INTER_AREA);
    return cv::Mat(means - cv::Scalar::all(0.5));  // the middle of what truncation can give
  };
  const cv::Size inner(19, 9);  // the last box of each axis is cut short
  GuardedImage bgr(OVRA_PAF_BGR, 60, 30, 1), smallBgr(OVRA_PAF_BGR, 20, 10, 2);
  ASSERT_EQ(ResizeArea_BGR(&bgr.image, &smallBgr.image), 0);
  EXPECT_LE(maxDifference(smallBgr.view(0, inner, 3), boxMeans(bgr.view(0, {60, 30}, 3), 1, inner)),
            0.501);
  EXPECT_EQ(ResizeArea_BGR(&smallBgr.image, &bgr.image), -2);

  TwoPlanes yuv(OVRA_PAF_YUV420_VUVU, {60, 30}, CV_8U),
      small(OVRA_PAF_YUV420_VUVU, {20, 10}, CV_8U);
  ASSERT_EQ(ResizeArea_YUV420(&yuv.image, &small.image), 0);
  EXPECT_LE(maxDifference(small.luma({{}, inner}), boxMeans(yuv.luma, 1, inner)), 0.501);
  EXPECT_LE(maxDifference(small.chroma, boxMeans(yuv.chroma, 0, {10, 5})), 0.501);
  EXPECT_EQ(ResizeArea_YUV420(&yuv.image, &yuv.image), -2);
}

// Box i of an axis covers [edge(i), edge(i + 1)): one past the truncated product, the end held to
// n.
std::vector<int> boxEdges(int from, int to) {
  const double ratio = static_cast<double>(from) / to;
  std::vector<int> edges(size_t(to) + 1);
  for (int i = 0; i <= to; ++i) edges[size_t(i)] = static_cast<int>(i * ratio) + 1;
  edges.back() = std::min(edges.back(), from);
  return edges;
}

// The quotient cut off, or the sum times the reciprocal rounded to single precision.
int boxMean(int64_t sum, int64_t count, bool byReciprocal) {
  if (count == 0) return 0;
  if (!byReciprocal) return static_cast<int>(sum / count);
  const auto reciprocal = static_cast<float>(1.0 / static_cast<double>(count));
  return std::min(static_cast<int>(static_cast<float>(sum) * reciprocal), 255);
}

// Channel c of the box [left, right) x [top, bottom) of `plane`, whose pixels have `channels`
// bytes.
int64_t boxSum(const cv::Mat& plane, int channels, int c, int left, int right, int top,
               int bottom) {
  int64_t sum = 0;
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) sum += plane.ptr<uint8_t>(y)[x * channels + c];
  }
  return sum;
}

TEST(ResizeArea, FollowsTheBoxTableAndBothRulesOfTheMean) {
  // Ratios for the 8 and 16 windows and past them, widths with and without a part block of eight,
  // and 5 x 11 boxes of 55 samples, for which the reciprocal can come out 1 below the quotient.
  struct Case {
    cv::Size from, to;
    int flat;  // a uniform value, or -1 for random bytes
  };
  // At ratios of exactly 16 (whose last box is 15 x 11) and of 11 (11 x 11 boxes), every column
  // of a block of eight still takes the reciprocal.
  const Case cases[] = {{{100, 44}, {20, 4}, 1},   {{100, 44}, {20, 4}, -1},
                        {{128, 22}, {8, 2}, 1},    {{88, 22}, {8, 2}, 1},
                        {{64, 30}, {44, 12}, -1},  {{300, 20}, {20, 6}, -1},
                        {{400, 36}, {22, 10}, -1}, {{38, 40}, {36, 38}, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " to " << c.to);
    TwoPlanes src(OVRA_PAF_YUV420_VUVU, c.from, CV_8U), dst(OVRA_PAF_YUV420_VUVU, c.to, CV_8U);
    if (c.flat >= 0) {
      src.luma = cv::Scalar::all(c.flat);
      src.chroma = cv::Scalar::all(c.flat);
    }
    ASSERT_EQ(ResizeArea_YUV420(&src.image, &dst.image), 0);
    const std::vector<int> columns = boxEdges(c.from.width, c.to.width);
    const std::vector<int> rows = boxEdges(c.from.height, c.to.height);
    const bool window = 16 * c.to.width >= c.from.width;
    const int reciprocalColumns = window ? c.to.width / 8 * 8 : 0;
    int differs = 0;
    for (int y = 0; y < c.to.height; ++y) {
      for (int x = 0; x < c.to.width; ++x) {
        const int64_t sum = boxSum(src.luma, 1, 0, columns[size_t(x)], columns[size_t(x) + 1],
                                   rows[size_t(y)], rows[size_t(y) + 1]);
        const int64_t count = int64_t{columns[size_t(x) + 1] - columns[size_t(x)]} *
                              (rows[size_t(y) + 1] - rows[size_t(y)]);
        const int expected = boxMean(sum, count, x < reciprocalColumns);
        differs += expected != boxMean(sum, count, false);
        ASSERT_EQ(dst.luma.at<uint8_t>(y, x), expected) << x << ", " << y;
      }
      if (y % 2) continue;
      const auto edge = [](const std::vector<int>& edges, int i) { return edges[size_t(i)] >> 1; };
      for (int j = 0; j < c.to.width / 2; ++j) {
        const int left = edge(columns, 2 * j), right = edge(columns, 2 * j + 2);
        const int top = edge(rows, y), bottom = edge(rows, y + 2);
        for (int b = 0; b < 2; ++b) {
          const int64_t sum = boxSum(src.chroma, 2, b, left, right, top, bottom);
          const int expected =
              boxMean(sum, int64_t{right - left} * (bottom - top), 2 * j < reciprocalColumns);
          ASSERT_EQ(dst.chroma.at<cv::Vec2b>(y / 2, j)[b], expected) << j << ", " << y / 2;
        }
      }
    }
    if (c.flat == 1) {
      EXPECT_GT(differs, 0);  // the fixture shows the reciprocal rule
    }
  }

  // Both sides must shrink, and both images be two-plane with V first.
  const auto refusal = [](cv::Size from, uint32_t fromFormat, cv::Size to, uint32_t toFormat) {
    TwoPlanes src(fromFormat, from, CV_8U), dst(toFormat, to, CV_8U);
    const cv::Mat before = dst.luma.clone();
    const Status result = ResizeArea_YUV420(&src.image, &dst.image);
    EXPECT_EQ(maxDifference(dst.luma, before), 0);
    return result;
  };
  EXPECT_EQ(refusal({40, 20}, OVRA_PAF_YUV420_VUVU, {20, 20}, OVRA_PAF_YUV420_VUVU), -2);
  EXPECT_EQ(refusal({40, 20}, OVRA_PAF_YUV420_VUVU, {40, 10}, OVRA_PAF_YUV420_VUVU), -2);
  EXPECT_EQ(refusal({40, 20}, OVRA_PAF_YUV420_VUVU, {20, 10}, OVRA_PAF_YUV420_LP), -2);
  EXPECT_EQ(refusal({40, 20}, OVRA_PAF_YUV420_LP, {20, 10}, OVRA_PAF_YUV420_VUVU), -2);
  EXPECT_EQ(ResizeArea_YUV420(nullptr, nullptr), -1);

  // Equal widths: column x is column x + 1 alone and the last box is empty; so are rows when the
  // destination is taller. Narrow boxes and ratios past 16 take the quotient too.
  for (const auto& [from, to] : {std::pair<cv::Size, cv::Size>{{31, 20}, {31, 24}},
                                 {{60, 30}, {20, 10}},
                                 {{350, 12}, {17, 5}}}) {
    SCOPED_TRACE(testing::Message() << from << " to " << to);
    const GuardedImage src(OVRA_PAF_BGR, from.width, from.height, 7);
    GuardedImage dst(OVRA_PAF_BGR, to.width, to.height, 8);
    ASSERT_EQ(ResizeArea_BGR(&src.image, &dst.image), 0);
    const cv::Mat plane = src.view(0, from, 3);
    const std::vector<int> columns = boxEdges(from.width, to.width);
    const std::vector<int> rows = boxEdges(from.height, to.height);
    for (int y = 0; y < to.height; ++y) {
      for (int x = 0; x < to.width; ++x) {
        const int left = columns[size_t(x)], right = std::max(columns[size_t(x) + 1], left);
        const int top = rows[size_t(y)], bottom = std::max(rows[size_t(y) + 1], top);
        for (int c = 0; c < 3; ++c) {
          const int64_t count = int64_t{right - left} * (bottom - top);
          ASSERT_EQ(dst.view(0, to, 3).at<cv::Vec3b>(y, x)[c],
                    boxMean(boxSum(plane, 3, c, left, right, top, bottom), count, false))
              << x << ", " << y << " channel " << c;
        }
      }
    }
  }
}

}  // namespace
}  // namespace zephyl::test
