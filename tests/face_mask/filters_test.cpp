// The guided filters against a plain evaluation of their integer formulas, window by window,
// on rows long enough for whole vectors and a tail, and on windows whose slope overflows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "face_mask/filters.h"
#include "support/platform_spy.h"

namespace zephyl {
namespace {

// Keeps the low 32 bits, so a sum past the int32 range turns negative instead of saturating: 2^31
// becomes -2^31. The cast through uint32_t makes the reduction modulo 2^32.
int32_t wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// The window sum of a packed or strided plane with replicated edges, summed pixel by pixel.
template <typename T>
int64_t windowSum(const T* plane, int64_t line, int w, int h, int x, int y, int r) {
  // Summed in 64 bits so that the exact value is known here; whoever needs 32-bit behaviour
  // applies wrap() to the total afterwards. Clamping each coordinate replicates the edge at any
  // distance, so windows larger than the plane work too.
  int64_t sum = 0;
  for (int dy = -r; dy <= r; ++dy) {
    for (int dx = -r; dx <= r; ++dx)
      sum += plane[std::clamp(y + dy, 0, h - 1) * line + std::clamp(x + dx, 0, w - 1)];
  }
  return sum;
}

// Both planes are packed, indexed y * w + x without padding. Values of a are in 1/256 units, so
// 256 means a slope of 1; b is in whole grey levels.
struct Coefficients {
  std::vector<int32_t> a, b;
};

// Slope and offset planes, both already averaged, of planes of w x h rows `line` apart.
Coefficients plainCoefficients(const uint8_t* I, const uint8_t* p, int line, int w, int h, int r,
                               float eps) {
  // The Q20 reciprocal is rounded down: for r = 1 it is 1048576 / 9 = 116508. Products with it can
  // therefore land just below the exact mean and lose one level after the shift.
  const int64_t area = (2 * r + 1) * (2 * r + 1), reciprocal = (int64_t{1} << 20) / area;
  auto mean8 = [&](const uint8_t* plane, int x, int y) {
    const int64_t s = windowSum(plane, line, w, h, x, y, r);
    return static_cast<int32_t>(static_cast<uint8_t>(y == 0 ? s / area : (s * reciprocal) >> 20));
  };
  // The sum wraps before the division, not after it; the two orders give different results as soon
  // as a sum leaves the int32 range.
  auto mean32 = [&](const std::vector<int32_t>& plane, int x, int y) {
    return wrap(windowSum(plane.data(), w, w, h, x, y, r)) / static_cast<int32_t>(area);
  };
  std::vector<int32_t> ii(size_t(w) * h), ip(ii.size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      ii[y * w + x] = I[y * line + x] * I[y * line + x];
      ip[y * w + x] = I[y * line + x] * p[y * line + x];
    }
  }
  Coefficients raw{std::vector<int32_t>(ii.size()), std::vector<int32_t>(ii.size())};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int32_t mi = mean8(I, x, y), mp = mean8(p, x, y);
      // Because mi is truncated, a flat plane can still show variance: for 200 with r = 1, the
      // first row gives 40000 - 200 * 200 = 0, while later rows have mi = 199 and give 40000 -
      // 39601 = 399.
      const int32_t var = wrap(int64_t{mean32(ii, x, y)} - mi * mi);
      const int32_t cov = wrap((int64_t{mean32(ip, x, y)} - mi * mp) * 256);
      // The factor 256 already sits in cov, so the quotient comes out in the 1/256 units of a.
      const float slope = static_cast<float>(cov) / (static_cast<float>(var) + eps);
      int32_t a = 0;  // an undefined slope
      // The range is tested before the cast, since converting a float outside int32 is undefined
      // in C++. The bound is 2^31 because a float cannot hold 2^31 - 1. NaN, as from 0 / 0, fails
      // every comparison, the last one included, and leaves 0.
      if (slope >= 2147483648.0f) {
        a = std::numeric_limits<int32_t>::max();
      } else if (slope <= -2147483648.0f) {
        a = std::numeric_limits<int32_t>::min();
      } else if (slope == slope) {
        a = static_cast<int32_t>(slope);
      }
      raw.a[y * w + x] = a;
      // The offset makes the line pass through the two means: with mi = 100, a = 128 and mp = 80
      // it is 80 - (12800 >> 8) = 30. The product wraps before the shift, which matters when a
      // sits at an int32 limit.
      raw.b[y * w + x] = wrap(mp - (wrap(int64_t{mi} * a) >> 8));
    }
  }
  // A second pair of planes is needed, as each average reads neighbours that must still hold their
  // raw values.
  Coefficients out{std::vector<int32_t>(ii.size()), std::vector<int32_t>(ii.size())};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      out.a[y * w + x] = mean32(raw.a, x, y);
      out.b[y * w + x] = mean32(raw.b, x, y);
    }
  }
  return out;
}

