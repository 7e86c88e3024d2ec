#include "runners/sky_segmenter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "imgcore/ovra_image.h"
#include "runners/sky_regions.h"
#include "support/pictures.h"
#include "written_nets.h"

namespace zephyl::test {
namespace {

constexpr int kSide = kSkyNetSide;

// Sky where the red byte is 124 or more: the normalised red is then at least 0.
WrittenNet redIsSky() { return pointwiseNet(kSide, 3, {-1, 0, 0, 1, 0, 0}, {0, 0}, true); }

class SkySegmenter : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(initSkySegmenter(manager_.get(), &handle_, net_.image()), kOk);
  }
  void TearDown() override { EXPECT_EQ(TERRAVU_UnInit(handle_), kOk); }

  // The mask of an image, with a pitch as the segmenter gives it.
  Status segment(const OvraImage& image, uint16_t rotation, cv::Mat* mask) {
    storage_.assign(static_cast<size_t>(image.i32Height) * (image.i32Width + 4), 77);
    OvraImage out = singlePlaneImage(OVRA_PAF_GRAY, 1, 1, storage_.data(), 1);
    const Status status = TERRAVU_Terravumentation(handle_, &image, &rotation, &out);
    if (status == kOk) {
      EXPECT_EQ(out.i32Width, image.i32Width);
      EXPECT_EQ(out.i32Height, image.i32Height);
      EXPECT_EQ(out.pi32Pitch[0], (image.i32Width + 3) / 4 * 4);
      *mask =
          cv::Mat(out.i32Height, out.i32Width, CV_8U, storage_.data(), out.pi32Pitch[0]).clone();
    }
    return status;
  }

  Manager manager_{40 * kMiB};
  WrittenNet net_ = redIsSky();
  TerravuHandle* handle_ = nullptr;
  std::vector<uint8_t> storage_;
};

cv::Mat leftBright(cv::Size size, int columns) {
  cv::Mat bgr(size, CV_8UC3, cv::Scalar::all(40));
  bgr.colRange(0, columns).setTo(cv::Scalar::all(210));
  return bgr;
}

OvraImage view(uint32_t format, cv::Mat& image) {
  return singlePlaneImage(format, image.cols, image.rows, image.data, static_cast<int>(image.step));
}

TEST_F(SkySegmenter, TurnsTheImageUprightAndTheMaskBack) {
  cv::Mat bgr = leftBright({771, 500}, 200);
  for (const uint16_t rotation : {0, 1, 2, 3, 90, 180, 270}) {
    cv::Mat mask;
    ASSERT_EQ(segment(view(OVRA_PAF_BGR, bgr), rotation, &mask), kOk) << rotation;
    EXPECT_EQ(cv::countNonZero(mask.colRange(0, 190) != kSkyLabel), 0) << rotation;
    EXPECT_EQ(cv::countNonZero(mask.colRange(210, mask.cols)), 0) << rotation;
  }
  // One column past a multiple of four: the mask's rows are padded to the next multiple.
  cv::Mat narrow = leftBright({385, 400}, 100);
  cv::Mat mask;
  ASSERT_EQ(segment(view(OVRA_PAF_BGR, narrow), 0, &mask), kOk);
  EXPECT_EQ(cv::countNonZero(mask.colRange(0, 90) != kSkyLabel), 0);
}

// At the net's own size a red island of 140 pixels stays sky and one of 139 takes the dark above
// it. Twice that size, each net pixel is the mean of a 2 x 2 block, rounded down: columns of 0 and
// 250 give a red of 125, sky; 0 and 247 one of 123, not sky.
TEST_F(SkySegmenter, KeepsIslandsOfTheLeastAreaAndMeansEachBlock) {
  for (const int area : {140, 139}) {
    cv::Mat bgr(kSide, kSide, CV_8UC3, cv::Scalar::all(40));
    bgr(cv::Rect(100, 100, 10, 13)).setTo(cv::Scalar(0, 0, 210));
    bgr(cv::Rect(110, 100, 1, area - 130)).setTo(cv::Scalar(0, 0, 210));
    cv::Mat mask;
    ASSERT_EQ(segment(view(OVRA_PAF_BGR, bgr), 0, &mask), kOk);
    EXPECT_EQ(cv::countNonZero(mask == kSkyLabel), area == 140 ? 140 : 0) << area;
  }
  for (const int red : {250, 247}) {
    cv::Mat bgr(2 * kSide, 2 * kSide, CV_8UC3, cv::Scalar::all(0));
    for (int x = 1; x < bgr.cols; x += 2) bgr.col(x).setTo(cv::Scalar(0, 0, red));
    cv::Mat mask;
    ASSERT_EQ(segment(view(OVRA_PAF_BGR, bgr), 0, &mask), kOk);
    EXPECT_EQ(cv::countNonZero(mask != kSkyLabel), red == 250 ? 0 : mask.total()) << red;
  }
}

