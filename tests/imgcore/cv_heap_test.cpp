/*
 * Checks that a matrix from largeMat is continuous, aligned to 64 bytes and usable by OpenCV, and
 * that its pages stay mapped until the last cv::Mat sharing them is released.
 */
#include "imgcore/cv_heap.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace zq {
namespace {

bool isMapped(const void* address) {
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  auto* start = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(address) & ~(page - 1));
  unsigned char resident = 0;
  // mincore wants a page boundary, hence the rounding down. It reports ENOMEM for an unmapped
  // page, so another failure still counts as mapped.
  return mincore(start, page, &resident) == 0 || errno != ENOMEM;
}

TEST(CvHeap, AFullSizeMatrixWorksWithOpenCvAndIsGivenBackWithItsLastReference) {
  cv::Mat image = largeMat(1500, 2000, CV_16UC2);
  ASSERT_EQ(image.size(), cv::Size(2000, 1500));
  EXPECT_TRUE(image.isContinuous());
  EXPECT_EQ(reinterpret_cast<uintptr_t>(image.data) % 64, 0U);
  image.setTo(cv::Scalar(7, 9));
  const uint8_t* middle = image.ptr(750);

  cv::Mat sum;
  cv::add(image, image, sum);  // OpenCV's own output, on OpenCV's own allocator
  EXPECT_EQ(sum.at<cv::Vec2w>(1499, 1999), cv::Vec2w(14, 18));

  cv::Mat shared = image;
  image.release();
  EXPECT_TRUE(isMapped(middle));
  EXPECT_EQ(shared.at<cv::Vec2w>(750, 3), cv::Vec2w(7, 9));
  shared.release();
  EXPECT_FALSE(isMapped(middle));
}

}  // namespace
}  // namespace zq
