// The image record's layouts, pixel access and the gray resize.
#include <gtest/gtest.h>

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "face_mask/image.h"
#include "platform/base_memory.h"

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
  EXPECT_EQ(qenvslr_ImgCpyEx(&vu, 0, 0, &bgr, 0, 0, 2, 2), kQvslBadFormat);
  // The fill sets the row length again from the code and the width.
  bgr.pixelArray.chunky.dwImgLine = 0;
  ASSERT_EQ(qenvslr_ImgSet(&bgr, 5), 0);
  EXPECT_EQ(bgr.pixelArray.chunky.dwImgLine, 12u);
  EXPECT_EQ(bgr.pixelArray.chunky.pPixel[47], 5);
  qenvslr_ImgFree(nullptr, &vu);
  qenvslr_ImgFree(nullptr, &bgr);
  qenvslr_ImgFree(nullptr, nullptr);
}

// Byte offsets, inside a single-buffer record, of the three components of pixel (x, y), written
// out from the layout table: -1 where a code has no such component.
struct Places {
  int64_t c[3];
};

struct Layout {
  uint32_t fmt;
  int64_t line;            // row length of the buffer (of plane 0 for planes codes)
  int64_t bytes;           // whole buffer
  int64_t plane1, plane2;  // plane starts (planes codes), else 0
  int64_t line1;           // row length of the further planes
};

Layout layoutOf(uint32_t fmt, int64_t w, int64_t h) {
  const auto j = [](int64_t n) { return (n + 3) / 4 * 4; };
  switch (fmt) {
    case FORMAT_RGB565:
    case FORMAT_YUYV:
    case FORMAT_UYVY:
    case FORMAT_Y8U4V4:
    case FORMAT_YYUV:
    case FORMAT_Y1VY0U:
      return {fmt, j(2 * w), j(2 * w) * h, 0, 0, 0};
    case FORMAT_GRAY:
      return {fmt, j(w), j(w) * h, 0, 0, 0};
    case FORMAT_YUV444PLANAR:
    case 0x10200013:
      return {fmt, j(w), 3 * j(w) * h, j(w) * h, 2 * j(w) * h, j(w)};
    case FORMAT_YUV422PLANAR:
      return {fmt, j(w), j(w) * h + 2 * j(w / 2) * h, j(w) * h, j(w) * h + j(w / 2) * h, j(w / 2)};
    case FORMAT_YUV422_LP:
      return {fmt, j(w), j(w) * h + 2 * j(w / 2) * h, j(w) * h, 0, j(w)};
    case FORMAT_YUV420PLANAR:
      return {
          fmt,     j(w), j(w) * h + 2 * j(w / 2) * (h / 2), j(w) * h, j(w) * h + j(w / 2) * (h / 2),
          j(w / 2)};
    case FORMAT_YUV420_LP:
    case FORMAT_YUV420_VUVU:
      return {fmt, j(w), j(w) * h + j(w) * (h / 2), j(w) * h, 0, j(w)};
    default:  // the three-byte codes
      return {fmt, j(3 * w), j(3 * w) * h, 0, 0, 0};
  }
}

Places placesOf(const Layout& l, int64_t x, int64_t y) {
  const int64_t r = y * l.line, pair = r + 4 * (x / 2), block = r + 16 * (x / 8), xe = x & ~1;
  const int64_t y0 = r + x, c1 = l.plane1 + y * l.line1, c2 = l.plane2 + y * l.line1;
  const int64_t h1 = l.plane1 + (y / 2) * l.line1, h2 = l.plane2 + (y / 2) * l.line1;
  switch (l.fmt) {
    case FORMAT_YUYV:
      return {{r + 2 * x, pair + 1, pair + 3}};
    case FORMAT_UYVY:
      return {{r + 2 * x + 1, pair, pair + 2}};
    case FORMAT_Y8U4V4:
      return {{block + x % 8, block + 8 + (x % 8) / 2, block + 12 + (x % 8) / 2}};
    case FORMAT_YYUV:
      return {{pair + x % 2, pair + 2, pair + 3}};
    case FORMAT_Y1VY0U:
      return {{pair + 2 - 2 * (x % 2), pair + 3, pair + 1}};
    case FORMAT_GRAY:
      return {{y0, -1, -1}};
    case FORMAT_YUV444PLANAR:
    case 0x10200013:
      return {{y0, c1 + x, c2 + x}};
    case FORMAT_YUV422PLANAR:
      return {{y0, c1 + x / 2, c2 + x / 2}};
    case FORMAT_YUV422_LP:
      return {{y0, c1 + xe, c1 + xe + 1}};
    case FORMAT_YUV420PLANAR:
      return {{y0, h1 + x / 2, h2 + x / 2}};
    case FORMAT_YUV420_LP:
      return {{y0, h1 + xe, h1 + xe + 1}};
    case FORMAT_YUV420_VUVU:
      return {{y0, h1 + xe + 1, h1 + xe}};
    default:
      return {{r + 3 * x, r + 3 * x + 1, r + 3 * x + 2}};
  }
}

