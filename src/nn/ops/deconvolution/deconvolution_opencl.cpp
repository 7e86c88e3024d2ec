#include "nn/ops/deconvolution/deconvolution_opencl.h"

#include <algorithm>

#include "nn/gpu/opencl/program_table.h"

namespace zephyl::nn {

Pads deconvPrePads(const QenN_DeconvLayer& layer) {
  const int32_t rows = oclDeconvPrePad(layer.kernel_h, std::max(layer.stride_h, 1));
  const int32_t columns = oclDeconvPrePad(layer.kernel_w, std::max(layer.stride_w, 1));
  return {rows, columns, rows, columns};
}

int32_t deconvOwnCrop(const QenN_DeconvLayer& layer, const Pads& crop) {
  const bool plainDoubling = layer.group < 2 && layer.kernel_h == layer.kernel_w &&
                             layer.stride_h == 2 && layer.stride_w == 2 && layer.dilation_h == 1 &&
                             layer.dilation_w == 1;
  const bool hasProgram = (layer.kernel_h == 3 && crop.top == 1 && crop.left == 1) ||
                          (layer.kernel_h == 4 && crop == Pads{1, 1, 1, 1});
  return plainDoubling && hasProgram ? 1 : 0;
}

std::string QenN_DeconvOclEnv::mainKernelName(const Layer& layer) const {
  std::string name = layer.group >= 2 ? "group_deconv" : "deconv";
  name += oclNameField('k', {layer.kernel_h, layer.kernel_w});
  name += oclNameField('s', {layer.stride_h, layer.stride_w});
  name += oclNameField('d', {layer.dilation_h, layer.dilation_w});
  if (crop.enabled == 0 && deconvOwnCrop(layer, crop_pads) != 0) {
    name += layer.kernel_h == 3 ? "_p1x1" : "_p1x1x1x1";
  }
  return name;
}

bool QenN_DeconvOclEnv::cropsAway() const {
  return std::max({crop_pads.top, crop_pads.left, crop_pads.bottom, crop_pads.right}) > 0;
}

Result QenN_DeconvOclEnv::createKernels(const DeconvOp& op) {
  QENN_TRY(op.layer.checkStoredWindow(op));
  // The stored border must suit the programs and make a tensor around the stored input.
  if (!kernelsServe(op.layer)) return Result::kBadArgument;
  if (pre_pad.enabled != 0) QENN_TRY(pre_pad.surround(op.input(), pre_pads));
  const QenN_DataType type = op.output().dataType;
  QENN_TRY(pre_pad.create("padding_constant", type));
  QENN_TRY(main_kernel.create(mainKernelName(op.layer), type));
  QENN_TRY(crop.create(cropsAway() ? "padding_remove" : "padding_constant", type));
  QENN_TRY(params.create(op, true));
  return checkParams(op);
}

Result QenN_DeconvOclEnv::checkParams(const DeconvOp& op) const {
  return op.layer.checkParams(op, params.biasIndex(), params.slopesIndex(op, activation.code));
}

// A program has its input's border and its own crop built in. It reads the source from the
// border's width inward on every side as input, so a stored border of another width on any side
// would mix the fill into the result or leave input out. SAME pads can move with the size.
bool QenN_DeconvOclEnv::kernelsServe(const Layer& layer) const {
  const Pads border = pre_pad.enabled != 0 ? pre_pads : Pads{};
  if (border != deconvPrePads(layer)) return false;
  const int32_t ownCrop = deconvOwnCrop(layer, crop_pads);
  return crop.enabled != 0 || (layer.netCrop().top == ownCrop && layer.netCrop().left == ownCrop);
}

Result QenN_DeconvOclEnv::prepare(const DeconvOp& op) {
  const Layer& layer = op.layer;
  if (!kernelsServe(layer)) return Result::kBadArgument;
  QENN_TRY(checkParams(op));
  QENN_TRY(pre_pad.preparePadding(op.net, op.input(), pre_pads, layer.pad_value));

  const Pads cropped = layer.netCrop();
  if (crop.enabled != 0) {
    QENN_TRY(crop.surround(op.output(), cropped));
    crop.attach(op.net);
  }
  QENN_TRY(params.bind(
      main_kernel, op,
      {pre_pad.tensorOr(op.input()), crop.tensorOr(op.output()), layer.group, activation}));
  if (crop.enabled == 0) return Result::kOk;

  // The two programs count the offset in opposite directions.
  const int32_t sign = cropsAway() ? 1 : -1;
  return bindOclPadding(crop.step, crop.tensor, op.output(), layer.pad_value, sign * cropped.left,
                        sign * cropped.top);
}

}  // namespace zephyl::nn