TEST_F(SkySegmenter, ReadsEveryFormatAlike) {
  const cv::Size size(800, 600);
  cv::Mat bgr = leftBright(size, 300);
  cv::Mat expected;
  ASSERT_EQ(segment(view(OVRA_PAF_BGR, bgr), 0, &expected), kOk);
  ASSERT_GT(cv::countNonZero(expected), 0);

  cv::Mat rgb;
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  cv::Mat gray;
  cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
  // Neutral YUV: luma as gray, every chroma sample 128.
  cv::Mat twoPlane(size.height * 3 / 2, size.width, CV_8U, cv::Scalar(128));
  gray.copyTo(twoPlane.rowRange(0, size.height));
  cv::Mat planar = twoPlane.clone();
  // Y0 U Y1 V; the edge lies between two pairs.
  cv::Mat packed(size.height, size.width * 2, CV_8U, cv::Scalar(128));
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) packed.at<uint8_t>(y, 2 * x) = gray.at<uint8_t>(y, x);
  }
  cv::Mat mask;
  EXPECT_EQ(segment(view(OVRA_PAF_RGB, rgb), 0, &mask), kOk);
  EXPECT_EQ(cv::norm(mask, expected, cv::NORM_INF), 0);
  for (const uint32_t format : {OVRA_PAF_YUV420_LP, OVRA_PAF_YUV420_VUVU}) {
    OvraImage image = view(format, twoPlane);
    image.i32Height = size.height;
    image.ppu8Plane[1] = twoPlane.ptr(size.height);
    image.pi32Pitch[1] = size.width;
    ASSERT_EQ(segment(image, 0, &mask), kOk) << format;
    EXPECT_EQ(cv::norm(mask, expected, cv::NORM_INF), 0) << format;
  }
  OvraImage yuyv = view(OVRA_PAF_YUYV, packed);
  yuyv.i32Width = size.width;
  ASSERT_EQ(segment(yuyv, 0, &mask), kOk);
  EXPECT_EQ(cv::norm(mask, expected, cv::NORM_INF), 0);
  OvraImage i420 = view(OVRA_PAF_YUV420PLANAR, planar);
  i420.i32Height = size.height;
  i420.ppu8Plane[1] = planar.ptr(size.height);
  i420.ppu8Plane[2] = planar.ptr(size.height) + size.width / 2;
  i420.pi32Pitch[1] = i420.pi32Pitch[2] = size.width;
  ASSERT_EQ(segment(i420, 0, &mask), kOk);
  EXPECT_EQ(cv::norm(mask, expected, cv::NORM_INF), 0);
}

// Luma 100 everywhere; red chroma (V 168) on the left, blue (U 168) on the right. Only V adds to
// red, so the left alone is sky wherever a format keeps its chroma.
TEST_F(SkySegmenter, ReadsChromaWhereEachFormatKeepsIt) {
  const int width = 800, height = 600, edge = 300;
  const auto chroma = [&](int x, bool wantV) {
    return static_cast<uint8_t>((x < edge) == wantV ? 168 : 128);
  };
  const auto check = [&](const OvraImage& image, const char* name) {
    cv::Mat mask;
    ASSERT_EQ(segment(image, 0, &mask), kOk) << name;
    EXPECT_EQ(cv::countNonZero(mask.colRange(0, edge - 10) != kSkyLabel), 0) << name;
    EXPECT_EQ(cv::countNonZero(mask.colRange(edge + 10, width)), 0) << name;
  };
  // Two-plane: pairs of U, V or V, U at half height.
  for (const auto& [format, uFirst] :
       {std::pair{OVRA_PAF_YUV420_LP, true}, std::pair{OVRA_PAF_YUV420_VUVU, false}}) {
    cv::Mat planes(height * 3 / 2, width, CV_8U, cv::Scalar(100));
    for (int y = height; y < planes.rows; ++y) {
      for (int x = 0; x < width; x += 2) {
        planes.at<uint8_t>(y, x) = chroma(x, !uFirst);
        planes.at<uint8_t>(y, x + 1) = chroma(x, uFirst);
      }
    }
    OvraImage image = view(format, planes);
    image.i32Height = height;
    image.ppu8Plane[1] = planes.ptr(height);
    image.pi32Pitch[1] = width;
    check(image, uFirst ? "two-plane U V" : "two-plane V U");
  }
  // Three planes: U, then V, each of half size.
  cv::Mat luma(height, width, CV_8U, cv::Scalar(100)), u(height / 2, width / 2, CV_8U),
      v(height / 2, width / 2, CV_8U);
  for (int x = 0; x < width / 2; ++x) {
    u.col(x).setTo(chroma(2 * x, false));
    v.col(x).setTo(chroma(2 * x, true));
  }
  OvraImage planar = view(OVRA_PAF_YUV420PLANAR, luma);
  planar.ppu8Plane[1] = u.data;
  planar.ppu8Plane[2] = v.data;
  planar.pi32Pitch[1] = planar.pi32Pitch[2] = width / 2;
  check(planar, "planar");
  // Packed 4:2:2, with the byte offsets of U and V in each pair.
  struct Packed {
    uint32_t format;
    int u, v;
  };
  for (const Packed p : {Packed{OVRA_PAF_YUYV, 1, 3}, Packed{OVRA_PAF_Y1VY0U, 3, 1},
                         Packed{0x505, 1, 3}, Packed{0x506, 3, 1}}) {
    cv::Mat packed(height, 2 * width, CV_8U, cv::Scalar(100));
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; x += 2) {
        packed.at<uint8_t>(y, 2 * x + p.u) = chroma(x, false);
        packed.at<uint8_t>(y, 2 * x + p.v) = chroma(x, true);
      }
    }
    OvraImage image = view(p.format, packed);
    image.i32Width = width;
    check(image, std::to_string(p.format).c_str());
  }
}

