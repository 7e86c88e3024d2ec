/*
 * Times our demosaicing by each registered method against OpenCV's on the same simulated frame,
 * and hands the best time of each to reportRatio.
 */
#include <opencv2/imgproc.hpp>

#include "imgcore/cv_view.h"
#include "raw/demosaic.h"
#include "support/measure.h"
#include "support/scene.h"

namespace zephyl::bench {
namespace {

// Ours on 16 bits; OpenCV's variable number of gradients takes only 8.
void demosaicAgainstVng(benchmark::State& state) {
  static const test::Frame frame = test::shoot(test::Scene({4000, 3000}), {.gain = 8});
  cv::Mat raw8, theirs;
  // Scales to eight bits: a sample of 1020 becomes 255, and anything higher saturates there. The
  // conversion stays outside both timed lambdas.
  frame.raw.convertTo(raw8, CV_8U, 0.25);
  zvk::Mat ours;
  const auto method = static_cast<int>(state.range(0));
  reportRatio(state, bestSeconds([&] {
                raw_engine::demosaic(zvk::zvkView(frame.raw), ours, QBP_RGGB, method);
              }),
              bestSeconds([&] { cv::cvtColor(raw8, theirs, cv::COLOR_BayerBG2RGB_VNG); }));
}
ZEPHYL_BENCHMARK(demosaicAgainstVng)
    ->ArgName("method")
    ->Arg(raw_engine::kDemosaicPpg)
    ->Arg(raw_engine::kDemosaicBilinear)
    ->Arg(raw_engine::kDemosaicAhd)
    ->Arg(raw_engine::kDemosaicRcd);

}  // namespace
}  // namespace zephyl::bench
