#include <gtest/gtest.h>

#include <algorithm>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "burstmerge/exposure_fusion.h"
#include "burstmerge/helvar.h"
#include "burstmerge/images.h"
#include "imgcore/ovra_image.h"
#include "raw/histogram_match.h"

namespace zephyl::test {
namespace {

constexpr int kW = 1024, kH = 768;  // the frames
constexpr int kSmallW = kW / 8, kSmallH = kH / 8;

OvraImage* yuv444(int luma, int u, int v) {
  OvraImage* image = allocateImage(kSmallW, kSmallH, 0x604).release();
  for (int y = 0; y < kSmallH; ++y) {
    std::fill_n(planeRow(*image, 0, y), kSmallW, luma);
    std::fill_n(planeRow(*image, 1, y), kSmallW, u);
    std::fill_n(planeRow(*image, 2, y), kSmallW, v);
  }
  return image;
}

struct Fusion {
  Fusion() {
    QHelvar_HELVAR_Init(nullptr, kHelvarNightMode, &handle, 4);
    handle->i32FrameNum = 2;
    handle->pLowRes[0] = yuv444(100, 128, 128);
    // The extra exposure is brighter on the left half.
    handle->pLowRes[1] = yuv444(100, 128, 128);
    for (int y = 0; y < kSmallH; ++y)
      std::fill_n(planeRow(*handle->pLowRes[1], 0, y), kSmallW / 2, 140);
    handle->pFusionImg[0] = yuv444(100, 128, 128);
    handle->pFusionImg[1] = yuv444(0, 0, 0);
    handle->pFusionImg[2] = mask.get();
    first = cv::Mat(kH * 3 / 2, kW, CV_8UC1, cv::Scalar(100));
    first.rowRange(kH, kH * 3 / 2).setTo(128);
    result = cv::Mat(kH * 3 / 2, kW, CV_8UC1, cv::Scalar(0));
    frames[0] = frameOf(first);
    frames[1] = frames[0];
  }
  ~Fusion() {
    handle->pFusionImg[2] = nullptr;
    QHelvar_HELVAR_Uninit(nullptr, nullptr, handle);
  }
  static OvraImage frameOf(cv::Mat& m) {
    return {OVRA_PAF_YUV420_VUVU, kW, kH, {m.data, m.data + kW * kH}, {kW, kW}};
  }
  Status run() {
    OvraImage out = frameOf(result);
    return HelvarExposureFusion(nullptr, handle, frames, 1, &out, nullptr, nullptr);
  }

  HelvarHandle* handle = nullptr;
  OwnedImage mask = allocateImage(kSmallW, kSmallH, OVRA_PAF_GRAY);
  cv::Mat first, result;
  OvraImage frames[2];
};

// The guided filter written out in double precision: window sums with the edge repeated, the
// coefficients of each window, their window means, and the result in the corrections' offset
// form (a signed value plus 128, held to a byte).
cv::Mat guidedFilterByRule(const cv::Mat& guide, const cv::Mat& input, int r, double eps,
                           int& clamped) {
  const int w = guide.cols, h = guide.rows, n = (2 * r + 1) * (2 * r + 1);
  const auto windowSum = [&](const auto& value, int x, int y) {
    int64_t sum = 0;
    for (int dy = -r; dy <= r; ++dy) {
      for (int dx = -r; dx <= r; ++dx) {
        sum += value(std::clamp(x + dx, 0, w - 1), std::clamp(y + dy, 0, h - 1));
      }
    }
    return sum;
  };
  const auto I = [&](int x, int y) { return int64_t{guide.at<uint8_t>(y, x)}; };
  const auto p = [&](int x, int y) { return int64_t{input.at<uint8_t>(y, x)}; };
  cv::Mat A(h, w, CV_32S), B(h, w, CV_32S);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int64_t sI = windowSum(I, x, y), sP = windowSum(p, x, y);
      const int64_t sIP = windowSum([&](int u, int v) { return I(u, v) * p(u, v); }, x, y);
      const int64_t sII = windowSum([&](int u, int v) { return I(u, v) * I(u, v); }, x, y);
      if (sP < 1 || sP >= 255 * n) {
        A.at<int>(y, x) = 0;
        B.at<int>(y, x) = static_cast<int>(16 * sP / n);
        continue;
      }
      const double mI = double(sI) / n, mP = double(sP) / n;
      // The offset comes from the slope before the slope is held to its range.
      const double a = (double(sIP) / n - mI * mP) / (eps + double(sII) / n - mI * mI);
      const double b = mP - mI * a;
      A.at<int>(y, x) = static_cast<int>(std::clamp(a, -32.0, 32.0) * 1024);
      B.at<int>(y, x) = static_cast<int>(std::clamp(b, -4096.0, 4096.0) * 16);
    }
  }
  cv::Mat out(h, w, CV_8UC1);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int64_t sA = windowSum([&](int u, int v) { return int64_t{A.at<int>(v, u)}; }, x, y);
      const int64_t sB = windowSum([&](int u, int v) { return int64_t{B.at<int>(v, u)}; }, x, y);
      const int64_t q = ((sA / n) * I(x, y) + (sB / n) * 64) >> 10;
      out.at<uint8_t>(y, x) = static_cast<uint8_t>(std::clamp<int64_t>(q - 128, -128, 127) + 128);
      clamped += q < 0 || q > 255;
    }
  }
  return out;
}

