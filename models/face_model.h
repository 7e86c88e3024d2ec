// The trained face network, compiled into the library as a model for the CPU CNN engine. It takes
// the image "data" (3 x 384 x 384: R, G, B as bytes / 255) and gives "clftopout" (2 x 384 x 384:
// the scores of background and face).
#pragma once

#include <cstdint>
#include <span>

namespace zephyl {

struct FaceModel {
  std::span<const float> proto;
  std::span<const uint8_t> blob;
};

FaceModel builtInFaceModel();

}  // namespace zephyl