constexpr uint32_t kAllCodes[] = {FORMAT_YUV,
                                  0x200013,
                                  FORMAT_RGB,
                                  FORMAT_BGR,
                                  0x600013,
                                  FORMAT_RGB565,
                                  FORMAT_YUYV,
                                  FORMAT_UYVY,
                                  FORMAT_Y8U4V4,
                                  FORMAT_YYUV,
                                  FORMAT_Y1VY0U,
                                  FORMAT_GRAY,
                                  FORMAT_YUV444PLANAR,
                                  0x10200013,
                                  FORMAT_YUV422PLANAR,
                                  FORMAT_YUV422_LP,
                                  FORMAT_YUV420PLANAR,
                                  FORMAT_YUV420_LP,
                                  FORMAT_YUV420_VUVU};

// A record created in a manager's region of zeros, so that the bytes that a fill changes are
// exactly the buffer.
struct RegionImage {
  std::vector<uint8_t> region = std::vector<uint8_t>(1 << 14, 0);
  void* manager = MMemMgrCreate(region.data(), std::ssize(region));
  QvslImage img{};
  RegionImage(uint32_t fmt, int64_t w, int64_t h) {
    EXPECT_EQ(qenvslr_ImgCreate(manager, &img, fmt, w, h), 0);
  }
  ~RegionImage() {
    qenvslr_ImgFree(manager, &img);
    MMemMgrDestroy(manager);
  }
  uint8_t* buffer() const { return img.pixelArray.chunky.pPixel; }
};

TEST(ImageRecord, EveryCodesRowLengthBufferAndPlaneSetUp) {
  for (const uint32_t fmt : kAllCodes) {
    for (const auto& [w, h] : {std::pair{6, 4}, {10, 2}, {16, 6}}) {
      SCOPED_TRACE(testing::Message() << std::hex << fmt << std::dec << " " << w << "x" << h);
      const Layout want = layoutOf(fmt, w, h);
      RegionImage im(fmt, w, h);
      EXPECT_EQ(im.img.pixelArray.chunky.dwImgLine, want.line);
      ASSERT_EQ(qenvslr_ImgSet(&im.img, 0xA7), 0);
      EXPECT_EQ(std::count(im.region.begin(), im.region.end(), 0xA7), want.bytes);
      EXPECT_EQ(std::count(im.buffer(), im.buffer() + want.bytes, 0xA7), want.bytes);
      if (!hasPlanes(fmt) || fmt == FORMAT_GRAY) continue;
      QvslImage planes = im.img;
      ASSERT_EQ(qenvslr_ImgSetPlanes(&planes), 0);
      EXPECT_EQ(planes.pixelArray.planar.pPixel[1] - im.buffer(), want.plane1);
      EXPECT_EQ(planes.pixelArray.planar.dwImgLine[0], want.line);
      EXPECT_EQ(planes.pixelArray.planar.dwImgLine[1], want.line1);
      if (want.plane2 == 0) continue;
      EXPECT_EQ(planes.pixelArray.planar.pPixel[2] - im.buffer(), want.plane2);
      EXPECT_EQ(planes.pixelArray.planar.dwImgLine[2], want.line1);
    }
  }
  // The bare planes of the plane arithmetic: one byte a pixel.
  for (const uint32_t fmt : {FORMAT_U8, FORMAT_I8}) {
    RegionImage im(fmt, 6, 4);
    EXPECT_EQ(im.img.pixelArray.chunky.dwImgLine, 8u);
    ASSERT_EQ(qenvslr_ImgSet(&im.img, 0xA7), 0);
    EXPECT_EQ(std::count(im.region.begin(), im.region.end(), 0xA7), 32);
  }
  // A planes code of no known family is refused; one without the planes flag is left alone.
  uint8_t bytes[16];
  QvslImage odd{4, 2, 0x70000013, {}};
  odd.pixelArray.chunky.pPixel = bytes;
  EXPECT_EQ(qenvslr_ImgSetPlanes(&odd), kQvslBadFormat);
  EXPECT_EQ(odd.pixelArray.planar.pPixel[0], nullptr);
  EXPECT_EQ(odd.pixelArray.chunky.pPixel, bytes);
  EXPECT_EQ(qenvslr_ImgSetPlanes(&odd), kQvslBadFormat);
  QvslImage packed{4, 2, FORMAT_YUYV, {}};
  packed.pixelArray.chunky = {8, bytes};
  EXPECT_EQ(qenvslr_ImgSetPlanes(&packed), 0);
  EXPECT_EQ(packed.pixelArray.chunky.pPixel, bytes);
}

