/*
 * Checks matrix headers, border index mapping, error texts, the tick clock and printf, with OpenCV
 * as the reference for pixels and border positions. Copies and views share one reference count, so
 * data pointers and counts tell a shared buffer from a new one. Failed library checks end the
 * process, so those cases run as death tests.
 */
#include "imgcore/mat.h"

#include <gtest/gtest.h>

#include "imgcore/cv_view.h"
#include "imgcore/zq_error.h"
#include "support/environment.h"
#include "support/pictures.h"

namespace zvk {
namespace {

using namespace zephyl::test;

TEST(Mat, SharesOneCountedBufferBetweenCopiesAndViews) {
  Mat whole(6, 8, k16UC3);
  EXPECT_EQ(whole.step, 48);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(whole.data) % 64, 4u);

  // The view starts at row 1, column 2, so 2 * 6 = 12 bytes into that row. Its rows hold 36 bytes
  // but lie 48 apart, hence not continuous.
  const Mat view(whole, {2, 1, 6, 5});
  EXPECT_EQ(view.data, whole.ptr(1) + 12);
  EXPECT_TRUE(view.isSubmatrix() && !view.isContinuous());
  // Views without columns or rows take no share, so the count below is 2, for whole and view
  // alone.
  EXPECT_EQ(Mat(whole, {3, 3, 0, 2}).refcount, nullptr);
  EXPECT_EQ(Mat(whole, {3, 3, 2, 0}).data, nullptr);
  EXPECT_EQ(*view.refcount, 2);
  whole.release();
  EXPECT_EQ(*view.refcount, 1);

