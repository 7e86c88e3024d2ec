#include <malloc.h>

#include <optional>

#include "support/measure.h"
#include "support/opencv_burst.h"
#include "support/pictures.h"
#include "tilefusion/fused_burst.h"

namespace zephyl::bench {
namespace {

void tileFusionAgainstFlowAndMean(benchmark::State& state) {
  // Large blocks go back to the system when they are freed, so that no case's memory can hide in
  // what an earlier one left with the allocator.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  static const test::Scene scene({4000, 3000});
  const test::Camera camera = {.gain = 8};
  const std::vector<test::Frame> burst = test::shootBurst(
      scene, camera, {.evs = std::vector<float>(state.range(1)), .shake = 12, .rotation = 0.2f});

  std::optional<test::FusedBurst> fused;
  const auto prepare = [&] {
    fused.emplace(burst, camera);
    fused->spatial = static_cast<int>(state.range(0));
    fused->csvar = fused->spatial ? 2 : 8;  // the pipeline's setting, and the default
  };
  const auto run = [&] {
    if (fused->run() != kOk) state.SkipWithError("the run refused the burst");
  };

  prepare();
  state.counters["peak_MB"] = peakMegabytes(run);

  std::vector<cv::Mat> planes;
  for (const test::Frame& frame : burst) planes.push_back(frame.raw);
  reportRatio(state, bestSeconds(run, 3, prepare),
              bestSeconds([&] { flowAlignedMean(planes, camera.whiteLevel()); }, 2));
  // Both the truth and the first frame pass through the same run on their own, which only scales
  // them and clips the highlights of each colour where the white balance takes it past white.
  test::FusedBurst clean({test::shootClean(scene, camera)}, camera), first({burst[0]}, camera);
  clean.run();
  first.run();
  const auto gainDb = [&](const cv::Rect& area) {
    return test::psnr(fused->merged()(area), clean.merged()(area), 1) -
           test::psnr(first.merged()(area), clean.merged()(area), 1);
  };
  state.counters["flat_dB"] = gainDb(scene.greys[2].area);
  state.counters["whole_dB"] = gainDb(fused->valid());
}
ZEPHYL_BENCHMARK(tileFusionAgainstFlowAndMean)
    ->ArgNames({"spatial", "frames"})
    ->ArgsProduct({{1, 0}, {4, 5, 8}});

}  // namespace
}  // namespace zephyl::bench