// Every byte of the buffer gets its own value; each accessor must find a pixel's components at
// the places of the layout table, in both record forms.
void fillDistinct(const QvslImage& img, int64_t bytes) {
  for (int64_t i = 0; i < bytes; ++i) img.pixelArray.chunky.pPixel[i] = uint8_t(i * 7 + 3);
}

TEST(ImageRecord, PixelAccessFollowsTheLayoutOfEveryCode) {
  constexpr int64_t w = 16, h = 4;
  for (const uint32_t fmt : kAllCodes) {
    SCOPED_TRACE(testing::Message() << std::hex << fmt);
    const Layout l = layoutOf(fmt, w, h);
    RegionImage im(fmt, w, h);
    fillDistinct(im.img, l.bytes);
    QvslImage planes = im.img;
    ASSERT_EQ(qenvslr_ImgSetPlanes(&planes), 0);
    const uint8_t* b = im.buffer();
    for (int64_t y = 0; y < h; ++y) {
      for (int64_t x = 0; x < w; ++x) {
        const Places p = placesOf(l, x, y);
        uint32_t want;
        if (fmt == FORMAT_RGB565) {
          const uint32_t word = b[y * l.line + 2 * x] | b[y * l.line + 2 * x + 1] << 8;
          want = ((word >> 11) << 3) << 16 | (((word >> 5) & 63) << 2) << 8 | (word & 31) << 3;
        } else if (fmt == FORMAT_GRAY) {
          want = uint32_t{b[p.c[0]]} << 16;
        } else {
          want = uint32_t{b[p.c[0]]} << 16 | uint32_t{b[p.c[1]]} << 8 | b[p.c[2]];
        }
        ASSERT_EQ(qenvslr_ImgGetPixel(&im.img, x, y), want) << x << "," << y;
        ASSERT_EQ(qenvslr_ImgGetPixel(&planes, x, y), want) << x << "," << y;
        ASSERT_EQ(qenvslr_ImgGetY(&im.img, x, y), want >> 16) << x << "," << y;
      }
    }
    if (fmt == 0x10200013 || fmt == FORMAT_YYUV) continue;  // no pixel write for these two
    // A write lands on the same places and nowhere else.
    for (const auto& [x, y] : {std::pair{5, 3}, {10, 1}}) {
      fillDistinct(im.img, l.bytes);
      std::vector<uint8_t> before(b, b + l.bytes);
      qenvslr_ImgSetPixel(&im.img, x, y, 0x11F8FC);
      const Places p = placesOf(l, x, y);
      for (int64_t i = 0; i < l.bytes; ++i) {
        uint8_t want = before[i];
        if (fmt == FORMAT_RGB565) {
          if (i == y * l.line + 2 * x) want = 0xDF;  // (0x10 << 8) | (0x3E << 5) | 0x1F
          if (i == y * l.line + 2 * x + 1) want = 0x17;
        } else {
          if (i == p.c[0]) want = 0x11;
          if (fmt != FORMAT_GRAY && i == p.c[1]) want = 0xF8;
          if (fmt != FORMAT_GRAY && i == p.c[2]) want = 0xFC;
        }
        ASSERT_EQ(b[i], want) << "byte " << i << " after writing " << x << "," << y;
      }
    }
  }
}