  const Mat noRows(0, 640, k8UC3);
  EXPECT_TRUE(noRows.empty() && !noRows.data && noRows.step == 1920);
}

TEST(Mat, WrapsMemoryAndCutsViewsByTheirRules) {
  uint8_t memory[4 * 40];
  struct Wrap {
    int rows, cols, type, step;
    int expectedStep;
    bool continuous;
  };
  // Five pixels of 6 bytes make a 30-byte row: a step of 40 leaves gaps, -1 asks for the tight 30,
  // and a single row drops the 40 it is given. The last type carries bit 0x80, which type() must
  // mask off.
  for (const Wrap w : {Wrap{4, 5, k16UC3, 40, 40, false},
                       {4, 5, k16UC3, 30, 30, true},
                       {4, 5, k16UC3, -1, 30, true},
                       {1, 5, k16UC3, 40, 30, true},
                       {3, 2, k32FC1 | 0x80, 12, 12, false}}) {
    const Mat m(w.rows, w.cols, w.type, memory, w.step);
    EXPECT_EQ(m.step, w.expectedStep) << w.rows << " " << w.step;
    EXPECT_EQ(m.isContinuous(), w.continuous) << w.rows << " " << w.step;
    EXPECT_EQ(m.type(), w.type & 0x7F);
    EXPECT_EQ(m.refcount, nullptr);
  }
  static_assert(elemSizeOf(k8UC1) == 1 && elemSizeOf(k16UC3) == 6 && elemSizeOf(k32FC1) == 4 &&
                elemSizeOf(makeType(6, 2)) == 16 && elemSizeOf(makeType(7, 1)) == 8 &&
                elemSizeOf(makeType(1, 16)) == 16);

  // A view that ends on the edge; a single row of it is continuous, and both are sub-matrices.
  const Mat whole(6, 8, k8UC1);
  const Mat corner(whole, {5, 4, 3, 2});
  EXPECT_TRUE(corner.isSubmatrix() && !corner.isContinuous());
  const Mat row(whole, {1, 5, 7, 1});
  EXPECT_TRUE(row.isSubmatrix() && row.isContinuous());
  const Mat all(whole, {0, 0, 8, 6});
  EXPECT_TRUE(!all.isSubmatrix() && all.isContinuous() && all.data == whole.data);
  const Mat band(whole, {0, 2, 8, 3});
  EXPECT_TRUE(band.isSubmatrix() && band.isContinuous());
  // Whole, corner, row, all and band hold one share each.
  EXPECT_EQ(*whole.refcount, 5);
  void* nothing = fastMalloc(0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(nothing) % 64, 0u);
  fastFree(nothing);
  fastFree(nullptr);
}

TEST(Mat, CreateKeepsTheBufferWhileTheElementSizeStays) {
  Mat m(4, 4, k8UC2);
  const Mat other = m;
  // Both types take 2 bytes a pixel, so only m's header changes and the buffer stays shared. Three
  // bytes a pixel, below, force a new one.
  m.create(4, 4, k16UC1);
  EXPECT_TRUE(m.data == other.data && m.type() == k16UC1 && other.type() == k8UC2);
  m.create(4, 4, k8UC3);
  EXPECT_NE(m.data, other.data);
}

TEST(Mat, CopiesAndFillsStayInsideAView) {
  const cv::Mat pixels = randomImage({3, 2}, CV_16UC1, 1, 1000);
  const Mat parent(5, 7, k16UC1);
  // The low byte of the value fills every byte: 1024 is 0x400 and gives 0, while the later 1 makes
  // each 16-bit pixel 0x0101.
  parent.setTo(1024);  // bytes of 0
  Mat window(parent, {1, 2, 3, 2});
  // This must write through window's rows; with a new buffer for window, parent would stay zero.
  zvkView(pixels).copyTo(window);
  Mat(parent, {4, 0, 2, 1}).setTo(1);

  cv::Mat expected = cv::Mat::zeros(5, 7, CV_16UC1);
  pixels.copyTo(expected({1, 2, 3, 2}));
  expected({4, 0, 2, 1}) = 0x0101;
  EXPECT_EQ(maxDifference(cvView(parent), expected), 0);
}

TEST(Border, FollowsOpenCvUnderItsOwnCodes) {
  const std::pair<int, int> codes[] = {{kBorderReplicate, cv::BORDER_REPLICATE},
                                       {kBorderConstant, cv::BORDER_CONSTANT},
                                       {kBorderReflect, cv::BORDER_REFLECT},
                                       {kBorderWrap, cv::BORDER_WRAP},
                                       {kBorderReflect101, cv::BORDER_REFLECT_101}};
  for (const auto& [ours, theirs] : codes) {
    for (const int length : {1, 2, 5}) {
      // At length 5 this reaches 13 past either end, more than reflection's period of 10. At
      // length 1 the period of reflect-101, 2 * (length - 1), falls to 0.
      for (int p = -13; p < 18; ++p) {
        ASSERT_EQ(borderInterpolate(p, length, ours), cv::borderInterpolate(p, length, theirs));
      }
    }
  }
}

TEST(Errors, HaveTheirTextsAndLongMessagesAreCut) {
  EXPECT_STREQ(errorStr(-1000), "Unspecified error");
  EXPECT_STREQ(errorStr(-964), "OpenGL API call error");
  EXPECT_STREQ(errorStr(7), "Unknown status code 7");
  EXPECT_STREQ(errorStr(-5), "Unknown error code -5");
  EXPECT_STREQ(errorStr(-963), "Unknown error code -963");
  EXPECT_STREQ(errorStr(-1001), "Unknown error code -1001");
  EXPECT_STREQ(errorStr(0), "No Error");
  EXPECT_STREQ(errorStr(-998), "Insufficient memory");
  EXPECT_STREQ(errorStr(-976), "Unsupported format or combination of formats");
  EXPECT_EQ(getTickFrequency(), 1e9);
  // A clock reading taken between two tick counts must lie between them, which ties ticks to
  // nanoseconds of CLOCK_MONOTONIC.
  const int64_t before = getTickCount();
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  EXPECT_LE(before, int64_t{now.tv_sec} * 1000000000 + now.tv_nsec);
  EXPECT_GE(getTickCount(), int64_t{now.tv_sec} * 1000000000 + now.tv_nsec);
  EXPECT_STREQ(zq::errorStr(-6), "Unknown error code -6");

  const LogCapture log;
  testing::internal::CaptureStdout();
  // Only 16383 of the 20000 characters survive, yet the closing colour code and line break still
  // follow.
  zvk::printf(0, "%s", std::string(20000, 'x').c_str());
  zq::printf(0, "%d", 5);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\033[0;35m" + std::string(16383, 'x') + "\033[m\n5");
  EXPECT_TRUE(log.contains("QP: xxx") && log.contains("zq::printf: 5"));
}

TEST(ErrorsDeathTest, EndTheProcessWithTheirLine) {
  // The region ends at column 2 + 3 = 5, past the width of 4.
  EXPECT_DEATH(Mat(Mat(4, 4, k8UC1), {2, 2, 3, 1}),
               R"(Assert occurs: roi.inSize\(m.cols, m.rows\), at Mat:)");
  EXPECT_DEATH(borderInterpolate(5, 5, 9),
               R"(\(Bad argument\) at borderInterpolate:.*border type)");
  EXPECT_DEATH(ZQ_ASSERT(1 > 2), R"(Assertion failed \(-215\): \(ZQ_Assert failed: 1 > 2\))");
}

}  // namespace
}  // namespace zvk
