/*
 * Compares the burst fusion of zq_vantri_run_all with a plain OpenCV chain in time, and records
 * how its peak memory changes from 3 to 20 frames. Both benchmarks draw on the same five synthetic
 * frames and describe them to a FusionRig before running it.
 */
#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "gpuburst/fusion_rig.h"
#include "support/measure.h"

namespace zephyl::bench {
namespace {

using test::Frame;

const cv::Size kSize(4000, 3000);
constexpr test::Camera kCamera{.vignetting = 1, .gain = 16};

const std::vector<Frame>& fiveFrames() {
  static const std::vector<Frame> frames = test::shootBurst(
      test::Scene(kSize), kCamera, {.evs = std::vector(5, 0.0f), .shake = 12, .rotation = 0.3f});
  return frames;
}

// Demosaic, flow at half size, warp and mean, without any correction or weighting.
cv::Mat fuseWithOpenCv(const std::vector<Frame>& frames) {
  const auto search = cv::DISOpticalFlow::create(cv::DISOpticalFlow::PRESET_MEDIUM);
  cv::Mat bgr, half, gray, referenceGray, map, warped, sum, mean;
  for (const Frame& frame : frames) {
    cv::cvtColor(frame.raw, bgr, cv::COLOR_BayerBG2BGR);
    cv::resize(frame.raw, half, {}, 0.5, 0.5, cv::INTER_AREA);
    // An empty sum marks the first frame, which becomes the reference, so this test must come
    // before sum is filled below.
    half.convertTo(sum.empty() ? referenceGray : gray, CV_8U, 0.25);
    if (sum.empty()) {
      bgr.convertTo(sum, CV_32F);
      continue;
    }
    // Declared afresh for each frame, since DIS takes a flow of matching size as its starting
    // guess.
    cv::Mat flow;
    search->calc(referenceGray, gray, flow);
    cv::resize(flow, map, kSize);
    // remap wants absolute positions at full size: a motion of 3.5 half-size pixels at column 100
    // becomes 2 * 3.5 + 100 = 107. The index at holds row, then column.
    map.forEach<cv::Vec2f>(
        [](cv::Vec2f& motion, const int* at) { motion = 2 * motion + cv::Vec2f(at[1], at[0]); });
    cv::remap(bgr, warped, map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    cv::accumulate(warped, sum);
  }
  sum.convertTo(mean, CV_16U, 1.0 / frames.size());
  return mean;
}

void fusionAgainstOpenCv(benchmark::State& state) {
  cv::ocl::setUseOpenCL(false);
  test::FusionRig rig(kSize);
  rig.describe(kCamera, fiveFrames());
  if (rig.run().empty()) return state.SkipWithError("the fusion failed");  // also warms the cache
  reportRatio(state, bestSeconds([&] { zq_vantri_run_all(&rig.ctx); }),
              bestSeconds([] { fuseWithOpenCv(fiveFrames()); }));
}
ZEPHYL_BENCHMARK(fusionAgainstOpenCv);

void fusionMemoryByFrameCount(benchmark::State& state) {
  test::FusionRig rig(kSize);
  const auto peakWith = [&](int count) {
    std::vector<Frame> frames;
    // Past five the frames repeat, so a count of 20 holds each four times.
    for (int i = 0; i < count; ++i) frames.push_back(fiveFrames()[i % 5]);
    rig.describe(kCamera, frames);
    return peakMegabytes([&] { zq_vantri_run_all(&rig.ctx); });
  };
  peakWith(2);  // the compiler's memory is not the run's
  for (auto _ : state) {
    const double few = peakWith(3), some = peakWith(6), many = peakWith(20);
    state.counters["MB_3_frames"] = few;
    state.counters["MB_6_frames"] = some;
    state.counters["MB_20_frames"] = many;
    // Memory in step with the frames would give 20 / 3, about 6.7; near 1 means the count hardly
    // matters.
    state.counters["ratio"] = many / few;
    state.SetIterationTime(0);
  }
}
ZEPHYL_BENCHMARK(fusionMemoryByFrameCount);

}  // namespace
}  // namespace zephyl::bench