// Whole and rectangular copies move every plane; views start at the offset pixel in every plane.
TEST(ImageRecord, CopiesAndOffsetViewsKeepEveryPlaneInRegister) {
  constexpr int64_t w = 16, h = 8;
  for (const uint32_t fmt : kAllCodes) {
    SCOPED_TRACE(testing::Message() << std::hex << fmt);
    const Layout l = layoutOf(fmt, w, h);
    RegionImage src(fmt, w, h), whole(fmt, w, h), part(fmt, w, h);
    fillDistinct(src.img, l.bytes);
    ASSERT_EQ(qenvslr_ImgSet(&whole.img, 0), 0);
    ASSERT_EQ(qenvslr_ImgCpy(&src.img, &whole.img), 0);
    EXPECT_TRUE(std::equal(src.buffer(), src.buffer() + l.bytes, whole.buffer()));

    // An 8 x 4 block from (8, 4) to (0, 2), and one from (0, 4) to (8, 2), of a cleared record;
    // the rest stays clear.
    for (const auto& [sx, dx] : {std::pair{8, 0}, {0, 8}}) {
      ASSERT_EQ(qenvslr_ImgSet(&part.img, 0), 0);
      ASSERT_EQ(qenvslr_ImgCpyEx(&src.img, sx, 4, &part.img, dx, 2, 8, 4), 0);
      for (int64_t y = 0; y < h; ++y) {
        for (int64_t x = 0; x < w; ++x) {
          const bool inside = x >= dx && x < dx + 8 && y >= 2 && y < 6;
          const uint32_t got = qenvslr_ImgGetPixel(&part.img, x, y);
          ASSERT_EQ(got, inside ? qenvslr_ImgGetPixel(&src.img, x - dx + sx, y + 2) : 0u)
              << x << "," << y << " from " << sx;
        }
      }
    }

    // A view at (8, 4) reads the pixels of the record from there.
    QvslImage view = src.img;
    ASSERT_EQ(qenvslr_ImgOffset(&view, 8, 4), 0);
    for (int64_t y = 0; y < h - 4; ++y) {
      for (int64_t x = 0; x < w - 8; ++x) {
        ASSERT_EQ(qenvslr_ImgGetPixel(&view, x, y), qenvslr_ImgGetPixel(&src.img, x + 8, y + 4))
            << x << "," << y;
      }
    }
  }
  // The rectangle copy of a planes record needs both buffers once plane 0 is done.
  RegionImage a(FORMAT_YUV420PLANAR, 4, 4);
  QvslImage none{4, 4, FORMAT_YUV420PLANAR, {}};
  EXPECT_EQ(qenvslr_ImgCpyEx(&a.img, 0, 0, &none, 0, 0, 0, 0), kQvslNull);
  // A one-plane record has no further plane to look for.
  RegionImage g(FORMAT_GRAY, 4, 4);
  QvslImage noGray{4, 4, FORMAT_GRAY, {}};
  EXPECT_EQ(qenvslr_ImgCpyEx(&g.img, 0, 0, &noGray, 0, 0, 0, 0), 0);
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
  // Blocks of uneven size: the centre byte is at the rounded-down middle of each block.
  for (const auto& [from, to] : {std::pair{cv::Size(9, 7), cv::Size(4, 3)}, {{7, 7}, {3, 3}}}) {
    cv::Mat s(from, CV_8U), d(to, CV_8U);
    cv::RNG(from.area()).fill(s, cv::RNG::UNIFORM, 0, 256);
    qenvslr_GrayResize(s.data, s.step, s.cols, s.rows, d.data, d.step, d.cols, d.rows,
                       kGrayBlockMax);
    for (int r = 0; r < to.height; ++r) {
      for (int c = 0; c < to.width; ++c) {
        const int y0 = r * from.height / to.height, y1 = (r + 1) * from.height / to.height;
        const int x0 = c * from.width / to.width, x1 = (c + 1) * from.width / to.width;
        double m;
        cv::minMaxLoc(s(cv::Rect(x0, y0, x1 - x0, y1 - y0)), nullptr, &m);
        EXPECT_EQ(d.at<uint8_t>(r, c), (int(m) + s.at<uint8_t>((y0 + y1) / 2, (x0 + x1) / 2)) >> 1)
            << from << " -> " << to << " at " << r << "," << c;
      }
    }
  }
  // Halving by bilinear weights lands on whole source pixels.
  qenvslr_GrayResize(src.data, 8, 8, 8, dst.data, 4, 4, 4, kGrayBilinear);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) EXPECT_EQ(dst.at<uint8_t>(r, c), src.at<uint8_t>(2 * r, 2 * c));
  }
  // White stays white: weights that add up to 65536 give 255 exactly, which the bound allows.
  cv::Mat white(7, 7, CV_8U, cv::Scalar(255));
  qenvslr_GrayResize(white.data, 7, 7, 7, dst.data, 4, 4, 4, kGrayBilinear);
  EXPECT_EQ(cv::countNonZero(dst == 255), 16);
}

