// Photographs a synthetic night street hand-held, as a bracketed burst, develops it with the
// library, and writes the single frame and the night photograph side by side as PNG.
//
//   night_shot picture.png
#include <zephyl/zephyl.h>

#include <chrono>
#include <cstdio>
#include <opencv2/core.hpp>
#include <vector>

#include "support/camera_records.h"
#include "support/pictures.h"

using namespace zephyl::test;

namespace {

const cv::Size kSize(2048, 1536);
// Three levels in eight frames. The five at 0 EV are the brightest and take indices 3 to 7, so
// frame 3, the reference below, is one of them.
const std::vector<float> kEvs = {-4, -2, -2, 0, 0, 0, 0, 0};

// Adds each frame with the record of the same index, then processes the burst, and returns the
// first nonzero code. The library works in the frames' own planes, so the burst's pixels are used
// up afterwards.
int64_t develop(void* library, std::vector<Frame>& burst, const std::vector<RawInfo>& raws,
                OutputImage& picture) {
  const int count = static_cast<int>(burst.size());
  for (int i = 0; i < count; ++i) {
    const InputInfo input = inputInfoOf(burst[i], i, count);
    if (const int64_t result = QEN_ZEPHYL_AddOneInputInfo(library, &raws[i], &input)) {
      return result;
    }
  }
  const CameraInfo colour = {nullptr};
  int32_t rect[4];
  // The last argument, -1, lets the library take the sharpest frame as its base. `rect` receives
  // the area that all frames cover, but the picture is written uncropped.
  return QEN_ZEPHYL_Process(library, nullptr, &colour, picture.record(), nullptr, 0, rect, nullptr,
                            nullptr, 0, 0, -1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: night_shot picture.png\n");
    return 2;
  }
  const Camera camera{.vignetting = 0.8f, .gain = 24};
  const Scene scene(kSize);
  std::vector<Frame> burst = shootBurst(
      scene, camera,
      {.evs = kEvs,
       .reference = 3,
       .shake = 12,
       .rotation = 0.4f,
       .object = {.area = {kSize.width / 3, kSize.height * 2 / 3, 160, 120}, .step = {10, 0}}});
  std::vector<RawInfo> raws;
  for (const Frame& f : burst) raws.push_back(rawInfoOf(camera, f.shot.ev));

  OutputImage single(kSize), night(kSize);
  void* library = nullptr;
  int64_t result = QEN_ZEPHYL_Init(&library, QEN_ZEPHYL_CAMERA_MODE_NIGHT,
                                   QEN_ZEPHYL_CAMERA_STATE_BRACKETS, kSize.width, kSize.height, 0);
  if (result == 0) {
    // The library overwrites the plane it corrects, and copying a cv::Mat shares its pixels. The
    // clone keeps frame 3 intact for the burst that is developed next.
    const Frame reference = {burst[3].raw.clone(), burst[3].format, burst[3].shot};
    const InputInfo input = inputInfoOf(reference);
    const CameraInfo colour = {nullptr};
    result = QEN_ZEPHYL_CorrectImage(library, &raws[3], &colour, &input, single.record());
  }
  // The slow start-up is done before the clock starts, so the printed time covers only adding and
  // processing the frames.
  if (result == 0) result = QEN_ZEPHYL_PreProcess(library);
  double seconds = 0;
  if (result == 0) {
    const auto start = std::chrono::steady_clock::now();
    result = develop(library, burst, raws, night);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // Both run after a failure too, and in this order, because destroying the instance does not undo
  // the preparation. Their codes are dropped so that `result` keeps the first error.
  QEN_ZEPHYL_PostProcess(library);
  QEN_ZEPHYL_Uninit(&library);
  if (result != 0) {
    std::fprintf(stderr, "the library returned %ld\n", result);
    return 1;
  }
  std::printf("%d x %d, %zu frames developed in %.2f s\n", kSize.width, kSize.height, burst.size(),
              seconds);
  cv::Mat both;
  cv::hconcat(single.bgr(), night.bgr(), both);
  // 1023 is the largest 10-bit value, the depth of the library's output.
  return writePng(argv[1], both, 1023) ? 0 : 1;
}