TEST(ExposureFusion, GuidedFilterFollowsItsRule) {
  // Busy guides and inputs, a flat guide, inputs that reach white or stay at 0 over whole windows,
  // radii up to 4 and a rectangle that leaves a margin untouched.
  cv::RNG random(9);
  struct Case {
    int w, h, r;
    double eps;
    int kind;
    bool rect;
  };
  const Case kCases[] = {{23, 17, 1, 16, 0, false},    {23, 17, 2, 0.001, 0, true},
                         {31, 9, 4, 100.5, 1, false},  {12, 14, 3, 16, 2, true},
                         {9, 30, 2, 4, 3, false},      {40, 6, 1, 1e4, 0, true},
                         {26, 13, 1, 0.001, 4, false}, {19, 11, 1, 0.001, 5, true}};
  int clamped = 0;
  for (const auto& [w, h, r, eps, kind, useRect] : kCases) {
    OwnedImage guide = allocateImage(w, h, OVRA_PAF_GRAY),
               input = allocateImage(w, h, OVRA_PAF_GRAY),
               output = allocateImage(w, h, OVRA_PAF_GRAY);
    cv::Mat g(h, w, CV_8UC1), in(h, w, CV_8UC1);
    random.fill(g, cv::RNG::UNIFORM, 0, 256);
    random.fill(in, cv::RNG::UNIFORM, 0, 256);
    if (kind == 1) {  // white on the left, black on the right, a ramp between
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
          in.at<uint8_t>(y, x) = x < 10 ? 255 : x > 20 ? 0 : 250 - 12 * (x - 10);
      }
    } else if (kind == 2) {
      g.setTo(90);
    } else if (kind == 4) {  // a guide of two levels under steps of the input: steep slopes
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          g.at<uint8_t>(y, x) = static_cast<uint8_t>(90 + (x + y) % 2);
          in.at<uint8_t>(y, x) = (x / 3 + y / 4) % 2 ? 250 : ((x + y) % 2) * 40;
        }
      }
    } else if (kind == 5) {  // windows that hold a single 1 among zeros
      in.setTo(0);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) g.at<uint8_t>(y, x) = static_cast<uint8_t>(90 + (x + y) % 2);
      }
      for (int y = 1; y < h; y += 4) {
        for (int x = 1; x < w; x += 5) in.at<uint8_t>(y, x) = 1;
      }
    } else if (kind == 3) {  // input follows the guide with an offset, so the slope is near 1
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
          in.at<uint8_t>(y, x) = cv::saturate_cast<uint8_t>(g.at<uint8_t>(y, x) / 2 + 100);
      }
    }
    for (int y = 0; y < h; ++y) {
      std::copy_n(g.ptr(y), w, planeRow(*guide, 0, y));
      std::copy_n(in.ptr(y), w, planeRow(*input, 0, y));
      std::fill_n(planeRow(*output, 0, y), w, 77);
    }
    const OvraRect rect = {3, 2, w - 4, h - 1};
    ASSERT_EQ(HelvarGuidedFilter(nullptr, guide.get(), input.get(), r, useRect ? &rect : nullptr,
                                 output.get(), eps),
              kOk);
    const cv::Mat expected = guidedFilterByRule(g, in, r, eps, clamped);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const bool inside =
            !useRect || (x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom);
        ASSERT_EQ(int{planeRow(*output, 0, y)[x]}, inside ? int{expected.at<uint8_t>(y, x)} : 77)
            << w << "x" << h << " r " << r << " at " << x << ", " << y;
      }
    }
  }
  EXPECT_GT(clamped, 0);  // some results leave the byte range and are held
}