TEST_F(SkySegmenter, RefusesWhatItCannotRead) {
  cv::Mat narrow = leftBright({383, 400}, 100), low = leftBright({400, 383}, 100);
  cv::Mat gray(400, 400, CV_8U, cv::Scalar(100));
  cv::Mat uyvy(400, 800, CV_8U, cv::Scalar(100));
  cv::Mat mask;
  EXPECT_EQ(segment(view(OVRA_PAF_BGR, narrow), 0, &mask), kBadArgument);
  EXPECT_EQ(segment(view(OVRA_PAF_BGR, low), 0, &mask), kBadArgument);
  EXPECT_EQ(segment(view(OVRA_PAF_GRAY, gray), 0, &mask), kUnsupported);
  EXPECT_EQ(segment(view(OVRA_PAF_GRAY, gray), 45, &mask), kUnsupported);
  OvraImage packed = view(OVRA_PAF_UYVY, uyvy);
  packed.i32Width = 400;
  EXPECT_EQ(segment(packed, 0, &mask), kUnsupported);

  // An unknown turn writes nothing, not even the size.
  cv::Mat bgr = leftBright({400, 400}, 100);
  OvraImage source = view(OVRA_PAF_BGR, bgr);
  std::vector<uint8_t> plane(400 * 400, 77);
  OvraImage out = singlePlaneImage(OVRA_PAF_GRAY, 1, 1, plane.data(), 1);
  const uint16_t turn = 45;
  EXPECT_EQ(TERRAVU_Terravumentation(handle_, &source, &turn, &out), kBadArgument);
  EXPECT_EQ(TERRAVU_Terravumentation(handle_, &source, nullptr, &out), kBadArgument);
  EXPECT_EQ(out.i32Width, 1);
  EXPECT_EQ(std::count(plane.begin(), plane.end(), 77), static_cast<ptrdiff_t>(plane.size()));
  EXPECT_EQ(TERRAVU_Terravumentation(nullptr, &source, &turn, &out), kFailed);
}

TEST_F(SkySegmenter, LeavesItsModelAloneSoThatTwoCanRun) {
  const std::vector<std::byte> image = net_.model.image;
  TerravuHandle* second = nullptr;
  ASSERT_EQ(initSkySegmenter(manager_.get(), &second, net_.image()), kOk);
  cv::Mat bgr = leftBright({384, 384}, 100);
  cv::Mat first, other;
  ASSERT_EQ(segment(view(OVRA_PAF_BGR, bgr), 0, &first), kOk);
  std::swap(second, handle_);
  ASSERT_EQ(segment(view(OVRA_PAF_BGR, bgr), 0, &other), kOk);
  std::swap(second, handle_);
  EXPECT_EQ(cv::norm(first, other, cv::NORM_INF), 0);
  EXPECT_EQ(cv::countNonZero(first.colRange(0, 100) != kSkyLabel), 0);
  EXPECT_EQ(TERRAVU_UnInit(second), kOk);
  EXPECT_TRUE(net_.model.image == image);
}

