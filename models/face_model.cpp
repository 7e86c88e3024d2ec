#include "models/face_model.h"

#include "platform/embedded.h"

namespace zephyl {

EmbeddedFiles faceModelFiles();

FaceModel builtInFaceModel() {
  const EmbeddedFiles files = faceModelFiles();
  const std::span<const uint8_t> proto = findEmbedded(files, "face_net.proto")->bytes;
  const std::span<const uint8_t> blob = findEmbedded(files, "face_net.blob")->bytes;
  // Embedded files are 128-byte aligned, so the proto can be read as floats where it lies.
  return {{reinterpret_cast<const float*>(proto.data()), proto.size() / sizeof(float)}, blob};
}

}  // namespace zephyl