TEST(ExposureFusion, EnlargesSignedGraysByTheirRule) {
  // Rows r - 1 and r of the grid at fraction y - r S (both row 0 at the top, both the last row at
  // the bottom), columns at x / S, no rounding term, and the row's end repeating its last value.
  cv::RNG random(6);
  const int gw = 7, gh = 6;
  OwnedImage grid = allocateImage(gw, gh, OVRA_PAF_GRAY);
  for (int y = 0; y < gh; ++y) {
    for (int x = 0; x < gw; ++x)
      planeRow(*grid, 0, y)[x] = static_cast<uint8_t>(random.uniform(0, 256));
  }
  const auto g = [&](int y, int x) { return int{static_cast<int8_t>(planeRow(*grid, 0, y)[x])}; };
  for (const int s : {0, 1, 2, 3}) {
    const int S = 1 << s, width = gw * S + 5, height = gh * S + 2;
    for (const bool withRect : {false, true}) {
      const OvraRect rect = {3, 2, width - 2, height - 3};
      const OvraRect r = withRect ? rect : OvraRect{0, 0, width, height};
      OwnedImage out = allocateImage(width, height, OVRA_PAF_GRAY);
      for (int y = 0; y < height; ++y) std::fill_n(planeRow(*out, 0, y), width, 77);
      ASSERT_EQ(HelvarUpsampleGray(nullptr, grid.get(), out.get(), withRect ? &rect : nullptr, s),
                kOk);
      for (int y = 0; y < height; ++y) {
        const int row = y >> s, fy = y - row * S;
        const int upper = row == 0 ? 0 : row >= gh - 1 ? gh - 1 : row - 1;
        const int lower = row == 0 ? 0 : row >= gh - 1 ? gh - 1 : row;
        const int e = std::min(r.right, gw * S - S);
        for (int x = 0; x < width; ++x) {
          int expected = 77;
          if (y >= r.top && y < r.bottom && x >= r.left && x < r.right) {
            if (s == 0) {
              expected = planeRow(*grid, 0, std::min(row, gh - 1))[std::min(x, gw - 1)];
            } else {
              const int xx = std::min(x, e - 1), gx = xx >> s, fx = xx - gx * S;
              const int top = g(upper, gx) * S + (g(upper, gx + 1) - g(upper, gx)) * fx;
              const int bottom = g(lower, gx) * S + (g(lower, gx + 1) - g(lower, gx)) * fx;
              expected = static_cast<uint8_t>((top * S + (bottom - top) * fy) >> (2 * s));
            }
          }
          ASSERT_EQ(int{planeRow(*out, 0, y)[x]}, expected)
              << "s " << s << " at " << x << ", " << y;
        }
      }
    }
  }
  // Only a gray grid is read.
  for (const uint32_t format : {0x601u, 0x604u, 0x802u}) {
    OwnedImage other = allocateImage(gw, gh, format),
               out = allocateImage(gw * 2, gh * 2, OVRA_PAF_GRAY);
    for (int y = 0; y < gh * 2; ++y) std::fill_n(planeRow(*out, 0, y), gw * 2, 77);
    ASSERT_EQ(HelvarUpsampleGray(nullptr, other.get(), out.get(), nullptr, 1), kOk);
    for (int y = 0; y < gh * 2; ++y) {
      EXPECT_EQ(std::count(planeRow(*out, 0, y), planeRow(*out, 0, y) + gw * 2, 77), gw * 2)
          << format;
    }
  }
}

TEST(ExposureFusion, AddsTheExtraFramesBrightnessWhereItDiffers) {
  Fusion fusion;
  ASSERT_EQ(fusion.run(), kOk);
  const cv::Mat luma = fusion.result.rowRange(0, kH);
  // The correction is smoothed over 181 pixels under the flat first frame, and an extra frame as
  // bright as 140 adds only (40 * (224 - 140)) >> 7 of its 40.
  EXPECT_NEAR(cv::mean(luma(cv::Rect(8, 8, kW / 4, kH - 16)))[0], 100 + ((40 * 84) >> 7), 1);
  EXPECT_NEAR(cv::mean(luma(cv::Rect(kW * 3 / 4 - 8, 8, kW / 4, kH - 16)))[0], 100, 1);
  EXPECT_NEAR(cv::mean(fusion.result.rowRange(kH, kH * 3 / 2))[0], 128, 1);
}

