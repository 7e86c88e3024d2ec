// One homography for each frame, from corners tracked at quarter resolution. It tells where tiles
// went that are too dark to be matched by themselves.
#include <opencv2/video/tracking.hpp>

#include "imgcore/zq_error.h"
#include "imgcore/zq_parallel.h"
#include "tilefusion/claim.h"
#include "tilefusion/context.h"
#include "tilefusion/corners.h"
#include "tilefusion/descriptors.h"
#include "tilefusion/ransac.h"

namespace zephyl {
namespace {

constexpr int kTrackingWindow = 21;
constexpr int kTopLevel = 2;
// A pair with exactly 84 differing bits is still kept; 85 rejects it.
constexpr size_t kMostDifferingBits = 84;
constexpr size_t kFewestPairs = 9;
constexpr SorvaneRansacParams kRansac = {.maxIters = 30, .threshold = 2.5f, .confidence = 0.995f};

// Averages 2 x 2 luminance samples with rounding: 10, 10, 11, 11 sum to 42, and (42 + 2) >> 2
// gives 11. The mean indexes the gamma table directly, so luminance must be non-negative and the
// table must reach its maximum; splitFrames clamps it to 0..lumamax. An odd last row or column is
// dropped.
zq::Mat quarterGray(const zq::Mat& luma, const zq::Mat& gammalut) {
  zq::Mat gray(luma.size() / 2, CV_8UC1);
  const uint8_t* gamma = gammalut.data;
  zq::parallel_for({0, gray.rows}, [&](const zq::Range& rows) {
    for (int y = rows.start; y < rows.end; ++y) {
      const int16_t* top = luma.ptr<int16_t>(2 * y);
      const int16_t* bottom = luma.ptr<int16_t>(2 * y + 1);
      uint8_t* __restrict row = gray.ptr(y);
      for (int x = 0; x < gray.cols; ++x) {
        row[x] = gamma[(top[2 * x] + top[2 * x + 1] + bottom[2 * x] + bottom[2 * x + 1] + 2) >> 2];
      }
    }
  });
  return gray;
}

// The constructor prepares the reference on one thread. After that the body is only read, and a
// call writes nothing shared but the grays and homographies entries of the frames it draws, so
// threads can run it together.
class SorvaneHomographyBody {
 public:
  explicit SorvaneHomographyBody(SorvaneContext& context) : context_(context) {
    // diag(0, 0, -1) marks a frame without a homography. It stays for frame 0 and wherever
    // estimate gives up.
    context.homographies.assign(context.count, cv::Matx33d::diag({0, 0, -1}));
    context.grays.resize(context.count);
    context.grays[0] = quarterGray(context.lumas[0], context.gammalut);
    SorvanePrepareReference(context.grays[0]);
  }

  // Each caller draws frame numbers from the shared counter until it reaches end, reusing one
  // extractor for its frames. Without corners no frame is estimated and every marker stays.
  void operator()(std::atomic<int>& next, int end) const {
    if (corners_.empty()) return;
    SorvaneDescriptorExtractor extractor;
    for (int frame; (frame = next++) < end;) estimate(frame, extractor);
  }

 private:
  // Returns the highest level built, which may be below kTopLevel: OpenCV stops before a level no
  // larger than the window in either direction. From 80 x 60, level 1 is 40 x 30, but 20 x 15 is
  // not built, so the result is 1.
  int buildPyramid(const zq::Mat& gray, std::vector<zq::Mat>& pyramid, bool withDerivatives) const {
    return cv::buildOpticalFlowPyramid(gray, pyramid, winSize, kTopLevel, withDerivatives,
                                       cv::BORDER_REFLECT_101, cv::BORDER_CONSTANT, false);
  }

  void SorvanePrepareReference(const zq::Mat& gray) {
    corners_ = SorvaneDetectCorners(gray, winSize);
    descriptors_ = SorvaneDescriptorExtractor().compute(gray, corners_);
    level = buildPyramid(gray, refpyrd, true);
    if (level < 1) return;
    cv::Size fullSize;
    cv::Point ofs;
    // Images and derivatives alternate, so index 2 is the image of level 1. Optical flow reads
    // beyond the image, so a prebuilt level needs a border as wide as the window on each side.
    refpyrd[2].locateROI(fullSize, ofs);
    ZQ_ASSERT(ofs.x >= winSize.width && ofs.y >= winSize.height &&
              ofs.x + refpyrd[2].cols + winSize.width <= fullSize.width &&
              ofs.y + refpyrd[2].rows + winSize.height <= fullSize.height);
  }

  void estimate(int frame, SorvaneDescriptorExtractor& extractor) const {
    const zq::Mat& gray = context_.grays[frame] =
        quarterGray(context_.lumas[frame], context_.gammalut);
    std::vector<zq::Mat> pyramid;
    // Optical flow takes derivatives from the first image only, so this pyramid goes without.
    const int lv = buildPyramid(gray, pyramid, false);
    ZQ_ASSERT(lv == level);

    std::vector<cv::Point2f> tracked;
    std::vector<uint8_t> found;
    const cv::TermCriteria criteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 20, 0.01);
    cv::calcOpticalFlowPyrLK(refpyrd, pyramid, corners_, tracked, found, cv::noArray(), winSize,
                             kTopLevel, criteria, 0, 1e-5);

    // Lost points are described too, which keeps corners_, tracked, found and both descriptor
    // lists on one index.
    const std::vector<SorvaneDescriptor> descriptors = extractor.compute(gray, tracked);
    std::vector<cv::Point2f> from, to;
    for (size_t i = 0; i < corners_.size(); ++i) {
      if (!found[i] || (descriptors[i] ^ descriptors_[i]).count() > kMostDifferingBits) continue;
      from.push_back(corners_[i]);
      to.push_back(tracked[i]);
    }

    // Holds for quarter-resolution coordinates. The rescaling below doubles its shifts, so 3
    // becomes 6, halves its perspective terms and leaves the rest as it is.
    cv::Matx33d model;
    std::vector<uint8_t> inliers;
    if (from.size() < kFewestPairs || !SorvaneRansacHomography(kRansac, from, to, model, inliers))
      return;
    // From quarter to half resolution.
    context_.homographies[frame] =
        cv::Matx33d::diag({2, 2, 1}) * model * cv::Matx33d::diag({0.5, 0.5, 1});
  }

  SorvaneContext& context_;
  const cv::Size winSize = {kTrackingWindow, kTrackingWindow};
  std::vector<cv::Point2f> corners_;
  std::vector<SorvaneDescriptor> descriptors_;
  std::vector<zq::Mat> refpyrd;  // image and derivatives of each level of the reference
  int level = 0;                 // its highest
};

}  // namespace

// A single frame is estimated on the calling thread, where its steps may share out their loops.
void estimateHomographies(SorvaneContext& context) {
  const SorvaneHomographyBody body(context);
  if (context.count == 2) {
    // Frame 0 is the reference, so counting starts at 1; here the loop runs once and stops on
    // drawing 2.
    std::atomic<int> next = 1;
    body(next, 2);
    return;
  }
  zq::parallel_for({1, context.count}, std::cref(body));
}

}  // namespace zephyl
