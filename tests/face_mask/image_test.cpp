// The image record's layouts, pixel access and the gray resize.
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "face_mask/image.h"

namespace zephyl {
namespace {

TEST(ImageRecord, RowLengthsBufferSizesAndPlanes) {
  for (const auto& [n, want] : {std::pair{0, 0}, {1, 4}, {4, 4}, {5, 8}}) {
    EXPECT_EQ(qenvslr_JMemLength(n), want);
  }
  QvslImage img{};
  ASSERT_EQ(qenvslr_ImgCreate(nullptr, &img, FORMAT_YUV420PLANAR, 6, 4), 0);
  EXPECT_EQ(img.pixelArray.chunky.dwImgLine, 8u);
  QvslImage planes = img;
  ASSERT_EQ(qenvslr_ImgSetPlanes(&planes), 0);
  EXPECT_EQ(planes.pixelArray.planar.pPixel[1] - img.pixelArray.chunky.pPixel, 32);
  EXPECT_EQ(planes.pixelArray.planar.pPixel[2] - img.pixelArray.chunky.pPixel, 40);
  EXPECT_EQ(planes.pixelArray.planar.dwImgLine[1], 4u);
  qenvslr_ImgFree(nullptr, &img);
  qenvslr_ImgFree(nullptr, &img);

  QvslImage rgb{};
  ASSERT_EQ(qenvslr_ImgCreate(nullptr, &rgb, FORMAT_RGB565, 3, 2), 0);
  EXPECT_EQ(rgb.pixelArray.chunky.dwImgLine, 8u);
  qenvslr_ImgSetPixel(&rgb, 1, 1, 0x0800FF);
  EXPECT_EQ(rgb.pixelArray.chunky.pPixel[8 + 2] | (rgb.pixelArray.chunky.pPixel[8 + 3] << 8),
            0x081F);
  qenvslr_ImgFree(nullptr, &rgb);
}

TEST(ImageRecord, PixelsOfSemiPlanarAndCopiesBetweenFormats) {
  QvslImage vu{}, bgr{};
  ASSERT_EQ(qenvslr_ImgCreate(nullptr, &vu, FORMAT_YUV420_VUVU, 4, 4), 0);
  ASSERT_EQ(qenvslr_ImgSet(&vu, 0), 0);
  vu.pixelArray.chunky.pPixel[0] = 50;  // Y of (0, 0)
  vu.pixelArray.chunky.pPixel[16] = 7;  // V of the first pair
  vu.pixelArray.chunky.pPixel[17] = 9;  // U
  EXPECT_EQ(qenvslr_ImgGetPixel(&vu, 1, 1), (9u << 8) | 7u);
  EXPECT_EQ(qenvslr_ImgGetPixel(&vu, 0, 0), (50u << 16) | (9u << 8) | 7u);
  ASSERT_EQ(qenvslr_ImgCreate(nullptr, &bgr, FORMAT_BGR, 4, 4), 0);
  EXPECT_EQ(qenvslr_ImgCpy(&vu, &bgr), kQvslBadFormat);
  qenvslr_ImgFree(nullptr, &vu);
  qenvslr_ImgFree(nullptr, &bgr);
}

// Nearest enlarging reads within the source also when its rounded step overshoots.
TEST(GrayResize, NearestStaysInsideTheSource) {
  for (const auto& [sw, dw] : {std::pair{1, 2}, {3, 7}, {5, 9}, {7, 8}}) {
    std::vector<uint8_t> src(sw + 16, 77), dst(dw * 3);
    for (int x = 0; x < sw; ++x) src[x] = static_cast<uint8_t>(10 + x);
    qenvslr_GrayResize(src.data(), sw, sw, 1, dst.data(), dw, dw, 3, kGrayNearest);
    for (uint8_t v : dst) EXPECT_LT(v, 10 + sw) << sw << " -> " << dw;
  }
}

TEST(GrayResize, BlockMaximumAndShrinkingBilinear) {
  cv::Mat src(8, 8, CV_8U);
  cv::RNG(4).fill(src, cv::RNG::UNIFORM, 0, 256);
  cv::Mat dst(4, 4, CV_8U);
  qenvslr_GrayResize(src.data, 8, 8, 8, dst.data, 4, 4, 4, kGrayBlockMax);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      double m;
      cv::minMaxLoc(src(cv::Rect(2 * c, 2 * r, 2, 2)), nullptr, &m);
      EXPECT_EQ(dst.at<uint8_t>(r, c), (int(m) + src.at<uint8_t>(2 * r + 1, 2 * c + 1)) >> 1);
    }
  }
  // Halving by bilinear weights lands on whole source pixels.
  qenvslr_GrayResize(src.data, 8, 8, 8, dst.data, 4, 4, 4, kGrayBilinear);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) EXPECT_EQ(dst.at<uint8_t>(r, c), src.at<uint8_t>(2 * r, 2 * c));
  }
}

TEST(ImageZoomDeathTest, MovesOnlyWholeBytePixels) {
  // A word per pixel would be moved as three bytes, past the end of the destination's rows.
  QvslImage words{}, smaller{};
  ASSERT_EQ(qenvslr_ImgCreate(nullptr, &words, FORMAT_RGB565, 8, 8), 0);
  ASSERT_EQ(qenvslr_ImgCreate(nullptr, &smaller, FORMAT_RGB565, 4, 4), 0);
  EXPECT_DEATH(qenvslr_ImgZoom(&words, &smaller), "FORMAT_GRAY");
  qenvslr_ImgFree(nullptr, &words);
  qenvslr_ImgFree(nullptr, &smaller);
}

}  // namespace
}  // namespace zephyl