// The net sees (byte - mean) / spread of each channel, and YUV turned into RGB by the BT.601
// formula. A net that calls sky every pixel whose channel reaches 1 after that tells, at values on
// either side of a threshold, whether the segmenter fed it the right number.
TEST(SkySegmenterInput, NormalisesEachChannelAndTurnsYuvIntoRgb) {
  constexpr float kMeans[3] = {123.675F, 116.28F, 103.53F};  // R, G, B
  constexpr float kSpreads[3] = {58.395F, 57.12F, 57.375F};
  const Manager manager(40 * kMiB);
  // The mask of one image through the net for channel c, and the share of it that is sky.
  const auto skyMask = [&](int channel, const OvraImage& image, float bias = 1) {
    std::vector<float> weights(6, 0.0F);
    weights[3 + channel] = 1;
    const WrittenNet net = pointwiseNet(kSide, 3, weights, {bias, 0});
    TerravuHandle* handle = nullptr;
    EXPECT_EQ(initSkySegmenter(manager.get(), &handle, net.image()), kOk);
    std::vector<uint8_t> plane(static_cast<size_t>(image.i32Width) * image.i32Height);  // 4 | W
    OvraImage out = singlePlaneImage(OVRA_PAF_GRAY, 1, 1, plane.data(), 1);
    const uint16_t turn = 0;
    EXPECT_EQ(TERRAVU_Terravumentation(handle, &image, &turn, &out), kOk);
    EXPECT_EQ(TERRAVU_UnInit(handle), kOk);
    return plane;
  };
  const auto skyShare = [&](int channel, const OvraImage& image, float bias = 1) {
    const std::vector<uint8_t> plane = skyMask(channel, image, bias);
    return static_cast<double>(std::ranges::count(plane, kSkyLabel)) / plane.size();
  };
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    const int threshold = static_cast<int>(std::ceil(kMeans[c] + kSpreads[c]));
    for (const int value : {threshold - 1, threshold}) {
      cv::Mat bgr(kSide, kSide, CV_8UC3, cv::Scalar::all(0));
      bgr.setTo(cv::Scalar(c == 2 ? value : 0, c == 1 ? value : 0, c == 0 ? value : 0));
      EXPECT_EQ(skyShare(c, view(OVRA_PAF_BGR, bgr)), value == threshold ? 1.0 : 0.0) << value;
    }
  }
  // Against other levels of the other score, sky from the least byte whose normalised value
  // reaches it: the mean alone, half a spread below, two spreads above.
  for (int c = 0; c < 3; ++c) {
    for (const float level : {0.0F, -0.5F, 2.0F}) {
      SCOPED_TRACE(testing::Message() << c << " at " << level);
      int threshold = 0;
      while ((static_cast<float>(threshold) - kMeans[c]) / kSpreads[c] < level) ++threshold;
      for (const int value : {threshold - 1, threshold}) {
        cv::Mat bgr(kSide, kSide, CV_8UC3, cv::Scalar::all(0));
        bgr.setTo(cv::Scalar(c == 2 ? value : 0, c == 1 ? value : 0, c == 0 ? value : 0));
        EXPECT_EQ(skyShare(c, view(OVRA_PAF_BGR, bgr), level), value == threshold ? 1.0 : 0.0)
            << value;
      }
    }
  }
  // The fixed-point conversion where a coefficient's last digits show: far chroma against the
  // thresholds of the mean (green) and of two spreads (blue).
  const struct {
    int channel, y, u, v;
    float level;
    int oddY = -1;  // luma of the odd columns of a source twice the net's side
  } fixedCases[] = {{1, 160, 255, 128, 0},
                    {1, 161, 255, 128, 0},
                    {2, 6, 248, 128, 2},
                    {2, 5, 248, 128, 2},
                    {0, 13, 128, 249, 1},
                    {0, 12, 128, 249, 1},
                    // Luma weighs 16384 to a unit: blue 72 here, 71 with 16383.
                    {2, 52, 139, 128, -0.558F},
                    // The mean of four lumas is rounded down: 52.5 gives blue 72, not 73.
                    {2, 52, 139, 128, -0.54F, 53},
                    // Where one unit of the red and of green's blue coefficient shows: red 137
                    // (138 with 22988) and green 60 (61 with 5637), each against the next byte.
                    {0, 0, 128, 226, (138 - 123.675F) / 58.395F},
                    {1, 23, 19, 128, (61 - 116.28F) / 57.12F},
                    // A green sum that is a whole number of units before its rounding half: 102,
                    // and 101 with a half of 8191; the level lies between the two.
                    {1, 100, 161, 110, (101.5F - 116.28F) / 57.12F}};
  for (const auto& k : fixedCases) {
    SCOPED_TRACE(testing::Message() << k.channel << ": " << k.y << " " << k.u << " " << k.v);
    const int side = k.oddY < 0 ? kSide : 2 * kSide;
    const int luma = k.oddY < 0 ? k.y : (2 * k.y + 2 * k.oddY) / 4;
    const int t = luma * 16384, u = k.u - 128, v = k.v - 128;
    const int rgb[3] = {(t + 22987 * v + 8192) >> 14, (t - 5636 * u - 11698 * v + 8192) >> 14,
                        (t + 29049 * u + 8192) >> 14};
    const float normalised =
        (static_cast<float>(std::clamp(rgb[k.channel], 0, 255)) - kMeans[k.channel]) /
        kSpreads[k.channel];
    cv::Mat planes(side * 3 / 2, side, CV_8U, cv::Scalar(k.y));
    for (int y = 0; y < side && k.oddY >= 0; ++y) {
      for (int x = 1; x < side; x += 2) planes.at<uint8_t>(y, x) = static_cast<uint8_t>(k.oddY);
    }
    for (int y = side; y < planes.rows; ++y) {
      for (int x = 0; x < side; x += 2) {
        planes.at<uint8_t>(y, x) = static_cast<uint8_t>(k.u);
        planes.at<uint8_t>(y, x + 1) = static_cast<uint8_t>(k.v);
      }
    }
    OvraImage image = view(OVRA_PAF_YUV420_LP, planes);
    image.i32Height = side;
    image.ppu8Plane[1] = planes.ptr(side);
    image.pi32Pitch[1] = side;
    EXPECT_EQ(skyShare(k.channel, image, k.level), normalised >= k.level ? 1.0 : 0.0);
  }
  // At a factor that is no whole number the footprint's second column lies one further for odd
  // columns, and its chroma with it; its second chroma row is y0 / 2 + dy / 2. U alternating by
  // chroma column (or row) between 150 and 250 shows which chroma each work pixel reads: blue
  // reaches 200 from a mean U of 200 up. The stripes are whole columns (rows) of the work image,
  // which the region removal keeps, and reach the mask through the nearest-neighbour table.
  for (const bool across : {true, false}) {
    for (const uint32_t format : {OVRA_PAF_YUV420_LP, OVRA_PAF_YUV420PLANAR}) {
      SCOPED_TRACE(testing::Message() << (across ? "columns" : "rows") << ", format " << format);
      const int w = across ? 1000 : kSide, h = across ? kSide : 1000;
      const auto u = [](int k) { return k % 2 == 0 ? 150 : 250; };
      cv::Mat luma(h, w, CV_8U, cv::Scalar(100));
      cv::Mat pairs(h / 2, w, CV_8U), uPlane(h / 2, w / 2, CV_8U), vPlane(h / 2, w / 2, CV_8U);
      for (int r = 0; r < h / 2; ++r) {
        for (int k = 0; k < w / 2; ++k) {
          const int value = u(across ? k : r);
          pairs.at<uint8_t>(r, 2 * k) = uPlane.at<uint8_t>(r, k) = static_cast<uint8_t>(value);
          pairs.at<uint8_t>(r, 2 * k + 1) = vPlane.at<uint8_t>(r, k) = 128;
        }
      }
      OvraImage image = view(format, luma);
      image.ppu8Plane[1] = format == OVRA_PAF_YUV420_LP ? pairs.data : uPlane.data;
      // Two-plane chroma rows are stepped by the luma pitch, whatever the chroma pitch says.
      image.pi32Pitch[1] = w / 2;
      image.ppu8Plane[2] = vPlane.data;
      image.pi32Pitch[2] = w / 2;
      const int side = across ? w : h;
      const float scale = static_cast<float>(side) / kSide;
      const auto sky = [&](int i) {
        const int x0 = static_cast<int>(scale * static_cast<float>(i));
        const int d = static_cast<int>(scale / 2);
        const int k0 = x0 / 2, k1 = across ? (x0 + d) / 2 : x0 / 2 + d / 2;
        const int mean = (2 * u(k0) + 2 * u(k1)) >> 2;
        const int blue = std::clamp((100 * 16384 + 29049 * (mean - 128) + 8192) >> 14, 0, 255);
        return (static_cast<float>(blue) - kMeans[2]) / kSpreads[2] >=
               (200 - kMeans[2]) / kSpreads[2];
      };
      const std::vector<uint8_t> mask = skyMask(2, image, (200 - kMeans[2]) / kSpreads[2]);
      int wrong = 0, skyLines = 0;
      for (int j = 0; j < side; ++j) {
        const int i = (2 * kSide * j + std::min(kSide, side) - 1) / (2 * side);
        const bool expected = sky(i >= kSide ? i - 1 : i);
        skyLines += expected;
        for (int k = 0; k < kSide; ++k) {
          const size_t at = across ? size_t(k) * w + j : size_t(j) * w + k;
          wrong += (mask[at] == kSkyLabel) != expected;
        }
      }
      EXPECT_EQ(wrong, 0);
      EXPECT_GT(skyLines, 0);
      EXPECT_LT(skyLines, side);
    }
  }
  // Packed 4:2:2 takes its luma from one byte of each pair: that byte 150, the other 50, with grey
  // chroma, is all sky at a blue of 100, the other byte none. At twice the net's height the lower
  // samples lie a row down: rows alternating between the two lumas then average to 100 as well.
  const struct {
    uint32_t format;
    int luma, other;
  } packings[] = {{OVRA_PAF_YUYV, 2, 0}, {OVRA_PAF_Y1VY0U, 2, 0}, {0x505, 0, 2}, {0x506, 0, 2}};
  for (const auto& [format, lumaByte, otherByte] : packings) {
    for (const bool tall : {false, true}) {
      SCOPED_TRACE(testing::Message() << "format " << format << (tall ? ", twice as high" : ""));
      cv::Mat packed(tall ? 2 * kSide : kSide, 2 * kSide, CV_8U, cv::Scalar(128));
      for (int y = 0; y < packed.rows; ++y) {
        for (int x = 0; x < packed.cols; x += 4) {
          const bool high = !tall || y % 2 == 1;  // the work rows start on the low ones
          packed.at<uint8_t>(y, x + lumaByte) = high ? 150 : 50;
          packed.at<uint8_t>(y, x + otherByte) = tall ? (high ? 150 : 50) : 50;
        }
      }
      OvraImage image = view(format, packed);
      image.i32Width = kSide;
      EXPECT_EQ(skyShare(2, image, (100 - kMeans[2]) / kSpreads[2]), 1.0);
    }
  }
  // Flat two-plane YUV (U before V) on both sides of each threshold, as the float formula puts
  // them.
  const struct {
    int channel, y, u, v;
  } cases[] = {{0, 100, 128, 186}, {0, 100, 128, 187}, {1, 200, 128, 165}, {1, 200, 128, 166},
               {1, 200, 204, 128}, {1, 200, 206, 128}, {2, 100, 162, 128}, {2, 100, 163, 128},
               {2, 97, 164, 128}};  // blue 160.8: sky only when rounded
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << k.channel << ": " << k.y << " " << k.u << " " << k.v);
    const double du = k.u - 128, dv = k.v - 128;
    const double rgb[3] = {k.y + 1.402 * dv, k.y - 0.344136 * du - 0.714136 * dv, k.y + 1.772 * du};
    const int threshold = static_cast<int>(std::ceil(kMeans[k.channel] + kSpreads[k.channel]));
    const bool sky = std::lround(rgb[k.channel]) >= threshold;
    cv::Mat planes(kSide * 3 / 2, kSide, CV_8U, cv::Scalar(k.y));
    for (int y = kSide; y < planes.rows; ++y) {
      for (int x = 0; x < kSide; x += 2) {
        planes.at<uint8_t>(y, x) = static_cast<uint8_t>(k.u);
        planes.at<uint8_t>(y, x + 1) = static_cast<uint8_t>(k.v);
      }
    }
    OvraImage image = view(OVRA_PAF_YUV420_LP, planes);
    image.i32Height = kSide;
    image.ppu8Plane[1] = planes.ptr(kSide);
    image.pi32Pitch[1] = kSide;
    EXPECT_EQ(skyShare(k.channel, image), sky ? 1.0 : 0.0);
  }
}