// With i = 100, a = 128 and b = 30 this gives 50 + 30 = 80. The sum wraps before it is clamped, so
// one just past the int32 maximum turns negative and yields 0, not 255.
uint8_t plainCombine(int32_t i, int32_t a, int32_t b) {
  return static_cast<uint8_t>(std::clamp(wrap(int64_t{b} + (wrap(int64_t{i} * a) >> 8)), 0, 255));
}

// Both limits are inclusive, and a fixed seed repeats the same plane. Callers pass whole rows, so
// the padding is random as well, and a filter that read it in place of the replicated edge would
// differ from the expected values.
std::vector<uint8_t> randomPlane(size_t bytes, unsigned seed, int low, int high) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> value(low, high);
  std::vector<uint8_t> plane(bytes);
  for (auto& v : plane) v = static_cast<uint8_t>(value(random));
  return plane;
}

// Both box means against their window sums: the first row divides exactly, the others by the
// Q20 reciprocal; the 32-bit mean wraps its sums and truncates toward zero. Also in place, with
// windows wider than the plane.
TEST(MeanFilter, BothDepthsEqualTheirWindowSums) {
  constexpr int kLine = 28;
  struct Case {
    int w, h, r;
  };
  // Radius 0 has an area of 1 and must return the plane itself. The 5 x 3 plane meets a 9 x 9
  // window, and 26 x 9 a window of 15 rows. The widest plane still leaves two padding bytes in a
  // row of 28.
  for (const Case c : {Case{23, 11, 0}, Case{23, 11, 1}, Case{17, 6, 2}, Case{5, 3, 4},
                       Case{1, 1, 1}, Case{26, 9, 7}}) {
    const int64_t area = (2 * c.r + 1) * (2 * c.r + 1), reciprocal = (int64_t{1} << 20) / area;
    const std::vector<uint8_t> src = randomPlane(kLine * c.h, 11 + c.r, 0, 255);
    std::vector<uint8_t> dst(src.size(), 3), inPlace = src;
    ASSERT_EQ(qenvslr_MeanFilter_8u(nullptr, src.data(), kLine, c.w, c.h, dst.data(), c.r), 0);
    ASSERT_EQ(qenvslr_MeanFilter_8u(nullptr, inPlace.data(), kLine, c.w, c.h, inPlace.data(), c.r),
              0);
    std::mt19937 random(c.r);
    std::vector<int32_t> wide(size_t(c.w) * c.h), wideOut(wide.size(), 0);
    // Values run from -2^28 to 2^28 - 1, so nine of one sign can already pass 2^31, which is 8 x
    // 2^28, and the wrapping is exercised.
    for (auto& v : wide) v = static_cast<int32_t>(random() % (1 << 29)) - (1 << 28);
    std::vector<int32_t> wideInPlace = wide;
    ASSERT_EQ(MeanFilter_32I(nullptr, wide.data(), c.w, c.h, wideOut.data(), c.r), 0);
    ASSERT_EQ(MeanFilter_32I(nullptr, wideInPlace.data(), c.w, c.h, wideInPlace.data(), c.r), 0);
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) {
        const int64_t s = windowSum(src.data(), kLine, c.w, c.h, x, y, c.r);
        const auto want = static_cast<uint8_t>(y == 0 ? s / area : (s * reciprocal) >> 20);
        ASSERT_EQ(dst[y * kLine + x], want)
            << c.w << " x " << c.h << " r " << c.r << " at " << x << ", " << y;
        // The expected value comes from the untouched source, so a filter that reads pixels it has
        // already overwritten fails here.
        ASSERT_EQ(inPlace[y * kLine + x], want);
        const int32_t wideWant =
            wrap(windowSum(wide.data(), c.w, c.w, c.h, x, y, c.r)) / static_cast<int32_t>(area);
        ASSERT_EQ(wideOut[y * c.w + x], wideWant) << "32-bit r " << c.r << " at " << x << ", " << y;
        ASSERT_EQ(wideInPlace[y * c.w + x], wideWant);
      }
      for (int x = c.w; x < kLine; ++x) ASSERT_EQ(dst[y * kLine + x], 3);  // padding untouched
    }
  }
}

