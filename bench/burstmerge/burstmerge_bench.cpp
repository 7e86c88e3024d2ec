/*
 * Times the merge of five or eight equally exposed frames against a flow-aligned mean, then runs
 * it again to record peak memory. The result of that last run is scored against a clean shot, so
 * the quality counters must follow the memory measurement.
 */
#include <optional>

#include "burstmerge/merged_burst.h"
#include "support/measure.h"
#include "support/opencv_burst.h"
#include "support/pictures.h"

namespace zephyl::bench {
namespace {

// Alignment and merge of a hand-held burst, against DIS flow, remapping and the mean.
void burstMergeAgainstFlowAndMean(benchmark::State& state) {
  static const test::Scene scene({4000, 3000});
  const test::Camera camera = {.gain = 8};
  const std::vector<test::Frame> burst = test::shootBurst(
      scene, camera, {.evs = std::vector<float>(state.range(0)), .shake = 12, .rotation = 0.2f});

  std::optional<test::MergedBurst> merged;
  const auto prepare = [&] { merged.emplace(burst, camera); };
  const auto run = [&] { merged->run(); };
  std::vector<cv::Mat> planes;
  for (const test::Frame& frame : burst) planes.push_back(frame.raw);
  reportRatio(state, bestSeconds(run, 3, prepare),
              bestSeconds([&] { flowAlignedMean(planes, camera.whiteLevel()); }, 2));

  prepare();
  // The output and its quarter-size map are the caller's, allocated before.
  state.counters["peak_MB"] = peakMegabytes(run);
  const cv::Mat clean = test::shootClean(scene, camera).raw;
  // Positive when the merge is closer to the clean shot than the first frame is: 38 dB against 32
  // gives 6. A perfect mean of five frames with independent noise would gain 10 log10(5), about 7
  // dB.
  const auto gainDb = [&](const cv::Rect& area) {
    return test::psnr(merged->merged(area), clean(area), 1) -
           test::psnr(burst[0].raw(area), clean(area), 1);
  };
  state.counters["flat_dB"] = gainDb(scene.greys[2].area);
  const OvraRect& r = merged->rect;
  state.counters["whole_dB"] = gainDb({cv::Point(r.left, r.top), cv::Point(r.right, r.bottom)});
}
ZEPHYL_BENCHMARK(burstMergeAgainstFlowAndMean)->ArgNames({"frames"})->Arg(5)->Arg(8);

}  // namespace
}  // namespace zephyl::bench
