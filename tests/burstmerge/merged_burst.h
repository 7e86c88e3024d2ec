// A synthetic burst run through the merge library as the night pipeline runs it.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "burstmerge/helvar.h"
#include "imgcore/bayer.h"
#include "support/scene.h"

namespace zephyl::test {

// The gains are reordered from colour to mosaic position through the layout, so the same camera
// values give a different wbGain order for each Bayer pattern. One black level serves all four
// positions, and fields not set here stay zero.
inline HelvarParam paramsOf(const Camera& camera) {
  HelvarParam p{};
  std::fill_n(p.blackLevel, 4, static_cast<uint32_t>(camera.blackLevel));
  const BayerLayout layout(camera.pattern);
  for (int position = 0; position < 4; ++position) {
    p.wbGain[position] = camera.whiteBalance[layout.rgbIndex(position)];
  }
  p.sensorGain = std::max(camera.gain, 1.0f);
  p.ispGain = 1;
  p.luxIndex = 400;
  p.passThrough17 = 300;
  p.extraGain = 1;
  return p;
}

inline HelvarRunTuning tuningOf(const Camera& camera) {
  HelvarRunTuning t{};
  const float g = std::max(camera.gain, 1.0f);
  // Falls linearly between gains 40 and 140, meeting both flat parts without a jump: gain 90 gives
  // 1.5 - 50 / 200 = 1.25.
  t.mergeStrength = g < 40 ? 1.5f : g < 140 ? 1.5f - (g - 40) / 200 : 1.0f;
  // One step per 5 of gain above 24, truncated: gain 60 gives 7, and from 124 up it stays at 20.
  t.noiseTableIndex = std::clamp(static_cast<int>((g - 24) / 5), 0, 20);
  return t;
}

struct MergedBurst {
  // The burst must hold at least one frame, since the first one sets the output sizes.
  MergedBurst(const std::vector<Frame>& burst, const Camera& camera, int base = 0)
      : frames(burst), param(paramsOf(camera)), tuning(tuningOf(camera)), base(base) {
    // Walks the member copy, not the argument, so the images describe frames that live as long as
    // this object.
    for (const Frame& frame : frames) images.push_back(frame.image());
    const cv::Size size = burst[0].raw.size();
    merged = cv::Mat(size, CV_16UC1, cv::Scalar(0));
    low = cv::Mat(size / 4, CV_16UC1, cv::Scalar(0));
    QHelvar_HELVAR_Init(nullptr, kHelvarNightMode, &handle, 4);
  }
  ~MergedBurst() { QHelvar_HELVAR_Uninit(nullptr, nullptr, handle); }

  // A view onto m's own pixels, so m must outlive it; the format is taken from the first frame.
  OvraImage image(cv::Mat& m) const {
    return {images[0].u32PixelArrayFormat, m.cols, m.rows, {m.data}, {static_cast<int>(m.step)}};
  }
  // Passes param afresh on each call, so a test may change it after construction.
  Status align(int syncMode = kHelvarDirect) {
    QHelvar_SetFrameSyncMode(nullptr, handle, syncMode, static_cast<int>(images.size()), 0);
    QHelvar_SetParam(nullptr, handle, &param);
    return QHelvar_ProcessFrames_MT(nullptr, handle, images.data(), static_cast<int>(images.size()),
                                    0, 3, &base, 1);
  }
  Status merge(int toneMap = 0) {
    OvraImage out = image(merged);
    OvraImage outLow = image(low);
    return QHelvar_RunHelvarImage(nullptr, handle, images.data(), static_cast<int>(images.size()),
                                  0, toneMap, noiseLevel, &out, &outLow, &tuning, &rect, nullptr,
                                  nullptr);
  }
  // If alignment fails, its status is returned and merged and low keep their zeros.
  Status run() {
    if (const Status aligned = align(); aligned != kOk) return aligned;
    return merge();
  }

  std::vector<Frame> frames;
  std::vector<OvraImage> images;
  HelvarParam param;
  HelvarRunTuning tuning;
  uint32_t noiseLevel = 80;  // the night pipeline's
  int base;
  HelvarHandle* handle = nullptr;
  cv::Mat merged;
  cv::Mat low;
  OvraRect rect = {};
};

}  // namespace zephyl::test