TEST(MeanFilter, KnownPlanes) {
  // A flat 200: the exact first row keeps it, the reciprocal of the others loses one.
  std::vector<uint8_t> flat(8 * 4, 200), out(flat.size());
  ASSERT_EQ(qenvslr_MeanFilter_8u(nullptr, flat.data(), 8, 8, 4, out.data(), 1), 0);
  // Each window sums to 9 x 200 = 1800: 1800 / 9 is 200, but (1800 * 116508) >> 20 is 199.
  for (int x = 0; x < 8; ++x) EXPECT_EQ(out[x], 200);
  for (size_t i = 8; i < out.size(); ++i) EXPECT_EQ(out[i], 199) << i;
  // Edge pixels count the replicated edge: (0 + 0 + 9) x 3 / 9 and (0 + 9 + 9) x 3 / 9.
  uint8_t pair[4] = {0, 9, 0, 0}, pairOut[4] = {};
  // The row is 4 bytes long but 2 pixels wide. Reading the zero behind the 9 as a pixel would make
  // the second mean 3 instead of 6.
  ASSERT_EQ(qenvslr_MeanFilter_8u(nullptr, pair, 4, 2, 1, pairOut, 1), 0);
  EXPECT_EQ(pairOut[0], 3);
  EXPECT_EQ(pairOut[1], 6);
  // -4 / 9 truncates toward zero; -40 / 9 to -4.
  std::vector<int32_t> plane(5 * 5, 0), mean(plane.size(), 99);
  // Index 12 is the centre of the 5 x 5 plane, so the corner's window never reaches it. Rounding
  // down would give -1 here and -5 for the -40 below.
  plane[12] = -4;
  ASSERT_EQ(MeanFilter_32I(nullptr, plane.data(), 5, 5, mean.data(), 1), 0);
  for (int32_t v : mean) EXPECT_EQ(v, 0);
  plane[12] = -40;
  ASSERT_EQ(MeanFilter_32I(nullptr, plane.data(), 5, 5, mean.data(), 1), 0);
  EXPECT_EQ(mean[12], -4);
  EXPECT_EQ(mean[0], 0);
}

TEST(GuidedFilter, EqualsItsFormulaEverywhere) {
  struct Case {
    int w, h, r;
    float eps;
    bool stretched;  // p a clipped steep function of I: the linear model overshoots 0 and 255
  };
  constexpr int kLine = 44;
  for (const Case c : {Case{37, 23, 1, 0.5f, false}, Case{41, 9, 3, 100.0f, false},
                       Case{5, 6, 2, 1e-4f, false}, Case{37, 23, 2, 1.0f, true}}) {
    const std::vector<uint8_t> I = randomPlane(kLine * c.h, 3, 0, 255);
    std::vector<uint8_t> p = randomPlane(kLine * c.h, 4, 0, 255);
    if (c.stretched) {
      // The ramp is 0 up to a guide value of 96 and 255 from 160 on, where 4 * 64 = 256 is
      // clipped.
      std::transform(I.begin(), I.end(), p.begin(),
                     [](uint8_t i) { return uint8_t(std::clamp(4 * (i - 96), 0, 255)); });
    }
    std::vector<uint8_t> q(kLine * c.h, 7);
    ASSERT_EQ(
        qenvslr_GuidFilter_1C(nullptr, I.data(), p.data(), q.data(), kLine, c.w, c.h, c.r, c.eps),
        0);
    const Coefficients want = plainCoefficients(I.data(), p.data(), kLine, c.w, c.h, c.r, c.eps);
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) {
        // Pixels are addressed by the padded row length, coefficients by the width alone.
        ASSERT_EQ(q[y * kLine + x],
                  plainCombine(I[y * kLine + x], want.a[y * c.w + x], want.b[y * c.w + x]))
            << c.w << " x " << c.h << " at " << x << ", " << y;
      }
      EXPECT_EQ(q[y * kLine + c.w], 7);  // the padding is not written
    }
  }
}

