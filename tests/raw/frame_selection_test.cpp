#include "raw/frame_selection.h"

#include <gmock/gmock.h>

#include <opencv2/imgproc.hpp>

#include "imgcore/cv_view.h"
#include "raw/gradient_histogram.h"
#include "runstate/log.h"
#include "support/environment.h"
#include "support/scene.h"

namespace zephyl::test {
namespace {

using testing::ElementsAre;

const faceInfo kNoFaces;

// A 10-bit frame record over `raw`, marked by `mark` in its descriptor field.
_tag_RAWImage recordOf10(const cv::Mat& raw, int mark) {
  return {.data = raw.data,
          .i32Width = raw.cols,
          .i32Height = raw.rows,
          .step = 2 * raw.cols,
          .depth = 10,
          .ispGain = 1,
          .black_level = {64},
          .fd = mark};
}

// Frames of one scene with the given blurs, each marked with its first index.
struct BlurredBurst {
  explicit BlurredBurst(const std::vector<float>& blurs) {
    const Scene scene = Scene::textured({192, 128});
    for (const float blur : blurs) {
      const cv::Mat raw =
          shoot(scene, {.gain = 1}, {.ev = -1, .blur = blur, .seed = planes.size()}).raw;
      frames.push_back(recordOf10(raw, static_cast<int>(planes.size())));
      planes.push_back(raw);
    }
    valid = static_cast<int>(frames.size());
  }
  std::vector<int> order() const {
    std::vector<int> marks;
    for (const _tag_RAWImage& frame : frames) marks.push_back(frame.fd);
    return marks;
  }