// Short of memory at any step of its set-up, the segmenter says so with 4: the smallest manager
// that serves it, less a little, fails in the net's own blocks, which come last.
TEST(SkySegmenterMemory, EveryFailedAllocationGivesFour) {
  const WrittenNet net = redIsSky();
  const auto init = [&](size_t bytes) {
    const Manager manager(bytes);
    TerravuHandle* handle = nullptr;
    const Status status = initSkySegmenter(manager.get(), &handle, net.image());
    if (status == kOk) {
      EXPECT_EQ(TERRAVU_UnInit(handle), kOk);
    }
    return status;
  };
  size_t low = 4096, high = 40 * kMiB;  // low fails, high serves
  ASSERT_EQ(init(high), kOk);
  while (high - low > 256) {
    const size_t middle = (low + high) / 2;
    (init(middle) == kOk ? high : low) = middle;
  }
  for (const size_t bytes : {size_t{4096}, size_t{1} << 20, low, high - 512}) {
    if (bytes < high) {
      EXPECT_EQ(init(bytes), kOutOfMemory) << bytes;
    }
  }
}

// The two scores label a pixel: sky when the sky score reaches the better of the other and -1
// (ties go to sky), else not sky when the other reaches -1, else unclassified.
TEST(SkyLabels, FollowTheTwoScores) {
  struct Case {
    float ground, sky;
    uint8_t label;
  };
  Manager manager(40 * kMiB);
  cv::Mat bgr = leftBright({400, 400}, 100);
  const OvraImage source = view(OVRA_PAF_BGR, bgr);
  for (const Case c :
       {Case{0.25F, 0.25F, kSkyLabel}, Case{-0.5F, -2.0F, 0}, Case{-2.0F, -0.75F, kSkyLabel},
        Case{-2.0F, -0.95F, kSkyLabel}, Case{-2.0F, -3.0F, 255}, Case{-2.0F, -1.5F, 255},
        Case{-1.0F, -1.5F, 0}, Case{-2.0F, -1.0F, kSkyLabel}}) {
    const WrittenNet net = pointwiseNet(kSide, 3, std::vector<float>(6, 0.0F), {c.ground, c.sky});
    TerravuHandle* handle = nullptr;
    ASSERT_EQ(initSkySegmenter(manager.get(), &handle, net.image()), kOk);
    std::vector<uint8_t> plane(400 * 400, 77);
    OvraImage out = singlePlaneImage(OVRA_PAF_GRAY, 1, 1, plane.data(), 1);
    const uint16_t rotation = 0;
    EXPECT_EQ(TERRAVU_Terravumentation(handle, &source, &rotation, &out), kOk);
    EXPECT_EQ(std::count(plane.begin(), plane.end(), c.label), 400 * 400) << c.ground;
    EXPECT_EQ(TERRAVU_UnInit(handle), kOk);
  }
}