// The view borrows the vector's memory without copying, so the vector must outlive it and must not
// be resized while it is in use.
QvslImage grayView(std::vector<uint8_t>& plane, uint32_t w, uint32_t h, uint32_t line) {
  QvslImage image{};
  image.dwWidth = w, image.dwHeight = h, image.fmtImg = FORMAT_GRAY;
  image.pixelArray.chunky.dwImgLine = line;
  image.pixelArray.chunky.pPixel = plane.data();
  return image;
}

TEST(FastGuidedFilter, EqualsItsFormulaAlsoWhereTheSlopeOverflows) {
  // A flat guide has no variance: with no epsilon every slope over a varying input is infinite
  // (held to the i32 range) and every slope over a flat input undefined (0).
  constexpr int w = 30, h = 20, line = 32;
  std::vector<uint8_t> flat(line * h, 200), input = randomPlane(line * h, 5, 0, 255);
  // Four flat rows cover every window of the grid's first row: step 1 with radius 2 reaches rows 0
  // to 2, and step 3 with radius 1 samples rows 0 and 3. Covariance and variance are both 0 there,
  // which gives the undefined slope.
  std::fill(input.begin(), input.begin() + 4 * line, uint8_t{90});
  struct Case {
    int s, r;
    float eps;
    bool flatGuide;
  };
  // Step 7 samples every 10th row of 20, step 8 every 10th column of 30: the grid's steps come
  // from its size, not from s.
  for (const Case c : {Case{1, 2, 0.0f, true}, Case{3, 4, 0.0f, true}, Case{2, 2, 20.0f, false},
                       Case{7, 7, 20.0f, false}, Case{8, 8, 20.0f, false}}) {
    std::vector<uint8_t> guide = c.flatGuide ? flat : randomPlane(line * h, 6, 0, 255);
    std::vector<uint8_t> out(line * h);
    QvslImage I = grayView(guide, w, h, line), p = grayView(input, w, h, line),
              q = grayView(out, w, h, line);
    ASSERT_EQ(qenvslr_FastGuidedFilter_1C(nullptr, &I, &p, &q, c.r, c.s, c.eps), 0);
    // Rows of the reduced planes are padded to a multiple of 4: 15 columns take 16 bytes. The
    // padding does not enter the window sums, which clamp at ws.
    const int ws = w / c.s, hs = h / c.s, smallLine = (ws + 3) & ~3;
    std::vector<uint8_t> Is(smallLine * hs), ps(smallLine * hs);
    for (int y = 0; y < hs; ++y) {
      for (int x = 0; x < ws; ++x) {
        Is[y * smallLine + x] = guide[y * (h / hs) * line + x * (w / ws)];
        ps[y * smallLine + x] = input[y * (h / hs) * line + x * (w / ws)];
      }
    }
    // The radius shrinks with the step and truncates: 4 / 3 becomes 1.
    const Coefficients want =
        plainCoefficients(Is.data(), ps.data(), smallLine, ws, hs, c.r / c.s, c.eps);
    // Q8 ratios from pixel to grid cell, rounded down, which keeps the index inside the grid. They
    // are not the same as dividing by the step: at step 3, kx = 2560 / 30 = 85, so x = 3 gives 255
    // >> 8 = 0 and still uses the first cell.
    const int ky = (hs << 8) / h, kx = (ws << 8) / w;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const int i = ((y * ky) >> 8) * ws + ((x * kx) >> 8);
        // The coefficients are coarse and taken without interpolation, but they are applied to the
        // guide at full size.
        ASSERT_EQ(out[y * line + x], plainCombine(guide[y * line + x], want.a[i], want.b[i]))
            << "step " << c.s << " at " << x << ", " << y;
      }
    }
  }
}