// The guided filter's answer for a flat input of `value` (an offset byte) and a flat guide.
int flatThroughFilter(int value, int r) {
  OwnedImage guide = allocateImage(64, 48, OVRA_PAF_GRAY),
             input = allocateImage(64, 48, OVRA_PAF_GRAY);
  for (int y = 0; y < 48; ++y) {
    std::fill_n(planeRow(*guide, 0, y), 64, 100);
    std::fill_n(planeRow(*input, 0, y), 64, value);
  }
  EXPECT_EQ(HelvarGuidedFilter(nullptr, guide.get(), input.get(), r, nullptr, input.get(), 1e-6),
            kOk);
  return planeRow(*input, 0, 20)[30];
}

// A flat input under a flat guide fits a slope of 0 and an offset of its own value, which the
// fixed-point output gives back exactly at every radius: the window means are quotients, so even
// the widest window of 181 x 181 samples loses nothing to rounding.
TEST(ExposureFusion, FlatInputsPassTheGuidedFilterUnchanged) {
  for (const int r : {1, 4, 8, 90}) {
    for (const int value : {0, 1, 50, 100, 127, 128, 129, 200, 254, 255})
      EXPECT_EQ(flatThroughFilter(value, r), value) << "r " << r;
  }
}

// Flat images keep the corrections flat through the filters and the enlargements, so the output
// is the first frame plus the difference rule itself, which the filters (radii 4 and then 90 for
// luma, 8 for chroma) pass unchanged: the extra frame's luma above the first frame's, at most 127,
// scaled by (224 - E) / 128 from E = 129 on; its chroma differences where its luma is below 225
// (plane 1 on the odd byte, plane 2 on the even one); nothing where the first frame's luma is 193
// or more.
TEST(ExposureFusion, FlatFramesGetTheDifferenceRuleExactly) {
  struct Case {
    int base, extra, du, dv;
    int luma, odd, even;  // the rule's corrections
  };
  for (const Case& c :
       {Case{0, 128, 0, 0, 127, 0, 0}, Case{0, 129, 0, 0, 94, 0, 0}, Case{0, 160, 0, 0, 63, 0, 0},
        Case{100, 200, 0, 0, 18, 0, 0}, Case{150, 140, 0, 0, 0, 0, 0},
        Case{100, 224, 20, -30, 0, 20, -30}, Case{100, 225, 20, -30, 0, 0, 0},
        Case{192, 200, 20, -30, 1, 20, -30}, Case{193, 200, 20, -30, 0, 0, 0}}) {
    Fusion fusion;
    const auto fill = [](OvraImage* image, int luma, int u, int v) {
      for (int y = 0; y < kSmallH; ++y) {
        std::fill_n(planeRow(*image, 0, y), kSmallW, luma);
        std::fill_n(planeRow(*image, 1, y), kSmallW, u);
        std::fill_n(planeRow(*image, 2, y), kSmallW, v);
      }
    };
    fill(fusion.handle->pLowRes[0], c.base, 100, 150);
    fill(fusion.handle->pFusionImg[0], c.base, 100, 150);  // no change, so no holes to fill
    fill(fusion.handle->pLowRes[1], c.extra, 100 + c.du, 150 + c.dv);
    ASSERT_EQ(fusion.run(), kOk);
    const cv::Mat luma = fusion.result.rowRange(0, kH);
    std::vector<cv::Mat> bytes;
    cv::split(fusion.result.rowRange(kH, kH * 3 / 2).reshape(2), bytes);
    EXPECT_EQ(cv::countNonZero(luma != 100 + c.luma), 0) << c.base << " " << c.extra;
    EXPECT_EQ(cv::countNonZero(bytes[1] != 128 + c.odd), 0) << c.base << " " << c.extra;
    EXPECT_EQ(cv::countNonZero(bytes[0] != 128 + c.even), 0) << c.base << " " << c.extra;
  }
}

// A first frame's copy that ramps across, and an extra frame 40 brighter on its left half: the
// luma correction is the difference rule smoothed under the first copy matched to the extra
// frame's histogram with radius 4, enlarged eight times and smoothed again under the first
// frame's luma with radius 90. Each stage is done here with the library's own filter and
// enlargement, so the guide, the radii, the factor and their order are what is checked.
// The table that gives the small copy `image` the histogram of the small copy `target`.
void histogramMatchTable(const OvraImage& image, const OvraImage& target, uint8_t table[256]) {
  const auto lumaOf = [](const OvraImage& copy) {
    return zvk::Mat(copy.i32Height, copy.i32Width, zvk::k8UC1, copy.ppu8Plane[0],
                    copy.pi32Pitch[0]);
  };
  uint32_t source[256], reference[256];
  getHist(source, lumaOf(image));
  getHist(reference, lumaOf(target));
  buildMatchTable(table, source, reference, int64_t{kSmallW} * kSmallH);
}