// 90 turns clockwise and 270 counter-clockwise, as OpenCV names them.
TEST(SkyRegions, TurnClockwiseForNinety) {
  const cv::Mat square = randomImage({5, 5}, CV_8UC3, 0, 255, 3);
  struct Case {
    uint16_t code;
    int turn;  // an OpenCV rotation, or -1 for none
  };
  for (const Case c :
       {Case{0, -1}, Case{1, cv::ROTATE_90_CLOCKWISE}, Case{90, cv::ROTATE_90_CLOCKWISE},
        Case{3, cv::ROTATE_180}, Case{180, cv::ROTATE_180}, Case{2, cv::ROTATE_90_COUNTERCLOCKWISE},
        Case{270, cv::ROTATE_90_COUNTERCLOCKWISE}}) {
    cv::Mat expected = square.clone(), turned(5, 5, CV_8UC3);
    if (c.turn >= 0) cv::rotate(square, expected, c.turn);
    turnSquare(square.data, turned.data, 5, 3, skyQuarterTurns(c.code));
    EXPECT_EQ(cv::norm(turned, expected, cv::NORM_INF), 0) << c.code;
  }
  EXPECT_EQ(skyQuarterTurns(45), -1);
}

TEST(SkyRegions, FillSmallIslandsFromAbove) {
  // With three classes: a column of class 2 on the left, class 1 elsewhere, and two small islands
  // of 0 beside the column. The one in the first row fills from its left, the other from above.
  {
    cv::Mat mask(64, 64, CV_8U, cv::Scalar(1));
    mask.colRange(0, 5).setTo(2);
    mask(cv::Rect(5, 0, 10, 3)).setTo(0);
    mask(cv::Rect(5, 30, 16, 6)).setTo(0);
    cv::Mat expected = mask.clone();
    expected(cv::Rect(5, 0, 10, 3)).setTo(2);
    expected(cv::Rect(5, 30, 16, 6)).setTo(1);
    ASSERT_EQ(Terravu_RemoveSmallRegions(nullptr, mask.data, 64, 64, 140, 3), kOk);
    EXPECT_EQ(cv::norm(mask, expected, cv::NORM_INF), 0);
  }
  for (const int area : {139, 140}) {
    std::vector<uint8_t> labels(64 * 64, 0);
    for (int p = 0; p < area; ++p) labels[(20 + p / 20) * 64 + 10 + p % 20] = 1;
    labels[63 * 64 + 63] = 255;  // unclassified
    ASSERT_EQ(Terravu_RemoveSmallRegions(nullptr, labels.data(), 64, 64, 140, 2), kOk);
    EXPECT_EQ(std::count(labels.begin(), labels.end(), 1), area < 140 ? 0 : area) << area;
    EXPECT_EQ(labels[63 * 64 + 63], 0);
  }
  // An island on the right edge does not reach round to the start of its row: its 8 pixels
  // beside a region of 1280 in the first columns are filled.
  {
    std::vector<uint8_t> edge(64 * 64, 0);
    for (int y = 0; y < 64; ++y) std::fill_n(edge.begin() + y * 64, 20, uint8_t{1});
    for (const int y : {30, 31}) std::fill_n(edge.begin() + y * 64 + 60, 4, uint8_t{1});
    ASSERT_EQ(Terravu_RemoveSmallRegions(nullptr, edge.data(), 64, 64, 140, 2), kOk);
    EXPECT_EQ(std::count(edge.begin(), edge.end(), 1), 64 * 20);
  }
  // A region of one row joins only through its left neighbours: 150 pixels stay.
  std::vector<uint8_t> row(200 * 8, 0);
  std::fill_n(row.begin() + 3 * 200 + 10, 150, uint8_t{1});
  ASSERT_EQ(Terravu_RemoveSmallRegions(nullptr, row.data(), 200, 8, 140, 2), kOk);
  EXPECT_EQ(std::count(row.begin(), row.end(), 1), 150);
  // The labeller's tables come from the caller's manager: one that holds the label plane alone
  // is short of memory, and the mask stays as it was.
  std::vector<uint8_t> labels(64 * 64, 1);
  const Manager small(64 * 64 * 4 + 4096);
  EXPECT_EQ(Terravu_RemoveSmallRegions(small.get(), labels.data(), 64, 64, 140, 2), kOutOfMemory);
  EXPECT_EQ(std::count(labels.begin(), labels.end(), 1), 64 * 64);
  const Manager enough(64 * 64 * 16);
  EXPECT_EQ(Terravu_RemoveSmallRegions(enough.get(), labels.data(), 64, 64, 140, 2), kOk);
}

