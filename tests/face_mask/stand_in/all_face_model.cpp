// A stand-in for the built-in face network, linked in its place: one 1 x 1 convolution, by default
// with weights 0 and biases that score every pixel 0 for the background and 1 for the face, so the
// extraction's mask shows exactly where each box lands.
#include <array>
#include <map>

#include "cpucnn_model/model_builder.h"
#include "face_mask/face_mask.h"
#include "face_model.h"

namespace zephyl {

// The background's weights of R, G and B, the face's, then the two biases; a test may change them
// before an extraction.
std::array<float, 8> standInWeights = {0, 0, 0, 0, 0, 0, 0, 1};

FaceModel builtInFaceModel() {
  using namespace cpucnn::model;
  static std::map<std::array<float, 8>, Model> built;
  auto found = built.find(standInWeights);
  if (found == built.end()) {
    NetBuilder net;
    const Tensor data = net.image(3, kPatchSide, kPatchSide);
    net.add({cpucnn::kInpImg, {}, {}, {data}, {}});
    net.input(data, "data");
    const std::vector<float> values(standInWeights.begin(), standInWeights.end());
    WeightSource weights(values);
    const Tensor scores = net.conv(data, 2, 1, 1, 0, true, 1, weights);
    net.output(scores, "clftopout");
    found = built.emplace(standInWeights, net.build()).first;
  }
  return {found->second.proto, found->second.blob};
}

}  // namespace zephyl
