#include "face_model.h"

#include "platform/embedded.h"

namespace zephyl {

EmbeddedFiles faceModelFiles();

FaceModel builtInFaceModel() {
  const EmbeddedFile* proto = findEmbedded(faceModelFiles(), "face_net.proto");
  const EmbeddedFile* blob = findEmbedded(faceModelFiles(), "face_net.blob");
  // Embedded files start 128-byte aligned, so the proto's floats may be read in place.
  return {
      {reinterpret_cast<const float*>(proto->bytes.data()), proto->bytes.size() / sizeof(float)},
      blob->bytes};
}

}  // namespace zephyl
