#include "nn/ops/volume/conv3d_opencl.h"

#include <algorithm>

#include "nn/core/window.h"
#include "nn/gpu/opencl/program_table.h"
#include "nn/gpu/opencl/tensor_memory.h"

namespace zephyl::nn {
namespace {

enum ParamIndex : int { kWeights, kBias };

std::string_view paddingProgram(uint32_t type) {
  constexpr std::string_view kNames[] = {"padding3d_constant", "padding3d_reflect",
                                         "padding3d_symmetric", "padding3d_replicate"};
  return type < std::size(kNames) ? kNames[type] : std::string_view();
}

Result bindVolumePadding(OclStep& step, const QenN_Tensor& from, const QenN_Tensor& to, float fill,
                         const Pads3& pads) {
  const DevicePitches source = devicePitches(from);
  const DevicePitches result = devicePitches(to);
  return OclArguments(step)
      .memory(from, to)
      .scalar(fill)
      .words<16>({from.dims.w, from.dims.h, from.dims.d, source.row, source.slice, to.dims.d,
                  result.row, result.slice, pads.w.before, pads.w.after, pads.h.before,
                  pads.h.after, pads.d.before, pads.d.after})
      .over(to);
}

}  // namespace

std::string conv3dProgramName(const QenN_Conv3DLayer& layer) {
  return "conv3d" + oclNameField('k', {layer.kernel.d, layer.kernel.h, layer.kernel.w}) +
         oclNameField('s', {layer.stride.d, layer.stride.h, layer.stride.w}) +
         oclNameField('d', {layer.dilation.d, layer.dilation.h, layer.dilation.w});
}

Result surroundVolume(OclPaddingStage& stage, const QenN_Tensor& inner, const Pads3& pads) {
  const auto sum = [](const PadPair& pair) { return int64_t{pair.before} + pair.after; };
  QENN_TRY(stage.grow(inner, sum(pads.w), sum(pads.h), sum(pads.d)));
  stage.tensor.layout = inner.layout;
  stage.tensor.alignment[3] = stage.tensor.alignment[4] = 1;
  return Result::kOk;
}

Result QenN_Conv3dOclEnv::createKernels(const Op<Layer>& op) {
  const QenN_DataType type = op.output().dataType;
  if (op.params.empty()) return Result::kBadArgument;
  QENN_TRY(op.layer.checkStoredWindow(op));
  QENN_TRY(pre_pad.create(paddingProgram(op.layer.pad_type), type));
  QENN_TRY(main_kernel.create(conv3dProgramName(op.layer), type));
  zeros = OclCreateDataByLayout(Layout::kVector, type, {1, 1, op.output().dims.c});
  return zeros.get() != nullptr && zeros->clear() ? Result::kOk : Result::kNoMemory;
}

void QenN_Conv3dOclEnv::uninit(const Op<Layer>& /*op*/) {
  OclDestroyData(zeros);
  zeros = nullptr;
}

Result QenN_Conv3dOclEnv::prepare(const Op<Layer>& op) {
  const QenN_Conv3DLayer& layer = op.layer;
  const int32_t groups = layer.group;
  const Dims& in = op.input().dims;
  const Dims& out = op.output().dims;
  if (groups < 1 || in.c % groups != 0 || out.c % groups != 0) return Result::kBadArgument;
  // Pads that no stage applies would be read as data.
  if (pre_pad.enabled == 0 && layer.pads().any()) return Result::kBadArgument;
  if (pre_pad.enabled != 0) {
    // The planned block must still hold the intermediate.
    const QenN_Tensor planned = pre_pad.tensor;
    QENN_TRY(surroundVolume(pre_pad, op.input(), layer.pads()));
    const bool fits =
        pre_pad.tensor.dims.w <= planned.alignment[0] &&
        pre_pad.tensor.dims.h <= planned.alignment[1] &&
        pre_pad.tensor.dims.elements() / pre_pad.tensor.dims.w / pre_pad.tensor.dims.h <=
            planned.dims.elements() / planned.dims.w / planned.dims.h;
    pre_pad.tensor.alignment = planned.alignment;
    if (!fits) return Result::kBadArgument;
    pre_pad.attach(op.net);
    QENN_TRY(
        bindVolumePadding(pre_pad.step, op.input(), pre_pad.tensor, layer.pad_value, layer.pads()));
  }

  // A bias only where the layer says so, slopes only where there are some: zeros otherwise.
  QenN_Tensor zero;
  zero.layout = Layout::kVector;
  zero.data = zeros.get();
  const bool biased = layer.bias_term != 0 && op.params.size() > kBias;
  const bool hasSlopes = op.params.size() > (biased ? 2 : 1);
  // Prelu reads a slope for each output channel: the zeros would pass for them and make it relu.
  if (activation.code == Activation::kPrelu && !hasSlopes) return Result::kBadArgument;
  const QenN_Tensor& weights = op.params[kWeights];
  const QenN_Tensor& bias = biased ? op.params[kBias] : zero;
  const QenN_Tensor& slopes = hasSlopes ? op.params.back() : zero;

  const QenN_Tensor& source = pre_pad.tensorOr(op.input());
  const DevicePitches from = devicePitches(source);
  const DevicePitches to = devicePitches(op.output());
  const Dims& s = source.dims;
  // Stored dims size the params' device objects, and the kernel reads the weights of every
  // output channel, each input channel of its group and each tap, and a bias and a slope for each
  // output channel: shorter params would be read past their ends.
  const int64_t taps =
      saturatingProduct(saturatingProduct(layer.kernel.d, layer.kernel.h), layer.kernel.w);
  const int64_t weighed = saturatingProduct(saturatingProduct(out.c, in.c / groups), taps);
  const int64_t perChannel = out.c;
  return OclArguments(main_kernel)
      .memory(source, op.output())
      .vector(&weights, weighed)
      .vector(&bias, biased ? perChannel : 0)
      .vector(&slopes, hasSlopes && activation.code == Activation::kPrelu ? perChannel : 0)
      .scalar(activation.limit)
      .words<16>(
          {s.w, s.h, s.d, s.c, from.row, from.slice, out.w, out.h, out.d, out.c, to.row, to.slice})
      // The kernel steps through bias and slopes alike by their slice pitch, as the 2-D kernels
      // do; for vectors of one value a slice it equals the row pitch.
      .words<8>({rowPitchOf(weights), slicePitchOf(weights), rowPitchOf(bias), slicePitchOf(bias),
                 rowPitchOf(slopes), slicePitchOf(slopes), groups, toInt(activation.code)})
      .over(op.output());
}

Result QenN_Conv3dWinogradOclEnv::createKernels(const Op<Layer>& op) {
  QENN_TRY(op.layer.checkStoredWindow(op));
  const QenN_DataType type = op.output().dataType;
  QENN_TRY(pre_pad.create(paddingProgram(op.layer.pad_type), type));
  for (int i = 0; i < 4; ++i) {
    QENN_TRY(step_kernels[static_cast<size_t>(i)].create(
        "winograd3d_4x4_3x3_step" + std::to_string(i), type));
  }
  return Result::kOk;
}

}  // namespace zephyl::nn