TEST(ExposureFusion, SmoothsTheCorrectionWithItsRadiiAndFactor) {
  Fusion fusion;
  for (int y = 0; y < kSmallH; ++y) {
    for (int x = 0; x < kSmallW; ++x) {
      const auto ramp = static_cast<uint8_t>(40 + x * 48 / kSmallW);
      planeRow(*fusion.handle->pLowRes[0], 0, y)[x] = ramp;
      planeRow(*fusion.handle->pFusionImg[0], 0, y)[x] = ramp;  // no change, so no holes
      planeRow(*fusion.handle->pLowRes[1], 0, y)[x] = ramp + (x < kSmallW / 2 ? 40 : 0);
    }
  }
  ASSERT_EQ(fusion.run(), kOk);
  const auto plane = [](const OvraImage& image, int p) {
    return singlePlaneImage(OVRA_PAF_GRAY, image.i32Width, image.i32Height, image.ppu8Plane[p],
                            image.pi32Pitch[p]);
  };
  // The rule: 40 on the left half (the extra frame stays below 129 there), as offset bytes.
  OwnedImage d = allocateImage(kSmallW, kSmallH, OVRA_PAF_GRAY);
  for (int y = 0; y < kSmallH; ++y) {
    std::fill_n(planeRow(*d, 0, y), kSmallW, 128);
    std::fill_n(planeRow(*d, 0, y), kSmallW / 2, 128 + 40);
  }
  // The copy's guide is the first frame's copy matched to the extra frame's histogram.
  OwnedImage guide = allocateImage(kSmallW, kSmallH, OVRA_PAF_GRAY);
  uint8_t table[256];
  histogramMatchTable(*fusion.handle->pLowRes[0], *fusion.handle->pLowRes[1], table);
  for (int y = 0; y < kSmallH; ++y) {
    const uint8_t* first = planeRow(*fusion.handle->pLowRes[0], 0, y);
    for (int x = 0; x < kSmallW; ++x) planeRow(*guide, 0, y)[x] = table[first[x]];
  }
  OwnedImage c = allocateImage(kSmallW, kSmallH, OVRA_PAF_GRAY);
  ASSERT_EQ(HelvarGuidedFilter(nullptr, guide.get(), d.get(), 4, nullptr, c.get(), 1e-6), kOk);
  for (int y = 0; y < kSmallH; ++y) {
    for (int x = 0; x < kSmallW; ++x) planeRow(*c, 0, y)[x] -= 128;
  }
  OwnedImage big = allocateImage(kW, kH, OVRA_PAF_GRAY);
  ASSERT_EQ(HelvarUpsampleGray(nullptr, c.get(), big.get(), nullptr, 3), kOk);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) planeRow(*big, 0, y)[x] += 128;
  }
  const OvraImage firstLuma = plane(fusion.frames[0], 0);
  ASSERT_EQ(HelvarGuidedFilter(nullptr, &firstLuma, big.get(), 90, nullptr, big.get(), 1e-6), kOk);
  int wrong = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const int expected = std::clamp(100 + planeRow(*big, 0, y)[x] - 128, 0, 255);
      wrong += fusion.result.at<uint8_t>(y, x) != expected;
    }
  }
  EXPECT_EQ(wrong, 0);
}

