// Photographs a synthetic night scene, develops it with the library, and writes it as PNG.
//
//   night_shot picture.png
#include <zephyl/zephyl.h>

#include <cstdio>

#include "support/camera_records.h"
#include "support/pictures.h"

using namespace zephyl::test;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: night_shot picture.png\n");
    return 2;
  }
  const cv::Size size(2048, 1536);
  const Camera camera{.vignetting = 0.8f, .gain = 24};
  const Frame frame = shoot(Scene(size), camera);
  const RawInfo raw = rawInfoOf(camera);
  const InputInfo input = inputInfoOf(frame);
  const CameraInfo colour = {nullptr};
  OutputImage picture(size);

  void* library = nullptr;
  int64_t result = QEN_ZEPHYL_Init(&library, QEN_ZEPHYL_CAMERA_MODE_NIGHT,
                                   QEN_ZEPHYL_CAMERA_STATE_BRACKETS, size.width, size.height, 0);
  if (result == 0) {
    result = QEN_ZEPHYL_CorrectImage(library, &raw, &colour, &input, picture.record());
  }
  QEN_ZEPHYL_Uninit(&library);
  if (result != 0) {
    std::fprintf(stderr, "the library returned %ld\n", result);
    return 1;
  }
  return writePng(argv[1], picture.bgr(), 1023) ? 0 : 1;
}
