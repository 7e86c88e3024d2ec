#include "support/library.h"
#include "support/measure.h"

namespace zephyl::bench {
namespace {

const cv::Size kSize(4000, 3000);
const std::vector<float> kEvs = {-4, -2, -2, 0, 0, 0, 0, 0};

// A whole bracketed capture of eight frames against the single-frame path on its reference: the
// price of the burst over one frame, and the memory it takes.
void captureAgainstSingleFrame(benchmark::State& state) {
  const test::Camera camera{.vignetting = 0.8f, .gain = 16};
  const test::Scene scene(kSize);
  const std::vector<test::Frame> originals =
      shootBurst(scene, camera, {.evs = kEvs, .reference = 3, .shake = 8});
  std::vector<test::Frame> burst = originals;
  for (test::Frame& f : burst) f.raw = f.raw.clone();
  std::vector<RawInfo> raws;
  for (const test::Frame& f : originals) raws.push_back(rawInfoOf(camera, f.shot.ev));

  const test::Library library(kSize);
  if (QEN_ZEPHYL_PreProcess(library.handle) != 0) return state.SkipWithError("no pipeline");
  test::OutputImage output(kSize);
  const CameraInfo colour = {nullptr};
  const auto restore = [&] {
    const int count = static_cast<int>(burst.size());
    for (int i = 0; i < count; ++i) {
      originals[i].raw.copyTo(burst[i].raw);
      const InputInfo input = inputInfoOf(burst[i], i, count);
      QEN_ZEPHYL_AddOneInputInfo(library.handle, &raws[i], &input);
    }
  };
  const auto capture = [&] {
    int32_t rect[4];
    if (QEN_ZEPHYL_Process(library.handle, nullptr, &colour, output.record(), nullptr, 0, rect,
                           nullptr, nullptr, 0, 0, -1) != 0) {
      state.SkipWithError("QEN_ZEPHYL_Process failed");
    }
  };
  const auto single = [&] {
    const InputInfo input = inputInfoOf(burst[3]);
    QEN_ZEPHYL_CorrectImage(library.handle, &raws[3], &colour, &input, output.record());
  };
  const double ours = bestSeconds(capture, 3, restore);
  const double yardstick = bestSeconds(single, 3, [&] { originals[3].raw.copyTo(burst[3].raw); });
  restore();
  state.counters["peak_MB"] = peakMegabytes(capture);
  reportRatio(state, ours, yardstick);
}
ZEPHYL_BENCHMARK(captureAgainstSingleFrame);

}  // namespace
}  // namespace zephyl::bench