// A block of the reference image that differs from the first frame's copy becomes one change
// region, and the difference map inside it is redrawn row by row as the line between its values
// at the region's left and right columns. The correction is that map through the radius-4 filter
// under the matched first copy, which the rule above gives exactly.
TEST(ExposureFusion, FillsChangeRegionsAlongTheirRows) {
  constexpr int kLeft = 40, kRight = 59, kTop = 30, kBottom = 49;  // the block, inclusive
  Fusion fusion;
  // The extra frame adds 10 on the block's left column, 25 on its right one, nothing inside it
  // and 5 elsewhere, all below 129 so that the difference is taken whole.
  const auto lift = [&](int x) {
    return x == kLeft ? 10 : x == kRight ? 25 : x > kLeft && x < kRight ? 0 : 5;
  };
  for (int y = 0; y < kSmallH; ++y) {
    for (int x = 0; x < kSmallW; ++x) {
      planeRow(*fusion.handle->pLowRes[1], 0, y)[x] = static_cast<uint8_t>(100 + lift(x) + y % 3);
      planeRow(*fusion.handle->pLowRes[0], 0, y)[x] = static_cast<uint8_t>(100 + y % 3);
      const bool block = x >= kLeft && x <= kRight && y >= kTop && y <= kBottom;
      planeRow(*fusion.handle->pFusionImg[0], 0, y)[x] =
          static_cast<uint8_t>(block ? 150 : 100 + y % 3);
    }
  }
  ASSERT_EQ(fusion.run(), kOk);
  // The change mask is the block without its corners (eroded, then dilated by one).
  cv::Mat mask(kSmallH, kSmallW, CV_8UC1, fusion.mask->ppu8Plane[0], fusion.mask->pi32Pitch[0]);
  cv::Mat expectedMask(kSmallH, kSmallW, CV_8UC1, cv::Scalar(0));
  expectedMask(cv::Rect(kLeft, kTop, kRight - kLeft + 1, kBottom - kTop + 1)).setTo(255);
  for (const auto& [x, y] :
       {std::pair{kLeft, kTop}, {kRight, kTop}, {kLeft, kBottom}, {kRight, kBottom}})
    expectedMask.at<uint8_t>(y, x) = 0;
  ASSERT_EQ(cv::countNonZero(mask != expectedMask), 0);
  cv::Mat d(kSmallH, kSmallW, CV_8UC1);
  for (int y = 0; y < kSmallH; ++y) {
    for (int x = 0; x < kSmallW; ++x) {
      int v = lift(x);
      if (mask.at<uint8_t>(y, x) != 0)
        v = lift(kLeft) + (x - kLeft) * (lift(kRight) - lift(kLeft)) / (kRight - kLeft);
      d.at<uint8_t>(y, x) = static_cast<uint8_t>(128 + v);
    }
  }
  // The first copy, matched to the extra frame's histogram, guides the filter.
  uint8_t table[256];
  histogramMatchTable(*fusion.handle->pLowRes[0], *fusion.handle->pLowRes[1], table);
  cv::Mat guide(kSmallH, kSmallW, CV_8UC1);
  for (int y = 0; y < kSmallH; ++y) {
    for (int x = 0; x < kSmallW; ++x)
      guide.at<uint8_t>(y, x) = table[planeRow(*fusion.handle->pLowRes[0], 0, y)[x]];
  }
  int clamped = 0;
  const cv::Mat expected = guidedFilterByRule(guide, d, 4, 1e-6, clamped);
  const OvraImage& c = *fusion.handle->pFusionImg[1];
  const cv::Mat correction(kSmallH, kSmallW, CV_8UC1, c.ppu8Plane[0], c.pi32Pitch[0]);
  EXPECT_EQ(clamped, 0);
  EXPECT_EQ(cv::countNonZero(correction != expected), 0);
}

TEST(ExposureFusion, RefusesMissingImagesAndRawFrames) {
  {
    Fusion fusion;
    OffScreenFree(&fusion.handle->pFusionImg[0], nullptr);
    EXPECT_EQ(fusion.run(), kBadArgument);
  }
  {
    Fusion fusion;
    fusion.frames[0].u32PixelArrayFormat = OVRA_PAF_RAW10;
    EXPECT_EQ(fusion.run(), kBadArgument);
  }
}

TEST(ExposureFusion, ErosionAndDilationRemoveLinesAndKeepBlobs) {
  cv::Mat mask(20, 20, CV_8UC1, cv::Scalar(0));
  mask(cv::Rect(2, 2, 6, 6)).setTo(255);  // a blob
  mask.row(15).setTo(255);                // a line
  mask.at<uint8_t>(10, 15) = 255;         // a point
  HelvarErodeMask(mask.data, 20, 20, 20, 1, nullptr);
  HelvarDilateMask(mask.data, 20, 20, 20, 1, nullptr);
  EXPECT_EQ(cv::countNonZero(mask.row(15)), 0);
  EXPECT_EQ(mask.at<uint8_t>(10, 15), 0);
  EXPECT_EQ(cv::countNonZero(mask(cv::Rect(2, 2, 6, 6))), 32);  // the corners go
  EXPECT_EQ(HelvarErodeMask(mask.data, 20, 20, 20, 254, nullptr), 0);
}

