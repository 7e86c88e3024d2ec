// A stand-in for the built-in face network, linked in its place: one 1 x 1 convolution, by default
// with weights 0 and biases that score every pixel 0 for the background and 1 for the face, so the
// extraction's mask shows exactly where each box lands.
#include <array>
#include <map>
#include <vector>

#include "cpucnn_model/model_builder.h"
#include "face_mask/face_mask.h"
#include "face_model.h"

namespace zephyl {

// The background's weights of R, G and B, the face's, then the two biases; a test may change them
// before an extraction.
std::array<float, 8> standInWeights = {0, 0, 0, 0, 0, 0, 0, 1};
// When not empty, a square kernel of side k in its place: the background's 3 x k x k weights (per
// channel, rows top to bottom), the face's, then the two biases. The padding keeps the size.
std::vector<float> standInKernel;

FaceModel builtInFaceModel() {
  using namespace cpucnn::model;
  static std::map<std::vector<float>, Model> built;
  const std::vector<float> values =
      standInKernel.empty() ? std::vector<float>(standInWeights.begin(), standInWeights.end())
                            : standInKernel;
  auto found = built.find(values);
  if (found == built.end()) {
    int side = 1;
    while (size_t(6 * side * side + 2) < values.size()) ++side;
    NetBuilder net;
    const Tensor data = net.image(3, kPatchSide, kPatchSide);
    net.add({cpucnn::kInpImg, {}, {}, {data}, {}});
    net.input(data, "data");
    WeightSource weights(values);
    const Tensor scores = net.conv(data, 2, side, 1, side / 2, true, 1, weights);
    net.output(scores, "clftopout");
    found = built.emplace(values, net.build()).first;
  }
  return {found->second.proto, found->second.blob};
}

}  // namespace zephyl
