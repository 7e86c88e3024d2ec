// A descriptor filled from a synthetic burst as the night pipeline fills it.
#pragma once

#include "support/scene.h"
#include "tilefusion/sorvane.h"

namespace zephyl::test {

struct FusedBurst : SorvaneDesc {
  // Works on copies of the frames.
  FusedBurst(std::vector<Frame> burst, const Camera& camera) : frames(std::move(burst)) {
    zq_sorvane_initialize(this);
    count = static_cast<int>(frames.size());
    for (int i = 0; i < count; ++i) {
      frames[i].raw = frames[i].raw.clone();
      input[i] = frames[i].image();
    }
    idxref = 0;
    stepmask = kSorvaneFusion;
    csvar = 2;
    sensorgain = std::max(camera.gain, 1.0f);
    std::fill_n(blacklevel, 4, camera.blackLevel);
    std::reverse_copy(camera.whiteBalance.begin(), camera.whiteBalance.end(), wbbgr);
  }
  ~FusedBurst() { zq_sorvane_release(this); }

  Status run() { return zq_sorvane_run(this); }
  const cv::Mat& merged() const { return frames[0].raw; }
  cv::Rect valid() const {
    return {cv::Point(croprect.left, croprect.top), cv::Point(croprect.right, croprect.bottom)};
  }

  std::vector<Frame> frames;
};

}  // namespace zephyl::test
