// A stand-in for the built-in face network, linked in its place: one 1 x 1 convolution whose
// weights are 0 and whose biases give every pixel the same two scores, by default 0 for the
// background and 1 for the face, so the extraction's mask shows exactly where each box lands.
#include <map>
#include <utility>

#include "cpucnn_model/model_builder.h"
#include "face_mask/face_mask.h"
#include "face_model.h"

namespace zephyl {

// Background and face score of every pixel; a test may change them before an extraction.
float standInScores[2] = {0, 1};

FaceModel builtInFaceModel() {
  using namespace cpucnn::model;
  static std::map<std::pair<float, float>, Model> built;
  const std::pair key{standInScores[0], standInScores[1]};
  auto found = built.find(key);
  if (found == built.end()) {
    NetBuilder net;
    const Tensor data = net.image(3, kPatchSide, kPatchSide);
    net.add({cpucnn::kInpImg, {}, {}, {data}, {}});
    net.input(data, "data");
    // 2 x 3 weights, then the 2 biases.
    const std::vector<float> values = {0, 0, 0, 0, 0, 0, key.first, key.second};
    WeightSource weights(values);
    const Tensor scores = net.conv(data, 2, 1, 1, 0, true, 1, weights);
    net.output(scores, "clftopout");
    found = built.emplace(key, net.build()).first;
  }
  return {found->second.proto, found->second.blob};
}

}  // namespace zephyl