TEST(GuidedFilter, RefusesAnEpsilonThatIsNotPositive) {
  std::vector<uint8_t> plane(8 * 4, 50), q(plane.size(), 7);
  // Zero is refused here, whereas the fast filter has to accept it, as its flat-guide cases show.
  for (float eps : {0.0f, -1.0f})
    EXPECT_EQ(qenvslr_GuidFilter_1C(nullptr, plane.data(), plane.data(), q.data(), 8, 8, 4, 1, eps),
              kQvslBadParam);
  // All 32 bytes keep their fill, so the refusal must come before anything is written.
  EXPECT_EQ(std::count(q.begin(), q.end(), 7), 32);
}

TEST(FastGuidedFilter, RefusesWhatItCannotServe) {
  std::vector<uint8_t> a(16 * 8), b(16 * 8), small(8 * 8);
  // The output starts out 8 pixels wide against 16 for the inputs; it is replaced by one of
  // matching size before the step and format checks, so that each refusal has a single cause.
  QvslImage I = grayView(a, 16, 8, 16), p = grayView(b, 16, 8, 16), q = grayView(small, 8, 8, 8);
  EXPECT_EQ(qenvslr_FastGuidedFilter_1C(nullptr, nullptr, &p, &q, 2, 2, 1.0f), kQvslBadParam);
  EXPECT_EQ(qenvslr_FastGuidedFilter_1C(nullptr, &I, &p, &q, 2, 2, 1.0f), kQvslBadParam);
  q = grayView(b, 16, 8, 16);
  EXPECT_EQ(qenvslr_FastGuidedFilter_1C(nullptr, &I, &p, &q, 2, 0, 1.0f), kQvslBadParam);
  p.fmtImg = FORMAT_BGR;
  EXPECT_EQ(qenvslr_FastGuidedFilter_1C(nullptr, &I, &p, &q, 2, 2, 1.0f), kQvslBadFormat);
  // The input's format is restored first, leaving the output's as the only reason to refuse.
  p.fmtImg = FORMAT_GRAY, q.fmtImg = FORMAT_BGR;
  EXPECT_EQ(qenvslr_FastGuidedFilter_1C(nullptr, &I, &p, &q, 2, 2, 1.0f), kQvslBadFormat);
}

// Every filter, with each of its allocations failing in turn: -201 and nothing kept.
TEST(GuidedFilter, NoMemoryAtAnyStep) {
  constexpr int w = 24, h = 16, line = 24;
  std::vector<uint8_t> I = randomPlane(line * h, 1, 0, 255), p = randomPlane(line * h, 2, 0, 255),
                       q(line * h);
  std::vector<int32_t> wide(w * h, 5);
  QvslImage gi = grayView(I, w, h, line), gp = grayView(p, w, h, line),
            gq = grayView(q, w, h, line);
  const std::function<QvslResult()> filters[] = {
      [&] { return qenvslr_MeanFilter_8u(nullptr, I.data(), line, w, h, q.data(), 2); },
      [&] { return MeanFilter_32I(nullptr, wide.data(), w, h, wide.data(), 2); },
      [&] {
        return qenvslr_GuidFilter_1C(nullptr, I.data(), p.data(), q.data(), line, w, h, 2, 1.0f);
      },
      [&] { return qenvslr_FastGuidedFilter_1C(nullptr, &gi, &gp, &gq, 4, 2, 1.0f); },
  };
  for (size_t f = 0; f < std::size(filters); ++f) {
    // A run without failures counts the allocations, so the loop below follows the filter if their
    // number changes. The inner scope ends this spy before the loop creates its own.
    int allocations = 0;
    {
      test::PlatformSpy spy;
      ASSERT_EQ(filters[f](), 0);
      allocations = spy.count(test::Service::kMemAlloc);
    }
    // Without this check, a filter that bypassed the counted service would skip the loop and pass
    // untested.
    ASSERT_GE(allocations, 2) << f;
    for (int k = 0; k < allocations; ++k) {
      test::PlatformSpy spy;
      spy.failCall(test::Service::kMemAlloc, k);
      EXPECT_EQ(filters[f](), kQvslNoMemory) << f << " " << k;
      // Failing call k means that the k blocks obtained before it have to be released on the way
      // out.
      EXPECT_EQ(spy.liveBlocks(), 0) << f << " " << k;
    }
  }
}

}  // namespace
}  // namespace zephyl
