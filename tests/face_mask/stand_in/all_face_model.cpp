// A stand-in for the built-in face network, linked in its place: one 1 x 1 convolution whose
// weights are 0 and whose biases score every pixel 0 for the background and 1 for the face, so
// the extraction's mask shows exactly where each box lands.
#include "cpucnn_model/model_builder.h"
#include "face_mask/face_mask.h"
#include "face_model.h"

namespace zephyl {

FaceModel builtInFaceModel() {
  using namespace cpucnn::model;
  static const Model model = [] {
    NetBuilder net;
    const Tensor data = net.image(3, kPatchSide, kPatchSide);
    net.add({cpucnn::kInpImg, {}, {}, {data}, {}});
    net.input(data, "data");
    const std::vector<float> values = {0, 0, 0, 0, 0, 0, 0, 1};  // 2 x 3 weights, then 2 biases
    WeightSource weights(values);
    const Tensor scores = net.conv(data, 2, 1, 1, 0, true, 1, weights);
    net.output(scores, "clftopout");
    return net.build();
  }();
  return {model.proto, model.blob};
}

}  // namespace zephyl
