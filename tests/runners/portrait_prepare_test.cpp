#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "imgcore/ovra_image.h"
#include "runners/portrait_prepare.h"
#include "runners/portrait_resample.h"
#include "support/pictures.h"
#include "written_nets.h"

namespace zephyl::test {
namespace {

// The source goes in as a block of exactly its rows, so that the address sanitizer sees a read
// past the last row (an image's own blocks carry some slack behind them).
cv::Mat resample(const cv::Mat& src, cv::Size size) {
  const size_t row = size_t(src.cols) * src.elemSize();
  std::vector<uint8_t> tight(row * src.rows);
  for (int y = 0; y < src.rows; ++y) std::copy_n(src.ptr<uint8_t>(y), row, &tight[row * y]);
  cv::Mat dst(size, src.type(), cv::Scalar::all(0));
  QsegResize(tight.data(), static_cast<int>(row), src.cols, src.rows, dst.data,
             static_cast<int>(dst.step), dst.cols, dst.rows, src.channels(), 2);
  return dst;
}

// The area rule written out pixel by pixel, with the conversions the resampler is built with:
// integral factors as block sums, fractional ones through the decimation tables in single
// precision, enlargements with 11-bit coefficients and the rounding shift.
cv::Mat areaRule(const cv::Mat& src, cv::Size size) {
  const int ch = src.channels(), sw = src.cols, sh = src.rows, dw = size.width, dh = size.height;
  cv::Mat dst(size, src.type());
  const double invX = double(dw) / sw, invY = double(dh) / sh;
  const double scaleX = 1 / invX, scaleY = 1 / invY;
  const int kx = int(std::round(scaleX)), ky = int(std::round(scaleY));
  const auto at = [&](int y, int x, int c) { return src.ptr<uint8_t>(y)[x * ch + c]; };
  const auto out = [&](int y, int x, int c) -> uint8_t& { return dst.ptr<uint8_t>(y)[x * ch + c]; };
  const auto truncated = [](float v) { return uint8_t(std::min(std::max(v, 0.0F), 255.0F)); };
  if (scaleX >= 1 && scaleY >= 1 && std::fabs(scaleX - kx) < 2.220446049250313e-16 &&
      std::fabs(scaleY - ky) < 2.220446049250313e-16) {
    for (int y = 0; y < dh; ++y)
      for (int x = 0; x < dw; ++x)
        for (int c = 0; c < ch; ++c) {
          int sum = 0;
          for (int j = 0; j < ky; ++j)
            for (int i = 0; i < kx; ++i) sum += at(ky * y + j, kx * x + i, c);
          out(y, x, c) = kx == 2 && ky == 2 ? uint8_t((sum + 2) >> 2)
                                            : truncated(float(sum) * (1.0F / float(kx * ky)));
        }
    return dst;
  }
  if (scaleX >= 1 && scaleY >= 1) {
    struct Entry {
      int s;
      float w;
    };
    // Per destination index, its source indices and weights in order.
    const auto table = [](int length, int n, double scale) {
      std::vector<std::vector<Entry>> t(n);
      for (int d = 0; d < n; ++d) {
        const double f1 = d * scale, f2 = f1 + scale, cell = std::min(scale, length - f1);
        const int s2 = std::min(int(std::floor(f2)), length - 1);
        const int s1 = std::min(int(std::ceil(f1)), s2);
        if (s1 - f1 > 0.001) t[d].push_back({s1 - 1, float((s1 - f1) / cell)});
        for (int s = s1; s < s2; ++s) t[d].push_back({s, float(1 / cell)});
        if (f2 - s2 > 0.001) t[d].push_back({s2, float(std::min({f2 - s2, 1.0, cell}) / cell)});
      }
      return t;
    };
    const auto xs = table(sw, dw, scaleX), ys = table(sh, dh, scaleY);
    for (int y = 0; y < dh; ++y)
      for (int x = 0; x < dw; ++x)
        for (int c = 0; c < ch; ++c) {
          float sum = 0;
          for (const Entry& ey : ys[y]) {
            float row = 0;
            for (const Entry& ex : xs[x]) row = row + float(at(ey.s, ex.s, c)) * ex.w;
            sum = sum + ey.w * row;
          }
          out(y, x, c) = truncated(sum);
        }
    return dst;
  }
  const auto q = [](float v) {
    return int16_t(std::min(std::max(v * 2048.0F, -32768.0F), 32767.0F));
  };
  const auto frac = [](int d, int s, double inv) {
    const float f = float((d + 1) - (s + 1) * inv);
    return f <= 0 ? 0.0F : f - std::floor(f);
  };
  int xmax = dw;  // from here on every column takes one tap
  for (int x = dw - 1; x >= 0; --x) {
    if (int(std::floor(x * scaleX)) + 1 >= sw) xmax = x;
  }
  for (int y = 0; y < dh; ++y) {
    const int sy = int(std::floor(y * scaleY));
    const float fy = frac(y, sy, invY);
    const int b0 = q(1 - fy), b1 = q(fy);
    const int rows[2] = {std::clamp(sy, 0, sh - 1), std::clamp(sy + 1, 0, sh - 1)};
    for (int x = 0; x < dw; ++x) {
      int sx = int(std::floor(x * scaleX));
      float fx = frac(x, sx, invX);
      const bool oneTap = x >= xmax;
      if (sx >= sw - 1) sx = sw - 1, fx = 0;
      const int a0 = q(1 - fx), a1 = q(fx);
      for (int c = 0; c < ch; ++c) {
        uint32_t r[2];
        for (int k = 0; k < 2; ++k)
          r[k] = uint32_t(oneTap ? at(rows[k], sx, c) * 2048
                                 : at(rows[k], sx, c) * a0 + at(rows[k], sx + 1, c) * a1);
        out(y, x, c) = uint8_t(
            ((((r[0] >> 4) * uint32_t(b0)) >> 16) + (((r[1] >> 4) * uint32_t(b1)) >> 16) + 2) >> 2);
      }
    }
  }
  return dst;
}

TEST(QsegResize, AveragesAreasAndInterpolatesAsSpecified) {
  const cv::Mat noise = randomImage({640, 640}, CV_8UC3, 0, 255, 3);
  // 2 x 2 blocks round half up.
  const cv::Mat half = resample(noise, {320, 320});
  const cv::Vec3b a = noise.at<cv::Vec3b>(10, 20), b = noise.at<cv::Vec3b>(10, 21);
  const cv::Vec3b c = noise.at<cv::Vec3b>(11, 20), d = noise.at<cv::Vec3b>(11, 21);
  for (int k = 0; k < 3; ++k)
    EXPECT_EQ(half.at<cv::Vec3b>(5, 10)[k], (a[k] + b[k] + c[k] + d[k] + 2) >> 2);

  // 3 x 3 blocks truncate: a block summing to 899 gives 99.
  cv::Mat big(960, 960, CV_8UC3, cv::Scalar::all(100));
  big.at<cv::Vec3b>(0, 0) = cv::Vec3b(99, 99, 99);
  EXPECT_EQ(resample(big, {320, 320}).at<cv::Vec3b>(0, 0)[0], 99);
  // And so does a 7 x 7 block one short of 49 x 250, 249.98 as a float product.
  cv::Mat high(70, 70, CV_8UC1, cv::Scalar::all(250));
  high.at<uint8_t>(0, 0) = 249;
  EXPECT_EQ(resample(high, {10, 10}).at<uint8_t>(0, 0), 249);

  // Fractional factors: flat 100 and 200 stay exact, 15 loses a count somewhere.
  for (const int value : {100, 200}) {
    for (const int side : {480, 720}) {
      const cv::Mat flat(side, side, CV_8UC3, cv::Scalar::all(value));
      EXPECT_EQ(cv::norm(resample(flat, {320, 320}),
                         cv::Mat(320, 320, CV_8UC3, cv::Scalar::all(value)), cv::NORM_INF),
                0)
          << side;
    }
  }
  double low = 0;
  cv::minMaxLoc(resample(cv::Mat(720, 720, CV_8UC3, cv::Scalar::all(15)), {320, 320}), &low);
  EXPECT_EQ(low, 14);

  // A pure doubling replicates, and equal sizes copy.
  const cv::Mat small = randomImage({160, 160}, CV_8UC3, 0, 255, 4);
  cv::Mat replicated;
  cv::resize(small, replicated, {320, 320}, 0, 0, cv::INTER_NEAREST);
  EXPECT_EQ(cv::norm(resample(small, {320, 320}), replicated, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(resample(small, {160, 160}), small, cv::NORM_INF), 0);

  // Growing in y only: pairs of columns averaged, half up.
  const cv::Mat wide = randomImage({640, 200}, CV_8UC3, 0, 255, 5);
  const cv::Mat grown = resample(wide, {320, 320});
  for (int x : {0, 17, 319}) {
    const int expected =
        (wide.at<cv::Vec3b>(0, 2 * x)[1] + wide.at<cv::Vec3b>(0, 2 * x + 1)[1] + 1) / 2;
    EXPECT_NEAR(grown.at<cv::Vec3b>(0, x)[1], expected, 0) << x;
  }
}

// The sampling is the area rule's, so OpenCV's area resize agrees within the count that the
// truncating conversions may lose, at awkward sizes of every branch.
TEST(QsegResize, SamplesAsTheAreaRule) {
  const cv::Mat noise = randomImage({997, 661}, CV_8UC3, 0, 255, 7);
  const cv::Size sizes[] = {{320, 320}, {288, 288}, {331, 217}, {1500, 700}, {400, 300}};
  for (const cv::Size from : {cv::Size{997, 661}, cv::Size{641, 479}, cv::Size{301, 211}}) {
    const cv::Mat src = noise(cv::Rect({0, 0}, from));
    for (const cv::Size to : sizes) {
      cv::Mat expected;
      cv::resize(src, expected, to, 0, 0, cv::INTER_AREA);
      EXPECT_LE(cv::norm(resample(src, to), expected, cv::NORM_INF), 1) << from << " " << to;
      EXPECT_EQ(cv::norm(resample(src, to), areaRule(src, to), cv::NORM_INF), 0)
          << from << " " << to;
    }
  }
  // Bit for bit at the branches' edges: 2 x 2 blocks of one and four channels, blocks of 7 x 7
  // (whose float reciprocal truncates some whole means one low), a factor within 1e-3 of 2 that
  // is not integral, one axis kept while the other shrinks or grows, and small enlargements whose
  // last columns take one tap.
  struct Case {
    cv::Size from;
    int type;
    cv::Size to;
  };
  const Case cases[] = {
      {{64, 48}, CV_8UC1, {32, 24}},
      {{64, 48}, CV_8UC4, {32, 24}},
      {{350, 70}, CV_8UC3, {50, 10}},
      {{99, 66}, CV_8UC3, {33, 22}},
      {{4001, 2}, CV_8UC1, {2000, 1}},
      {{640, 200}, CV_8UC3, {320, 200}},
      {{200, 100}, CV_8UC3, {200, 250}},
      {{5, 7}, CV_8UC3, {12, 9}},
      {{7, 5}, CV_8UC1, {31, 17}},
      {{640, 200}, CV_8UC3, {320, 320}},
      // A factor of 1.0005, whose cells end a few thousandths past a sample: the table leaves
      // those thousandths out.
      {{2001, 3}, CV_8UC1, {2000, 3}},
  };
  for (const Case& c : cases) {
    const cv::Mat src = randomImage(c.from, c.type, 0, 255, 11);
    EXPECT_EQ(cv::norm(resample(src, c.to), areaRule(src, c.to), cv::NORM_INF), 0)
        << c.from << " " << c.to << " " << c.type;
  }
  // Flat 11 x 11 blocks of every value: the float reciprocal of 121 brings many a mean one low.
  cv::Mat blocks(11, 11 * 256, CV_8UC1);
  for (int v = 0; v < 256; ++v) blocks.colRange(11 * v, 11 * v + 11).setTo(v);
  const cv::Mat means = resample(blocks, {256, 1});
  EXPECT_EQ(cv::norm(means, areaRule(blocks, {256, 1}), cv::NORM_INF), 0);
  int low = 0, wrong = 0;
  for (int v = 0; v < 256; ++v) {
    low += means.at<uint8_t>(0, v) == v - 1;
    wrong += means.at<uint8_t>(0, v) != v && means.at<uint8_t>(0, v) != v - 1;
  }
  EXPECT_GT(low, 0);
  EXPECT_EQ(wrong, 0);
}

TEST(QsegRect, NormalisesToEvenCropsInsideTheImage) {
  struct Case {
    QsegRect in;
    int width, height;
    QsegRect out;
  };
  const Case cases[] = {
      {{100, 50, 419, 369}, 640, 480, {100, 50, 419, 369}},
      {{101, 51, 420, 370}, 640, 480, {100, 50, 419, 369}},
      {{300, 200, 100, 50}, 640, 480, {100, 50, 299, 199}},
      {{-5, -5, 9999, 9999}, 640, 480, {0, 0, 639, 479}},
      {{4, 4, 4, 4}, 5, 5, {2, 2, 3, 3}},  // the last line of an odd side is even
      {{0, 0, 0, 0}, 2, 2, {0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    QsegRect r = c.in;
    ASSERT_EQ(QsegNormalizeRect(c.height, c.width, &r), kOk);
    EXPECT_EQ(r, c.out) << c.in.left << " " << c.width;
    EXPECT_LT(r.right, c.width);
    EXPECT_LT(r.bottom, c.height);
  }
  QsegRect r{0, 0, 0, 0};
  EXPECT_EQ(QsegNormalizeRect(5, 1, &r), kBadArgument);
}

TEST(QsegRotate, TurnsClockwise) {
  const uint8_t src[] = {1, 2, 3, 4, 5, 6};  // 3 wide, 2 high
  uint8_t dst[6] = {};
  ASSERT_EQ(QsegRotateInterleaved(90, src, dst, 1, 3, 2), kOk);
  EXPECT_EQ(std::vector<uint8_t>(dst, dst + 6), (std::vector<uint8_t>{4, 1, 5, 2, 6, 3}));
  ASSERT_EQ(QsegRotateInterleaved(270, src, dst, 1, 3, 2), kOk);
  EXPECT_EQ(std::vector<uint8_t>(dst, dst + 6), (std::vector<uint8_t>{3, 6, 2, 5, 1, 4}));
  ASSERT_EQ(QsegRotateInterleaved(180, src, dst, 1, 3, 2), kOk);
  EXPECT_EQ(std::vector<uint8_t>(dst, dst + 6), (std::vector<uint8_t>{6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(QsegRotateInterleaved(45, src, dst, 1, 3, 2), kBadArgument);
  ASSERT_EQ(QsegRotateInterleaved(360, src, dst, 1, 3, 2), kOk);
  EXPECT_EQ(std::vector<uint8_t>(dst, dst + 6), std::vector<uint8_t>(src, src + 6));
}

class Prepare : public testing::Test {
 protected:
  Prepare() {
    engine_.inputWidth = engine_.inputHeight = 320;
    engine_.manager = manager_.get();
  }
  Status prepare(const OvraImage& image, const QsegRect* rect, uint32_t rotation, uint8_t mode) {
    out_.assign(320 * 320 * 3, 0);
    return QsegPrep_ToNetInput(engine_, &image, rect, rotation, out_.data(), mode);
  }
  cv::Mat result() { return cv::Mat(320, 320, CV_8UC3, out_.data()).clone(); }

  Manager manager_{30 * kMiB};
  QsegEngine engine_;
  std::vector<uint8_t> out_;
};

OvraImage view(uint32_t format, const cv::Mat& image, int width) {
  return singlePlaneImage(format, width, image.rows, image.data, static_cast<int>(image.step));
}

TEST_F(Prepare, CopiesWhatIsAlreadyTheNetsSize) {
  const cv::Mat exact = randomImage({320, 320}, CV_8UC3, 0, 255, 1);
  ASSERT_EQ(prepare(view(OVRA_PAF_BGR, exact, 320), nullptr, 0, 0), kOk);
  EXPECT_EQ(cv::norm(result(), exact, cv::NORM_INF), 0);

  // A crop of exactly the net's size is copied in modes 0 and 1, in either corner order.
  const cv::Mat large = randomImage({640, 480}, CV_8UC3, 0, 255, 2);
  const cv::Mat crop = large(cv::Rect(100, 50, 320, 320));
  for (const QsegRect rect : {QsegRect{100, 50, 419, 369}, QsegRect{420, 370, 101, 51}}) {
    for (const uint8_t mode : {0, 1}) {
      ASSERT_EQ(prepare(view(OVRA_PAF_BGR, large, 640), &rect, 0, mode), kOk);
      EXPECT_EQ(cv::norm(result(), crop, cv::NORM_INF), 0) << int{mode};
    }
  }
  // Mode 1 with one side equal to the net's: the bilinear scaler, no black edge.
  const QsegRect tall{100, 0, 419, 479};
  ASSERT_EQ(prepare(view(OVRA_PAF_BGR, large, 640), &tall, 0, 1), kOk);
  const cv::Mat bilinear = result();
  ASSERT_EQ(prepare(view(OVRA_PAF_BGR, large, 640), &tall, 0, 0), kOk);
  EXPECT_EQ(cv::norm(result(), bilinear, cv::NORM_INF), 0);
  EXPECT_GT(cv::mean(bilinear.col(319))[0], 50);
}

TEST_F(Prepare, TurnsAfterScaling) {
  const cv::Mat source = randomImage({640, 480}, CV_8UC3, 0, 255, 6);
  ASSERT_EQ(prepare(view(OVRA_PAF_BGR, source, 640), nullptr, 0, 2), kOk);
  const cv::Mat upright = result();
  for (const uint32_t rotation : {90u, 180u, 270u, 360u}) {
    ASSERT_EQ(prepare(view(OVRA_PAF_BGR, source, 640), nullptr, rotation, 2), kOk);
    cv::Mat expected;
    if (rotation == 360) {
      expected = upright;
    } else {
      // The scale comes first, to the turned size.
      cv::Mat scaled(320, 320, CV_8UC3);
      QsegResize(source.data, static_cast<int>(source.step), 640, 480, scaled.data, 960, 320, 320,
                 3, 2);
      cv::rotate(scaled, expected,
                 rotation == 90    ? cv::ROTATE_90_CLOCKWISE
                 : rotation == 180 ? cv::ROTATE_180
                                   : cv::ROTATE_90_COUNTERCLOCKWISE);
    }
    EXPECT_EQ(cv::norm(result(), expected, cv::NORM_INF), 0) << rotation;
  }
  // A net wider than high: a quarter turn either way scales to the exchanged size first.
  QsegEngine wide;
  wide.inputWidth = 320;
  wide.inputHeight = 160;
  wide.manager = manager_.get();
  cv::Mat tall(320, 160, CV_8UC3);
  QsegResize(source.data, static_cast<int>(source.step), 640, 480, tall.data, 480, 160, 320, 3, 2);
  for (const uint32_t rotation : {90u, 270u}) {
    cv::Mat turned(160, 320, CV_8UC3), expected;
    const OvraImage image = view(OVRA_PAF_BGR, source, 640);
    ASSERT_EQ(QsegPrep_ToNetInput(wide, &image, nullptr, rotation, turned.data, 2), kOk);
    cv::rotate(tall, expected,
               rotation == 90 ? cv::ROTATE_90_CLOCKWISE : cv::ROTATE_90_COUNTERCLOCKWISE);
    EXPECT_EQ(cv::norm(turned, expected, cv::NORM_INF), 0) << rotation;
  }
  // Gray sources take 360 as 0 too.
  const cv::Mat gray = randomImage({640, 480}, CV_8UC1, 0, 255, 8);
  ASSERT_EQ(prepare(view(OVRA_PAF_GRAY, gray, 640), nullptr, 0, 0), kOk);
  const std::vector<uint8_t> grayUpright(out_.begin(), out_.begin() + 320 * 320);
  ASSERT_EQ(prepare(view(OVRA_PAF_GRAY, gray, 640), nullptr, 360, 0), kOk);
  EXPECT_EQ(std::vector<uint8_t>(out_.begin(), out_.begin() + 320 * 320), grayUpright);
  // Colour and two-plane YUV refuse other angles in the resampler only.
  EXPECT_EQ(prepare(view(OVRA_PAF_BGR, source, 640), nullptr, 45, 0), kBadArgument);
  cv::Mat nv21(480 * 3 / 2, 640, CV_8U, cv::Scalar(128));
  OvraImage yuv = view(OVRA_PAF_YUV420_VUVU, nv21, 640);
  yuv.i32Height = 480;
  yuv.ppu8Plane[1] = nv21.ptr(480);
  yuv.pi32Pitch[1] = 640;
  EXPECT_EQ(prepare(yuv, nullptr, 45, 0), kOk);
  EXPECT_EQ(prepare(yuv, nullptr, 45, 1), kOk);
  EXPECT_EQ(prepare(yuv, nullptr, 45, 2), kBadArgument);
  EXPECT_EQ(prepare(yuv, nullptr, 90, 0), kOk);
  EXPECT_NEAR(cv::mean(result())[0], 128, 1);
}

// Two-plane 4:2:0 is scaled and turned in its own planes (or, by the resampler, after conversion);
// either way the turned input is the upright one turned, and the chroma order is only a format.
TEST_F(Prepare, TurnsTwoPlaneYuvLikeColour) {
  const cv::Mat vu = randomImage({640, 720}, CV_8U, 0, 255, 9);
  cv::Mat uv = vu.clone();
  for (int y = 480; y < 720; ++y) {
    for (int x = 0; x < 640; x += 2) std::swap(uv.at<uint8_t>(y, x), uv.at<uint8_t>(y, x + 1));
  }
  const auto twoPlane = [](uint32_t format, const cv::Mat& planes) {
    OvraImage image = view(format, planes, 640);
    image.i32Height = 480;
    image.ppu8Plane[1] = const_cast<uint8_t*>(planes.ptr(480));
    image.pi32Pitch[1] = 640;
    return image;
  };
  for (const uint8_t mode : {0, 1, 2}) {
    ASSERT_EQ(prepare(twoPlane(OVRA_PAF_YUV420_VUVU, vu), nullptr, 0, mode), kOk);
    const cv::Mat upright = result();
    EXPECT_GT(cv::norm(upright, cv::NORM_L1), 0);
    ASSERT_EQ(prepare(twoPlane(OVRA_PAF_YUV420_LP, uv), nullptr, 0, mode), kOk);
    EXPECT_EQ(cv::norm(result(), upright, cv::NORM_INF), 0) << int{mode};
    for (const uint32_t rotation : {90u, 180u, 270u}) {
      ASSERT_EQ(prepare(twoPlane(OVRA_PAF_YUV420_LP, uv), nullptr, rotation, mode), kOk);
      cv::Mat expected;
      cv::rotate(upright, expected,
                 rotation == 90    ? cv::ROTATE_90_CLOCKWISE
                 : rotation == 180 ? cv::ROTATE_180
                                   : cv::ROTATE_90_COUNTERCLOCKWISE);
      EXPECT_EQ(cv::norm(result(), expected, cv::NORM_INF), 0) << int{mode} << " " << rotation;
    }
  }
}

TEST_F(Prepare, RefusesBadSources) {
  const cv::Mat narrow(100, 1, CV_8UC3, cv::Scalar::all(9));
  const QsegRect rect{0, 0, 0, 10};
  EXPECT_EQ(prepare(view(OVRA_PAF_BGR, narrow, 1), &rect, 0, 0), kBadArgument);
  EXPECT_EQ(prepare(view(OVRA_PAF_RGB, narrow, 1), nullptr, 0, 0), kBadArgument);
  EXPECT_EQ(QsegPrep_ToNetInput(engine_, nullptr, nullptr, 0, out_.data(), 0), kBadArgument);
  // A missing plane is refused on the paths that copy as well as on those that scale.
  const cv::Mat exact(320, 320, CV_8UC3, cv::Scalar::all(9));
  OvraImage planeless = view(OVRA_PAF_BGR, exact, 320);
  planeless.ppu8Plane[0] = nullptr;
  for (const uint8_t mode : {0, 2}) EXPECT_EQ(prepare(planeless, nullptr, 0, mode), kNullArgument);
  cv::Mat nv12(480, 320, CV_8U, cv::Scalar(128));
  OvraImage yuv = view(OVRA_PAF_YUV420_LP, nv12, 320);
  yuv.i32Height = 320;
  EXPECT_EQ(prepare(yuv, nullptr, 0, 2), kNullArgument);
  // Planar 4:2:0 is no source here; a gray image takes only quarter turns.
  yuv.u32PixelArrayFormat = OVRA_PAF_YUV420PLANAR;
  EXPECT_EQ(prepare(yuv, nullptr, 0, 0), kBadArgument);
  const cv::Mat gray(400, 400, CV_8UC1, cv::Scalar(9));
  EXPECT_EQ(prepare(view(OVRA_PAF_GRAY, gray, 400), nullptr, 45, 0), kBadArgument);
}

// The box means serve only a crop larger than the net on both sides; any other crop, and a source
// smaller than the net, is scaled bilinearly, as mode 0 scales it.
TEST_F(Prepare, AreaOnlyForACropLargerOnBothSides) {
  cv::Mat bgr = randomImage({700, 700}, CV_8UC3, 0, 255, 21);
  const auto scaled = [&](const OvraImage& image, const QsegRect* rect, uint8_t mode) {
    EXPECT_EQ(prepare(image, rect, 0, mode), kOk);
    return result();
  };
  const struct {
    QsegRect rect;
    bool area;
  } crops[] = {{{0, 0, 639, 319}, false},
               {{0, 0, 319, 639}, false},
               {{0, 0, 639, 321}, true},
               {{0, 0, 321, 639}, true}};
  for (const auto& [rect, area] : crops) {
    SCOPED_TRACE(testing::Message() << rect.right + 1 << " x " << rect.bottom + 1);
    const OvraImage image = view(OVRA_PAF_BGR, bgr, 700);
    EXPECT_EQ(cv::norm(scaled(image, &rect, 1), scaled(image, &rect, 0), cv::NORM_INF) == 0, !area);
  }
  cv::Mat nv12 = randomImage({200, 300}, CV_8UC1, 0, 255, 22);
  OvraImage yuv = view(OVRA_PAF_YUV420_LP, nv12, 200);
  yuv.i32Height = 200;
  yuv.ppu8Plane[1] = nv12.ptr(200);
  yuv.pi32Pitch[1] = 200;
  EXPECT_EQ(cv::norm(scaled(yuv, nullptr, 1), scaled(yuv, nullptr, 0), cv::NORM_INF), 0);
}

}  // namespace
}  // namespace zephyl::test
