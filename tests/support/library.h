// An instance of the library, driven through the public header alone.
#pragma once

#include "support/camera_records.h"

namespace zephyl::test {

class Library {
 public:
  explicit Library(cv::Size size, int32_t cameraMode = QEN_ZEPHYL_CAMERA_MODE_NIGHT,
                   int32_t cameraState = QEN_ZEPHYL_CAMERA_STATE_BRACKETS, int32_t logLevel = 0)
      : initResult(
            QEN_ZEPHYL_Init(&handle, cameraMode, cameraState, size.width, size.height, logLevel)) {}
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library() {
    QEN_ZEPHYL_PostProcess(handle);
    QEN_ZEPHYL_Uninit(&handle);
  }

  // Works on a copy of the frame.
  int64_t correct(Frame frame, const RawInfo& raw, OutputImage& output,
                  const float* matrix = nullptr) const {
    frame.raw = frame.raw.clone();
    const InputInfo input = inputInfoOf(frame);
    const CameraInfo camera = {matrix};
    return QEN_ZEPHYL_CorrectImage(handle, &raw, &camera, &input, output.record());
  }

  void* handle = nullptr;
  const int64_t initResult;
};

}  // namespace zephyl::test