// The gray resize and the zoom against their fixed-point formulas written out, at sizes whose
// steps and weights are not whole.
int grayNearestAt(const cv::Mat& s, int dw, int dh, int r, int c) {
  const int step = ((dw >> 1) + (s.cols << 8)) / dw;
  return s.at<uint8_t>(r * s.rows / dh, std::min((128 + c * step) >> 8, s.cols - 1));
}

int grayBilinearAt(const cv::Mat& s, int dw, int dh, int r, int c) {
  const auto p = [&](int y, int x) -> int64_t { return s.at<uint8_t>(y, x); };
  if (dw <= s.cols && dh <= s.rows) {
    const int64_t fy = int64_t{r} * s.rows * 256 / dh, fx = int64_t{c} * s.cols * 256 / dw;
    const int64_t y0 = fy / 256, x0 = fx / 256, wy1 = fy % 256, wx1 = fx % 256;
    const int64_t wy0 = 256 - wy1, wx0 = 256 - wx1;
    const auto q = [&](int64_t y, int64_t x, int64_t wy, int64_t wx) {
      return wy * wx == 0 ? 0 : wy * wx * p(y, x);
    };
    return int((q(y0, x0, wy0, wx0) + q(y0, x0 + 1, wy0, wx1) + q(y0 + 1, x0, wy1, wx0) +
                q(y0 + 1, x0 + 1, wy1, wx1)) /
               65536);
  }
  const int64_t fy = int64_t{r} * ((s.rows << 8) / dh), fx = int64_t{c} * ((s.cols << 8) / dw);
  const int64_t y0 = fy >> 8, x0 = fx >> 8;
  const int64_t y1 = std::min<int64_t>(y0 + 1, s.rows - 1),
                x1 = std::min<int64_t>(x0 + 1, s.cols - 1);
  if (x1 == x0 || y1 == y0) return int(p(y0, x0));
  const int64_t wy1 = fy - y0 * 256, wx1 = fx - x0 * 256, wy0 = 256 - wy1, wx0 = 256 - wx1;
  return int(
      (wy0 * (wx0 * p(y0, x0) + wx1 * p(y0, x1)) + wy1 * (wx0 * p(y1, x0) + wx1 * p(y1, x1))) >>
      16);
}

