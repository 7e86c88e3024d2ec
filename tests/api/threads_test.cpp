// A whole capture spreads over both thread pools and the GPU queue. The picture must not depend on
// how the work was shared out: the same burst gives the same bytes on every run, whatever the
// number of processors. The thread checker runs this one too.
#include <gtest/gtest.h>

#include "support/environment.h"
#include "support/library.h"

namespace zephyl::test {
namespace {

const cv::Size kSize(192, 160);  // large enough for the tile fusion to merge
const Camera kCamera{.vignetting = 0.5f, .gain = 8};

class Capture {
 public:
  Capture() {
    burst_ = shootBurst(Scene(kSize), kCamera,
                        {.evs = {-4, -2, -2, 0, 0, 0, 0, 0}, .reference = 3, .shake = 3});
    for (const Frame& f : burst_) raws_.push_back(rawInfoOf(kCamera, f.shot.ev));
  }

  // Develops fresh copies of the burst; a face makes the face mask take part.
  OutputImage develop(Library& library) const {
    const int count = static_cast<int>(burst_.size());
    std::vector<cv::Mat> planes;
    for (int i = 0; i < count; ++i) {
      Frame frame = burst_[i];
      frame.raw = frame.raw.clone();
      planes.push_back(frame.raw);
      const InputInfo input = inputInfoOf(frame, i, count);
      EXPECT_EQ(QEN_ZEPHYL_AddOneInputInfo(library.handle, &raws_[i], &input), 0);
    }
    OutputImage output(kSize);
    const CameraInfo camera = {nullptr};
    OvraRect face = {40, 40, 88, 88};
    const SrcFaceInfo faces = {1, &face, 1};
    int32_t rect[4];
    EXPECT_EQ(QEN_ZEPHYL_Process(library.handle, &faces, &camera, output.record(), nullptr, 0, rect,
                                 nullptr, nullptr, 0, 0, -1),
              0);
    return output;
  }

 private:
  std::vector<Frame> burst_;
  std::vector<RawInfo> raws_;
};

TEST(Threads, TheSameBurstGivesTheSameBytesOnAnyNumberOfProcessors) {
  if (!hasOpenCl()) GTEST_SKIP();
  const Capture capture;
  Library first(kSize);
  ASSERT_EQ(QEN_ZEPHYL_PreProcess(first.handle), 0);
  const OutputImage reference = capture.develop(first);
  ASSERT_FALSE(reference.isUntouched());
  EXPECT_TRUE(capture.develop(first) == reference) << "again on the same instance";

  for (const int processors : {1, 8}) {
    SCOPED_TRACE(testing::Message() << processors << " processors");
    const ScopedCpuCount pools(processors);
    Library library(kSize);
    ASSERT_EQ(QEN_ZEPHYL_PreProcess(library.handle), 0);
    EXPECT_TRUE(capture.develop(library) == reference);
  }
}

}  // namespace
}  // namespace zephyl::test