  std::vector<cv::Mat> planes;
  Frames frames;
  int valid;
  int reference = -1;
};

TEST(GradientHistogram, SumsAllGradientsAndTheStrongestTwentieth) {
  cv::Mat_<uint8_t> gray(12, 12, uint8_t{0});
  gray(5, 5) = 200;  // gradients of 400, 200 and 200 among 64
  gray(8, 8) = 10;
  gray(11, 11) = 255;
  GradientHistogram histogram;
  histogram.count(zvk::zvkView(gray), burstSharpnessWindow({12, 12}));
  EXPECT_EQ(histogram.sum(), 840);
  EXPECT_EQ(histogram.sumOfStrongest(), 800);

  // A hundred pixels: the strongest twentieth is exactly five gradients, 120, 60, 60, 16 and 8.
  cv::Mat_<uint8_t> dots(12, 12, uint8_t{0});
  dots(3, 3) = 60;
  dots(7, 7) = 8;
  GradientHistogram hundred;
  hundred.count(zvk::zvkView(dots), {1, 1, 11, 11});
  EXPECT_EQ(hundred.sum(), 272);
  EXPECT_EQ(hundred.sumOfStrongest(), 264);

  // Without faces the window is the middle three fifths each way, fractions cut off; with a face,
  // its rectangle at half size; the outermost ring of pixels never counts.
  const auto same = [](const OvraRect& a, const OvraRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
  };
  EXPECT_TRUE(same(centralSharpnessWindow({96, 64}), {19, 12, 76, 51}));
  EXPECT_TRUE(same(centralSharpnessWindow({4, 3}), {1, 1, 3, 2}));
  EXPECT_TRUE(same(faceSharpnessWindow({96, 64}, {10, 21, 61, 200}), {5, 10, 30, 63}));
  EXPECT_TRUE(same(faceSharpnessWindow({96, 64}, {11, 23, 59, 41}), {5, 11, 29, 20}));
}

TEST(FrameSelection, TakesTheSharpestCandidateAndCountsOutBlurredFrames) {
  for (const auto& [keep, valid] : {std::pair(5, 5), {4, 4}, {0, 2}}) {
    BlurredBurst burst({4, 1, 2, 0, 8});
    select_frames(burst.frames, burst.valid, 3, keep, burst.reference, &kNoFaces);
    EXPECT_EQ(burst.reference, 1);
    EXPECT_THAT(burst.order(), ElementsAre(1, 3, 2, 0, 4));
    EXPECT_EQ(burst.valid, valid);
  }
  BlurredBurst sharp({0, 0, 6, 0});
  select_frames(sharp.frames, sharp.valid, 1, 0, sharp.reference, &kNoFaces);
  EXPECT_EQ(sharp.valid, 3);
}

// The blur value of each frame is its sharpness's shortfall from the sharpest of the others; from
// the last frame back, those above a tenth are counted out, down to the two always kept. The
// burst holds values on both sides of a tenth, near it.
TEST(FrameSelection, CountsOutExactlyTheFramesBlurredBeyondATenth) {
  BlurredBurst burst({0, 0, 0.35F, 0.5F, 0.7F, 1, 2, 4});
  const LogCapture log;
  setLogLevel(kLogCalls);
  select_frames(burst.frames, burst.valid, 1, 0, burst.reference, &kNoFaces);
  setLogLevel(0);
  // The second listing is in the final order.
  std::vector<float> blurs;
  for (const std::string& line : log.lines()) {
    if (const size_t at = line.find("blurvalue:"); at != std::string::npos) {
      blurs.push_back(std::stof(line.substr(at + 10)));
    }
  }
  ASSERT_EQ(blurs.size(), 2 * (burst.frames.size() - 1));
  blurs.erase(blurs.begin(), blurs.begin() + static_cast<ptrdiff_t>(blurs.size() / 2));
  ASSERT_TRUE(std::ranges::is_sorted(blurs));
  const auto within = [&](float low, float high) {
    return std::ranges::count_if(blurs, [&](float b) { return b > low && b <= high; });
  };
  ASSERT_GT(within(0.05F, 0.1F), 0) << "no blur value just below a tenth";
  ASSERT_GT(within(0.1F, 0.2F), 0) << "no blur value just above a tenth";
  int expected = static_cast<int>(burst.frames.size());
  for (size_t i = blurs.size(); i >= 2 && blurs[i - 1] > 0.1F; --i) --expected;
  EXPECT_EQ(burst.valid, expected);
}

// Frames whose gray image (the greens less black) is made to order: isolated dots on black, each
// adding the same gradients, too few to fill the strongest twentieth, so that sharpness is exactly
// proportional to their count; or a ramp across, whose gradients are all its slope. Nine dots
// against ten is a blur of exactly a tenth, which still counts in; 17 against 19 is just above.
// A ramp has the larger sum of gradients and two dots the larger strongest twentieth, so the
// reference shows that both sums count.
TEST(FrameSelection, ABlurOfExactlyATenthIsKeptAndBothSumsCount) {
  struct Picture {
    int dots, level, slope;
  };
  struct Case {
    std::vector<Picture> pictures;
    int k, reference, valid;
  };
  const Case cases[] = {{{{10, 255, 0}, {10, 255, 0}, {9, 255, 0}, {8, 255, 0}}, 1, 0, 3},
                        {{{19, 255, 0}, {19, 255, 0}, {17, 255, 0}, {16, 255, 0}}, 1, 0, 2},
                        // Blur is measured from the sharpest of the others, not from the reference.
                        {{{20, 255, 0}, {18, 255, 0}, {17, 255, 0}, {16, 255, 0}}, 1, 0, 3},
                        {{{0, 0, 1}, {2, 200, 0}}, 2, 1, 2},
                        {{{2, 200, 0}, {0, 0, 2}}, 2, 1, 2}};
  for (const Case& c : cases) {
    std::vector<cv::Mat_<uint16_t>> planes;
    Frames frames;
    for (const Picture& picture : c.pictures) {
      cv::Mat_<uint8_t> gray(64, 96, uint8_t{0});
      for (int x = 0; x < gray.cols; ++x) gray.col(x).setTo(picture.slope * x);
      for (int i = 0; i < picture.dots; ++i)
        gray(30 + 8 * (i / 10), 24 + 5 * (i % 10)) = picture.level;
      cv::Mat wide;
      cv::resize(gray, wide, {192, 128}, 0, 0, cv::INTER_NEAREST);
      cv::Mat_<uint16_t> raw;
      wide.convertTo(raw, CV_16U, 1, 64);
      frames.push_back(recordOf10(raw, picture.dots));
      planes.push_back(raw);
    }
    int valid = static_cast<int>(frames.size());
    int reference = -1;
    select_frames(frames, valid, c.k, 0, reference, &kNoFaces);
    EXPECT_EQ(reference, c.reference) << c.pictures.size() << " " << c.pictures[0].dots;
    EXPECT_EQ(valid, c.valid) << c.pictures.size() << " " << c.pictures[0].dots;
  }
}

TEST(FrameSelection, LowFormOnlySwapsAndLooksAtTheFace) {
  BlurredBurst burst({3, 5, 0, 0});
  select_frames_low(burst.frames, 3, 3, 3, burst.reference, &kNoFaces);
  EXPECT_THAT(burst.order(), ElementsAre(2, 1, 0, 3));

  burst.planes[2]({0, 0, 32, 24}) = 64;
  burst.planes[1]({0, 0, 32, 24}) = 64;
  OvraRect face = {-10, -10, 30, 22};
  const faceInfo faces = {1, &face, nullptr};
  select_frames_low(burst.frames, 3, 3, 3, burst.reference, &faces);
  EXPECT_EQ(burst.reference, 2);
}

TEST(FrameSelection, WithoutTextureNothingMovesAndBlurIsZero) {
  BlurredBurst burst({2, 0, 1});
  OvraRect outside = {5000, 5000, 6000, 6000};
  const faceInfo faces = {1, &outside, nullptr};
  const LogCapture log;
  setLogLevel(kLogCalls);
  select_frames(burst.frames, burst.valid, 3, 0, burst.reference, &faces);
  setLogLevel(0);
  EXPECT_THAT(burst.order(), ElementsAre(0, 1, 2));
  EXPECT_EQ(burst.valid, 3);
  EXPECT_EQ(log.count("blurvalue:0.000000"), 4);
}

TEST(FrameSelection, ANamedFrameOverridesSharpnessIfItIsInTheGroup) {
  BlurredBurst burst({1, 2, 0, 4});
  const Frames input = burst.frames;
  burst.frames.erase(burst.frames.begin());
  burst.valid = 3;
  const auto select = [&](int named) {
    return select_frames_ref(burst.frames, input, input, burst.valid, 2, 3, burst.reference,
                             &kNoFaces, named);
  };
  const LogCapture log;
  for (const int named : {0, 4, -1}) EXPECT_EQ(select(named), kBadArgument) << named;
  EXPECT_EQ(log.count("ref_idx frame is not in mfarray"), 1);
  EXPECT_THAT(burst.order(), ElementsAre(1, 2, 3));

  // A name past the sorted burst is refused even when the input list is longer.
  EXPECT_EQ(select_frames_ref(burst.frames, Frames(input.begin(), input.begin() + 3), input,
                              burst.valid, 2, 3, burst.reference, &kNoFaces, 3),
            kBadArgument);
  EXPECT_EQ(log.count("ref < fnum"), 3);
  EXPECT_EQ(log.count("ref_idx frame is not in mfarray"), 1);
  EXPECT_THAT(burst.order(), ElementsAre(1, 2, 3));
  // The named frame may already be in front.
  EXPECT_EQ(select(1), kOk);
  EXPECT_EQ(burst.reference, 0);
  EXPECT_THAT(burst.order(), ElementsAre(1, 2, 3));

  EXPECT_EQ(select(3), kOk);
  EXPECT_EQ(burst.reference, 2);
  EXPECT_THAT(burst.order(), ElementsAre(3, 2, 1));
}

}  // namespace
}  // namespace zephyl::test