TEST(GrayResize, NearestAndBilinearFollowTheirFixedPointSteps) {
  const std::pair<cv::Size, cv::Size> cases[] = {
      {{7, 5}, {3, 2}}, {{9, 9}, {4, 7}}, {{5, 3}, {11, 7}}, {{6, 4}, {13, 4}},
      {{4, 6}, {4, 9}}, {{7, 5}, {6, 4}}, {{2, 3}, {12, 5}}, {{8, 5}, {5, 5}}};
  for (const auto& [from, to] : cases) {
    // Exactly sized, so that the sanitizer build sees a read past the last row.
    std::vector<uint8_t> srcBytes(from.area());
    cv::Mat src(from, CV_8U, srcBytes.data()), dst(to, CV_8U);
    cv::RNG(from.area()).fill(src, cv::RNG::UNIFORM, 0, 256);
    for (const int mode : {kGrayNearest, kGrayBilinear}) {
      qenvslr_GrayResize(src.data, src.step, src.cols, src.rows, dst.data, dst.step, dst.cols,
                         dst.rows, mode);
      for (int r = 0; r < to.height; ++r) {
        for (int c = 0; c < to.width; ++c) {
          const int want = mode == kGrayNearest ? grayNearestAt(src, to.width, to.height, r, c)
                                                : grayBilinearAt(src, to.width, to.height, r, c);
          ASSERT_EQ(dst.at<uint8_t>(r, c), want)
              << from << " -> " << to << " mode " << mode << " at " << r << "," << c;
        }
      }
    }
  }
}

TEST(GrayResizeDeathTest, BlockMaximumOnlyShrinksToAtMost256) {
  std::vector<uint8_t> src(300 * 2, 9), dst(300 * 2);
  EXPECT_DEATH(qenvslr_GrayResize(src.data(), 300, 300, 2, dst.data(), 257, 257, 1, kGrayBlockMax),
               "lRltHeight<=256 && lRltWidth<=256");
  EXPECT_DEATH(qenvslr_GrayResize(src.data(), 4, 4, 2, dst.data(), 8, 8, 2, kGrayBlockMax),
               "MFalse");
  EXPECT_DEATH(qenvslr_GrayResize(src.data(), 4, 4, 2, dst.data(), 2, 2, 2, 7), "MFalse");
  // Equal sizes are a copy, whatever the mode.
  qenvslr_GrayResize(src.data(), 300, 300, 2, dst.data(), 300, 300, 2, 7);
  EXPECT_EQ(dst[599], 9);
}

TEST(ImageZoom, SamplesBySixteenBitSteps) {
  for (const auto& [from, to] : {std::pair{cv::Size(7, 5), cv::Size(3, 4)},
                                 {cv::Size(3, 5), cv::Size(8, 9)},
                                 {cv::Size(5, 3), cv::Size(5, 7)},
                                 // thirds: a truncated step lands just short of whole pixels
                                 {cv::Size(4, 3), cv::Size(6, 9)}}) {
    QvslImage src{}, dst{};
    ASSERT_EQ(qenvslr_ImgCreate(nullptr, &src, FORMAT_BGR, from.width, from.height), 0);
    ASSERT_EQ(qenvslr_ImgCreate(nullptr, &dst, FORMAT_BGR, to.width, to.height), 0);
    const int64_t sl = src.pixelArray.chunky.dwImgLine;
    for (int64_t i = 0; i < sl * from.height; ++i)
      src.pixelArray.chunky.pPixel[i] = uint8_t(i * 5 + 1);
    ASSERT_EQ(qenvslr_ImgZoom(&src, &dst), 0);
    const int64_t stepX = (int64_t{from.width} << 16) / to.width;
    const int64_t stepY = (int64_t{from.height} << 16) / to.height;
    for (int r = 0; r < to.height; ++r) {
      for (int c = 0; c < to.width; ++c) {
        EXPECT_EQ(qenvslr_ImgGetPixel(&dst, c, r),
                  qenvslr_ImgGetPixel(&src, (c * stepX) >> 16, (r * stepY) >> 16))
            << from << " -> " << to << " at " << r << "," << c;
      }
    }
    qenvslr_ImgFree(nullptr, &src);
    qenvslr_ImgFree(nullptr, &dst);
  }
  // At equal sizes the zoom is the whole copy, which refuses records of different codes and
  // leaves the destination as it was.
  RegionImage bgr(FORMAT_BGR, 3, 2), rgb(FORMAT_RGB, 3, 2);
  ASSERT_EQ(qenvslr_ImgSet(&bgr.img, 9), 0);
  ASSERT_EQ(qenvslr_ImgSet(&rgb.img, 0), 0);
  EXPECT_EQ(qenvslr_ImgZoom(&bgr.img, &rgb.img), kQvslBadFormat);
  EXPECT_EQ(std::count(rgb.buffer(), rgb.buffer() + 24, 0), 24);
}

