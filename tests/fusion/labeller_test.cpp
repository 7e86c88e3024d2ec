/*
 * Checks region labelling and hole filling on small masks, against OpenCV's connected components
 * and against layouts counted by hand. A helper sets up a context for a window of an image;
 * labelling runs then leave the label map, regions and count in that context for comparison. One
 * test makes single allocations fail to check the error codes and that nothing stays allocated.
 */
#include "fusion/labeller.h"

#include <gtest/gtest.h>

#include <map>
#include <opencv2/imgproc.hpp>

#include "support/pictures.h"
#include "support/platform_spy.h"

namespace zephyl::test {
namespace {

CCL_Context contextFor(const cv::Mat& image, cv::Rect window) {
  CCL_Context context;
  EXPECT_EQ(CCL_Init(nullptr, &context, window.x, window.y, window.width, window.height,
                     static_cast<int>(image.step), image.rows, kMaxRegions),
            kOk);
  return context;
}

TEST(Labeller, AgreesWithOpenCvUpToNumbering) {
  // Noise this dense is full of branches that merge late, and needs fewer than 255 labels.
  const cv::Rect window(3, 2, 37, 23);
  for (int seed = 1; seed <= 40; ++seed) {
    for (const int connectivity : {4, 8}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << ", connectivity " << connectivity);
      const cv::Mat image = randomImage({44, 28}, CV_8UC1, 0, 100, seed) < 30 + seed;
      CCL_Context context = contextFor(image, window);
      cv::Mat labels, stats, centres;
      const int expected = cv::connectedComponentsWithStats(image(window).clone(), labels, stats,
                                                            centres, connectivity);
      // OpenCV counts the background as a component and the labeller does not, hence one less.
      ASSERT_EQ(CCL_Label(nullptr, &context, image.data, connectivity, 255, true), expected - 1);

      std::map<int, int> theirs{{0, 0}};
      for (size_t i = 0; i < labels.total(); ++i) {
        const int label = labels.ptr<int>()[i];
        // The first meeting of a label fixes its partner and later pixels must agree; with equal
        // counts this allows renumbering, but neither split nor joined regions.
        ASSERT_EQ(theirs.try_emplace(context.labels[i], label).first->second, label);
      }
      for (const CCL_Region& region : regionsOf(context)) {
        // Region ids start at zero, labels at one, because zero is background.
        const int* stat = stats.ptr<int>(theirs.at(region.id + 1));
        EXPECT_EQ(region.area, stat[cv::CC_STAT_AREA]);
        EXPECT_EQ(cv::Rect(cv::Point(region.left, region.top),
                           cv::Point(region.right + 1, region.bottom + 1)),
                  cv::Rect(stat[0], stat[1], stat[2], stat[3]));
      }
    }
  }
}

TEST(Labeller, EveryConnectivityButFourIsEight) {
  const cv::Mat diagonal = cv::Mat::eye(4, 4, CV_8UC1) * 255;
  CCL_Context context = contextFor(diagonal, {0, 0, 4, 4});
  // The pixels touch only at corners: four regions by sides, one by corners, and 6 and 0 behave as
  // 8.
  for (const auto& [connectivity, regions] : {std::pair{4, 4}, {8, 1}, {6, 1}, {0, 1}}) {
    EXPECT_EQ(CCL_Label(nullptr, &context, diagonal.data, connectivity, 255, true), regions)
        << connectivity;
  }
}

TEST(Labeller, KeepsTheFirst255RegionsFromTheTopRight) {
  cv::Mat dots = cv::Mat::zeros(30, 40, CV_8UC1);
  for (int i = 0; i < 300; ++i) dots.at<uint8_t>(i / 20 * 2, i % 20 * 2) = 255;
  CCL_Context context = contextFor(dots, {0, 0, 40, 30});
  ASSERT_EQ(CCL_Label(nullptr, &context, dots.data, 8, 255, true), 255);
  for (int i = 0; i < 300; ++i) {
    // Numbers run from right to left within a row: i = 254 is row 24, column 10, and gets 255; the
    // next dot to its left stays 0.
    EXPECT_EQ(context.labels[i / 20 * 2 * 40 + 38 - i % 20 * 2], i < 255 ? i + 1 : 0) << i;
  }
}

TEST(Labeller, FillsHolesUpToTheLimit) {
  cv::Mat mask(20, 20, CV_8UC1, 255);
  mask(cv::Rect(0, 0, 3, 4)).setTo(0);
  mask(cv::Rect(3, 4, 13, 1)).setTo(0);  // meets the first only at a corner
  const CCL_Context context = contextFor(mask, {0, 0, 20, 20});
  // The holes have 12 and 13 pixels, so only the first is filled; joined through the corner they
  // would have 25 and both stay.
  ASSERT_EQ(CCL_FillHoles(nullptr, &context, mask.data, 12), kOk);
  EXPECT_EQ(cv::countNonZero(mask), 400 - 13);
  EXPECT_EQ(CCL_FillHoles(nullptr, nullptr, mask.data, 12), kBadArgument);
}

TEST(Labeller, ReportsEveryFailedAllocation) {
  cv::Mat mask = cv::Mat::eye(8, 8, CV_8UC1) * 255;
  CCL_Context context = contextFor(mask, {0, 0, 8, 8});
  PlatformSpy spy;
  for (const int skip : {0, 1}) {
    CCL_Context failed;
    spy.failCall(Service::kMemAlloc, skip);
    EXPECT_EQ(CCL_Init(nullptr, &failed, 0, 0, 8, 8, 8, 8, kMaxRegions), kOutOfMemory);
    spy.failCall(Service::kMemAlloc, skip);
    // Failing the first or second allocation gives -1 or -2, and count takes the same value.
    EXPECT_EQ(CCL_Label(nullptr, &context, mask.data, 8, 255, true), -1 - skip);
    EXPECT_EQ(context.count, -1 - skip);
    EXPECT_EQ(spy.liveBlocks(), 0);
  }
  for (int skip = 0; skip < 4; ++skip) {
    spy.failCall(Service::kMemAlloc, skip);
    EXPECT_EQ(CCL_FillHoles(nullptr, &context, mask.data, 64), kOutOfMemory);
    // Each background half has 28 pixels, below the limit of 64, so a fill would show here.
    EXPECT_EQ(cv::countNonZero(mask), 8);
  }
}

}  // namespace
}  // namespace zephyl::test
