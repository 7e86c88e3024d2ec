/*
 * Binds the arguments of the OpenCL scale kernel for three OpEnv classes. Each prepare looks the
 * params up by index and hands them to one shared bind, which sizes them either for each channel
 * or for the whole output. The first class passes absent params on and follows its fullShape word;
 * the other two insist on a scale and a bias.
 */
#include "nn/ops/elementwise/scale.h"

namespace zephyl::nn {
namespace {

struct Params {
  const QenN_Tensor* scale;
  const QenN_Tensor* bias;
  const QenN_Tensor* slopes;
};

Params paramsOf(const LayerView& op) {
  using Layer = QenN_ScaleLayer;
  return {op.params.find(Layer::kScale), op.params.find(Layer::kBias),
          op.params.find(Layer::kSlopes)};
}

Result bind(OclStep& kernel, const LayerView& op, const Params& params, DeviceActivation activation,
            bool fullShape) {
  const Dims& dims = op.output().dims;
  const DevicePitches in = devicePitches(op.input());
  const DevicePitches out = devicePitches(op.output());
  // In the full form the params are laid out like the output, so their own pitches are not asked
  // for.
  const DevicePitches scale = fullShape ? out : paramPitches(params.scale);
  const DevicePitches bias = fullShape ? out : paramPitches(params.bias);
  const DevicePitches slopes = paramPitches(params.slopes);
  // The full form counts the padding in each slice: a slice of 64 with d = 1, c = 8, n = 2 needs
  // 1024 values, the other form just 8.
  const int64_t length = fullShape ? int64_t{out.slice} * dims.d * dims.c * dims.n : dims.c;

  return OclArguments(kernel)
      .memory(op.input(), op.output())
      .vector(params.scale, length)
      .vector(params.bias, length)
      .slopes(params.slopes, activation.code, dims.c)
      .scalar(activation.limit)
      .words<16>({in.row, in.slice, dims.d, dims.c, out.row, out.slice, scale.row, scale.slice,
                  bias.row, bias.slice, slopes.row, slopes.slice, toInt(activation.code),
                  fullShape ? 1 : 0})
      .over(op.output());
}

}  // namespace

Result QenN_ScaleOclEnv::prepare(const Op<Layer>& op) {
  return bind(kernel, op, paramsOf(op), activation, fullShape == 1);
}

template <ClassId Id>
Result QenN_ChannelScaleOclEnv<Id>::prepare(const Op<Layer>& op) {
  const Params params = paramsOf(op);
  if (params.scale == nullptr || params.bias == nullptr) return Result::kBadArgument;
  return bind(kernel, op, params, activation, false);
}

// The template's body is visible only here, so a class with another id needs its own line.
template struct QenN_ChannelScaleOclEnv<QenN_ScaleOclEnv2::kClassId>;
template struct QenN_ChannelScaleOclEnv<QenN_ScaleOclEnv3::kClassId>;

}  // namespace zephyl::nn