TEST(ExposureFusion, RegionFilterDropsSmallAndThinRegionsAndRenumbers) {
  cv::Mat plane(20, 20, CV_8UC1, cv::Scalar(0));
  plane(cv::Rect(1, 1, 3, 3)).setTo(255);    // 9 pixels
  plane(cv::Rect(10, 1, 2, 6)).setTo(255);   // 12 pixels, 2 wide
  plane(cv::Rect(1, 10, 4, 4)).setTo(255);   // kept
  plane(cv::Rect(10, 10, 6, 3)).setTo(255);  // kept
  CCL_Context labeler;
  ASSERT_EQ(HelvarLabelerCreate(nullptr, &labeler, 0, 0, 20, 20, 20, 20, kMaxRegions), kOk);
  ASSERT_EQ(HelvarLabelRegions(nullptr, &labeler, plane.data, 4, 255, true), 4);
  HelvarFilterRegions(nullptr, &labeler, 400, 10, 3, 20, true);
  ASSERT_EQ(labeler.count, 2);
  for (int k = 0; k < 2; ++k) EXPECT_EQ(labeler.regions[k].id, k);
  EXPECT_EQ(labeler.regions[0].area + labeler.regions[1].area, 16 + 18);

  OwnedImage mask = allocateImage(20, 20, OVRA_PAF_GRAY);
  ASSERT_EQ(HelvarRegionsToMask(&labeler, mask.get()), kOk);
  cv::Mat expected = plane.clone();
  expected(cv::Rect(0, 0, 20, 8)).setTo(0);
  const cv::Mat written(20, 20, CV_8UC1, mask->ppu8Plane[0], mask->pi32Pitch[0]);
  EXPECT_EQ(cv::countNonZero(written != expected), 0);
  OwnedImage other = allocateImage(20, 19, OVRA_PAF_GRAY);
  EXPECT_EQ(HelvarRegionsToMask(&labeler, other.get()), kBadArgument);
  HelvarLabelerRelease(nullptr, &labeler);
}

// The change mask from its rules, with OpenCV's labelling: a pixel of the other image changed
// where no pixel of the base at it or around it (3 x 3, clipped) is within 9 in luma and 4 in each
// chroma; eroded by one with the world beyond the edges as background; its 4-connected regions
// kept when of 10 pixels or more, at least 3 across both ways and shorter than the longer side;
// then dilated by one.
cv::Mat1b changeMaskByRule(const cv::Mat1b base[3], const cv::Mat1b other[3]) {
  const int w = base[0].cols, h = base[0].rows;
  cv::Mat1b changed(h, w, uint8_t{0});
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      bool matched = false;
      for (int v = std::max(y - 1, 0); v <= std::min(y + 1, h - 1); ++v) {
        for (int u = std::max(x - 1, 0); u <= std::min(x + 1, w - 1); ++u) {
          matched |= std::abs(base[0](v, u) - other[0](y, x)) <= 9 &&
                     std::abs(base[1](v, u) - other[1](y, x)) <= 4 &&
                     std::abs(base[2](v, u) - other[2](y, x)) <= 4;
        }
      }
      changed(y, x) = matched ? 0 : 255;
    }
  }
  cv::Mat1b eroded(h, w, uint8_t{0});
  const auto set = [&](const cv::Mat1b& m, int x, int y) {
    return x >= 0 && y >= 0 && x < w && y < h && m(y, x) != 0;
  };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      eroded(y, x) = set(changed, x, y) && set(changed, x - 1, y) && set(changed, x + 1, y) &&
                             set(changed, x, y - 1) && set(changed, x, y + 1)
                         ? 255
                         : 0;
    }
  }
  cv::Mat labels, stats, centroids;
  const int count = cv::connectedComponentsWithStats(eroded, labels, stats, centroids, 4, CV_32S);
  cv::Mat1b kept(h, w, uint8_t{0});
  for (int k = 1; k < count; ++k) {
    const int bw = stats.at<int>(k, cv::CC_STAT_WIDTH), bh = stats.at<int>(k, cv::CC_STAT_HEIGHT);
    const int area = stats.at<int>(k, cv::CC_STAT_AREA);
    if (area >= 10 && bw >= 3 && bh >= 3 && bw - 1 < std::max(w, h) && bh - 1 < std::max(w, h))
      kept.setTo(255, labels == k);
  }
  cv::Mat1b grown(h, w, uint8_t{0});
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      grown(y, x) = set(kept, x, y) || set(kept, x - 1, y) || set(kept, x + 1, y) ||
                            set(kept, x, y - 1) || set(kept, x, y + 1)
                        ? 255
                        : 0;
    }
  }
  return grown;
}

