/*
 * Times bracket fusion, single-frame HDR and local tone on one synthetic 12-megapixel scene
 * against an exposure fusion by OpenCV. Each benchmark hands report its work and a prepare step
 * that restores the input, as the stages are given buffers they may overwrite. The scene and the
 * yardstick's time are computed once and shared.
 */
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include "fusion/fixtures.h"
#include "fusion/local_tone.h"
#include "fusion/single_frame_hdr.h"
#include "support/measure.h"
#include "support/pictures.h"
#include "support/scene.h"

namespace zephyl::bench {
namespace {

const cv::Size kSize(4000, 3000);

const cv::Mat& radiance() {
  static const cv::Mat scene = test::Scene(kSize).radiance;
  return scene;
}

// OpenCV's exposure fusion of four 8-bit brackets, the yardstick of all three stages.
double mertensSeconds() {
  static const double seconds = [] {
    std::vector<cv::Mat> images;
    // From 16 down to 0.5 is a factor of 32, or five stops.
    for (const double white : {16.0, 4.0, 1.0, 0.5}) {
      images.push_back(test::displayLinear(radiance(), white));
    }
    cv::Mat fused;
    return bestSeconds([&] { cv::createMergeMertens()->process(images, fused); }, 1);
  }();
  return seconds;
}

void report(benchmark::State& state, const Work& work, const Work& prepare) {
  // The memory run needs fresh input as well; the timed runs get theirs from the prepare handed to
  // bestSeconds.
  prepare();
  state.counters["extra_MB"] = peakMegabytes(work);
  const double ours = bestSeconds(work, 5, prepare);
  reportRatio(state, ours, mertensSeconds());
}

// A portrait adds the most work: a full-size mask, and the smoothing of all four weights.
void bracketFusionAgainstMertens(benchmark::State& state) {
  test::Brackets brackets(radiance());
  // The mask is a quarter of the frame each way, 1000 x 750; the rectangle ends at 250 + 500 =
  // 750, the bottom edge.
  if (state.range(0) != 0) brackets.portrait = test::rectangleMask(kSize / 4, {350, 250, 300, 500});
  const zvk::Mat bgr = test::expose(radiance(), 0);
  std::vector<zvk::Mat> sources(brackets.maxLuma.size());
  report(
      state, [&] { brackets.fuseInto(bgr, sources); },
      [&] {
        for (size_t i = 0; i < sources.size(); ++i) brackets.maxLuma[i].copyTo(sources[i]);
      });
}
ZEPHYL_BENCHMARK(bracketFusionAgainstMertens)->ArgName("portrait")->Arg(0)->Arg(1);

void singleFrameHdrAgainstMertens(benchmark::State& state) {
  const zvk::Mat original = test::expose(radiance(), -1);
  cv::Mat raw;
  cv::extractChannel(cvView(original), raw, 1);
  const std::vector<zvk::Mat> buffers = {test::owned(raw), test::owned(raw)};
  // Empty until prepare copies original in, which has to happen before the first run.
  zvk::Mat bgr;
  report(
      state,
      [&] { Single_Bayer_HDR_BGR(zvk::zvkView(raw), bgr, buffers, {}, {}, QBP_RGGB, {}, 3, 1); },
      [&] { original.copyTo(bgr); });
}
ZEPHYL_BENCHMARK(singleFrameHdrAgainstMertens);

void localToneAgainstMertens(benchmark::State& state) {
  const zvk::Mat original = test::expose(radiance(), 0);
  zvk::Mat bgr;
  report(
      state, [&] { benchmark::DoNotOptimize(bgr_dro(bgr, QBP_RGGB, 14, 15, 20, {}, {}, {}, {})); },
      [&] { original.copyTo(bgr); });
}
ZEPHYL_BENCHMARK(localToneAgainstMertens);

}  // namespace
}  // namespace zephyl::bench