// Regions join through corners: lines of 150 pixels running down to the right and to the left,
// and a V whose arms meet only at the bottom, are whole regions and stay.
TEST(SkyRegions, JoinEightNeighbours) {
  constexpr int kSize = 200;
  const auto kept = [](const std::vector<std::pair<int, int>>& pixels) {
    std::vector<uint8_t> labels(kSize * kSize, 0);
    for (const auto& [y, x] : pixels) labels[y * kSize + x] = 1;
    EXPECT_EQ(Terravu_RemoveSmallRegions(nullptr, labels.data(), kSize, kSize, 140, 2), kOk);
    return std::count(labels.begin(), labels.end(), 1);
  };
  std::vector<std::pair<int, int>> down, up, vee;
  for (int i = 0; i < 150; ++i) {
    down.emplace_back(10 + i, 10 + i);
    up.emplace_back(10 + i, 180 - i);
  }
  for (int i = 0; i < 75; ++i) {
    vee.emplace_back(10 + i, 20 + i);
    vee.emplace_back(10 + i, 170 - i);
  }
  vee.emplace_back(85, 95);
  EXPECT_EQ(kept(down), 150);
  EXPECT_EQ(kept(up), 150);
  EXPECT_EQ(kept(vee), 151);
}

// Each target pixel takes the source pixel at (2 x source x index + the smaller side - 1) over
// twice the target side: 2 to 3 takes 0, 0, 1; 3 to 2 takes 0, 1.
TEST(SkyRegions, NearestResizeKeepsBlocks) {
  const std::vector<uint8_t> src = {1, 2, 3, 4};
  std::vector<uint8_t> dst(4 * 4);
  ASSERT_EQ(Terravu_ResizeNearest(nullptr, src.data(), 2, 2, 2, dst.data(), 4, 4, 4, 1), kOk);
  EXPECT_EQ(dst, (std::vector<uint8_t>{1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}));
  std::vector<uint8_t> larger(3 * 3);
  ASSERT_EQ(Terravu_ResizeNearest(nullptr, src.data(), 2, 2, 2, larger.data(), 3, 3, 3, 1), kOk);
  EXPECT_EQ(larger, (std::vector<uint8_t>{1, 1, 2, 1, 1, 2, 3, 3, 4}));
  const std::vector<uint8_t> nine = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::vector<uint8_t> smaller(2 * 2);
  ASSERT_EQ(Terravu_ResizeNearest(nullptr, nine.data(), 3, 3, 3, smaller.data(), 2, 2, 2, 1), kOk);
  EXPECT_EQ(smaller, (std::vector<uint8_t>{1, 2, 4, 5}));
}

}  // namespace
}  // namespace zephyl::test