TEST(ImageOffsetDeathTest, SubsampledCodesStartAtTheirChromaGroups) {
  QvslImage img{};
  ASSERT_EQ(qenvslr_ImgCreate(nullptr, &img, FORMAT_Y8U4V4, 16, 2), 0);
  QvslImage view = img;
  EXPECT_DEATH(qenvslr_ImgOffset(&view, 2, 0), "x % 8 == 0");
  EXPECT_DEATH(qenvslr_ImgOffset(&view, 3, 0), "lOffsetX%2==0");
  ASSERT_EQ(qenvslr_ImgOffset(&view, 8, 1), 0);
  qenvslr_ImgFree(nullptr, &img);
  ASSERT_EQ(qenvslr_ImgCreate(nullptr, &img, FORMAT_YUV420PLANAR, 8, 4), 0);
  view = img;
  EXPECT_DEATH(qenvslr_ImgOffset(&view, 2, 1), "lOffsetY%2==0 && lOffsetX%2==0");
  EXPECT_DEATH(qenvslr_ImgOffset(&view, 1, 2), "lOffsetY%2==0 && lOffsetX%2==0");
  qenvslr_ImgFree(nullptr, &img);
  // Pairs of pixels share their chroma in the packed and the half-width planar codes.
  for (const uint32_t fmt : {FORMAT_YUYV, FORMAT_YUV422PLANAR, FORMAT_YUV422_LP}) {
    ASSERT_EQ(qenvslr_ImgCreate(nullptr, &img, fmt, 8, 4), 0);
    view = img;
    EXPECT_DEATH(qenvslr_ImgOffset(&view, 1, 0), "lOffsetX%2==0") << std::hex << fmt;
    qenvslr_ImgFree(nullptr, &img);
  }
}

// Pixel access knows the codes of its tables only; two codes have no pixel write.
TEST(ImageRecordDeathTest, PixelAccessOfCodesWithoutALayout) {
  for (const uint32_t fmt : {uint32_t{FORMAT_YYUV}, 0x10200013u, uint32_t{FORMAT_U8}}) {
    QvslImage img{};
    ASSERT_EQ(qenvslr_ImgCreate(nullptr, &img, fmt, 8, 4), 0);
    QvslImage planes = img;
    ASSERT_EQ(qenvslr_ImgSetPlanes(&planes), 0);
    EXPECT_DEATH(qenvslr_ImgSetPixel(&planes, 1, 1, 0x102030), "MFalse") << std::hex << fmt;
    qenvslr_ImgFree(nullptr, &img);
  }
  QvslImage bare{};
  ASSERT_EQ(qenvslr_ImgCreate(nullptr, &bare, FORMAT_I8, 8, 4), 0);
  EXPECT_DEATH(qenvslr_ImgGetPixel(&bare, 1, 1), "MFalse");
  qenvslr_ImgFree(nullptr, &bare);
}

TEST(ImageRecordDeathTest, CreateNeedsASizeAndAnEmptyRecord) {
  QvslImage img{};
  EXPECT_DEATH(qenvslr_ImgCreate(nullptr, &img, FORMAT_BGR, 0, 4), "dwHeight");
  EXPECT_DEATH(qenvslr_ImgCreate(nullptr, &img, FORMAT_YUV420_LP, 4, 0), "dwHeight");
  ASSERT_EQ(qenvslr_ImgCreate(nullptr, &img, FORMAT_GRAY, 4, 4), 0);
  EXPECT_DEATH(qenvslr_ImgCreate(nullptr, &img, FORMAT_GRAY, 4, 4), "MNull");
  qenvslr_ImgFree(nullptr, &img);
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