// Colours moved by just within and just beyond each tolerance, in patches of every size around
// the region rules' bounds (9 and 10 pixels, 2 and 3 across, touching the edges), over a busy base.
TEST(ExposureFusion, ChangeMaskFollowsItsRules) {
  struct Patch {
    cv::Rect area;
    int plane, shift;
  };
  // On a textured base, neighbours close in colour; on a flat one, changes just inside and just
  // outside each tolerance (9 for luma, 4 for chroma), and blobs that the erosion leaves two and
  // three pixels wide or of 10 pixels.
  const std::vector<Patch> textured = {
      {{2, 2, 5, 5}, 0, 30},    {{10, 2, 5, 5}, 1, 12},   {{18, 2, 5, 5}, 2, -12},
      {{26, 2, 3, 5}, 0, 40},   {{32, 2, 2, 8}, 0, 40},   {{37, 2, 5, 4}, 0, 40},
      {{0, 12, 5, 5}, 0, 40},   {{43, 12, 5, 6}, 1, 15},  {{8, 12, 6, 6}, 0, 10},
      {{16, 12, 6, 6}, 1, 5},   {{24, 12, 6, 6}, 2, 5},   {{32, 13, 5, 5}, 0, 9},
      {{2, 24, 5, 5}, 2, 4},    {{10, 24, 12, 9}, 0, 60}, {{26, 30, 6, 6}, 1, -40},
      {{36, 24, 5, 5}, 0, -30}, {{0, 31, 48, 5}, 2, 0}};
  const std::vector<Patch> flat = {
      {{2, 2, 6, 6}, 0, 9},
      {{10, 2, 6, 6}, 0, -10},
      {{18, 2, 6, 6}, 1, 4},
      {{26, 2, 6, 6}, 1, -5},
      {{34, 2, 6, 6}, 2, -4},
      {{42, 2, 5, 6}, 2, 5},
      {{2, 12, 4, 12}, 0, 40},
      {{10, 12, 5, 12}, 0, 40},
      {{18, 12, 12, 4}, 1, 30},
      {{18, 20, 12, 5}, 2, 30},
      {{34, 14, 4, 4}, 0, 50},
      // A 5 x 5 blob with one more pixel on its side: the erosion leaves 10 pixels, just enough.
      {{38, 26, 5, 5}, 0, 50},
      {{43, 28, 1, 1}, 0, 50}};
  for (const bool isFlat : {false, true}) {
    SCOPED_TRACE(isFlat ? "flat" : "textured");
    cv::RNG random(17);
    const int w = 48, h = 36;
    cv::Mat1b base[3], other[3];
    for (int p = 0; p < 3; ++p) {
      base[p] = cv::Mat1b(h, w, uint8_t(p == 0 ? 100 : 128));
      if (!isFlat) {
        random.fill(base[p], cv::RNG::UNIFORM, 40, 200);
        cv::GaussianBlur(base[p], base[p], {5, 5}, 2);
      }
      other[p] = base[p].clone();
    }
    for (const Patch& patch : isFlat ? flat : textured) {
      cv::Mat1b area = other[patch.plane](patch.area);
      area += cv::Scalar(patch.shift);  // held to 0..255
    }
    OwnedImage b = allocateImage(w, h, 0x604), o = allocateImage(w, h, 0x604),
               mask = allocateImage(w, h, OVRA_PAF_GRAY);
    for (int p = 0; p < 3; ++p) {
      for (int y = 0; y < h; ++y) {
        std::copy_n(base[p].ptr(y), w, planeRow(*b, p, y));
        std::copy_n(other[p].ptr(y), w, planeRow(*o, p, y));
      }
    }
    ASSERT_EQ(HelvarBuildChangeMask(nullptr, b.get(), o.get(), mask.get(), nullptr), kOk);
    const cv::Mat written(h, w, CV_8UC1, mask->ppu8Plane[0], mask->pi32Pitch[0]);
    const cv::Mat1b expected = changeMaskByRule(base, other);
    EXPECT_EQ(cv::countNonZero(written != expected), 0);
    EXPECT_GT(cv::countNonZero(expected), 100);
  }
}

}  // namespace
}  // namespace zephyl::test
