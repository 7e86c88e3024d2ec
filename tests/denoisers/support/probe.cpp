/*
 * Feeds a model the probe input stored in the weight file of its kind and returns the engine's
 * output beside the stored expected one. Failures travel in the status, so check that before
 * comparing values.
 */
#include "support/probe.h"

namespace zephyl::test {

denoisers::WeightFile weightsOf(denoisers::Kind kind) {
  const char* name =
      kind == denoisers::Kind::kRgb ? "/rgb_denoiser.weights" : "/raw_denoiser.weights";
  return denoisers::readWeightFile(std::string(ZEPHYL_DENOISER_WEIGHTS) + name);
}

std::vector<float> runModel(const EngineModel& model, const std::vector<int>& dims,
                            const std::vector<float>& input, Status* status) {
  NetBlocks blocks;
  // Sized like the input because the model's output has the same shape; the engine writes straight
  // into this buffer.
  std::vector<float> output(input.size(), 0.0F);
  *status = blocks.create(model, "test");
  // A failed create returns zeros of the full size, not an empty vector.
  if (*status != kOk) return output;
  // Reads four entries of dims unchecked, so the caller must pass all of N, C, H and W.
  const int32_t shape[] = {dims[0], dims[1], dims[2], dims[3], 1};
  const int32_t packed[] = {1, 1, 1, 1};
  nn::QenN_Net* net = blocks.net();
  static_cast<void>(nn::Kivo_Net_SetInputShape(net, 0, shape));
  nn::Kivo_Net_SetInputLayout(net, 0, nn::Layout::kNchw);
  nn::Kivo_Net_SetInputAlign(net, 0, packed);
  nn::Kivo_Net_SetInputDataType(net, 0, nn::QenN_DataType::kFloat32);
  nn::Kivo_Net_SetInputData(net, 0, input.data());
  nn::Kivo_Net_SetOutputShape(net, 0, shape);
  nn::Kivo_Net_SetOutputLayout(net, 0, nn::Layout::kNchw);
  nn::Kivo_Net_SetOutputAlign(net, 0, packed);
  nn::Kivo_Net_SetOutputDataType(net, 0, nn::QenN_DataType::kFloat32);
  nn::Kivo_Net_SetOutputData(net, 0, output.data());
  *status = static_cast<Status>(nn::Kivo_Net_Forward(net, nullptr));
  return output;
}

ProbeRun runProbe(const EngineModel& model, denoisers::Kind kind) {
  const denoisers::WeightFile weights = weightsOf(kind);
  // Refers into the local weights, which must outlive the run.
  const denoisers::Tensor& input = weights.at("probe.input");
  ProbeRun run;
  run.expected = weights.at("probe.output").values;
  run.output = runModel(model, input.dims, input.values, &run.status);
  return run;
}

}  // namespace zephyl::test
