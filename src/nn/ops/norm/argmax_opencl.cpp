/*
 * Picks the OpenCL program for an arg reduction and binds its arguments. createKernels builds the
 * program name from the direction and the layer's axis mode, so that one template serves argmax
 * and argmin. prepare then fills the kernel that createKernels made, and chooses the range it runs
 * over.
 */
#include "nn/ops/norm/argmax.h"

namespace zephyl::nn {

template <class Layer, ClassId Id, bool Largest>
Result ArgOclEnv<Layer, Id, Largest>::createKernels(const Op<Layer>& op) {
  const char* prefix = Largest ? "argmax" : "argmin";
  const QenN_DataType type = op.output().dataType;
  // Integer indices are kept as float bits, and take the float program.
  const QenN_DataType program = type == QenN_DataType::kFloat16 ? type : QenN_DataType::kFloat32;
  switch (op.layer.mode) {
    case ArgAxis::kChannels:
      return kernel.create(std::string(prefix) + "_axis_c", program);
    case ArgAxis::kVolume:
      return kernel.create(std::string(prefix) + "_axis_dhw", program);
    default:
      return Result::kBadArgument;
  }
}

template <class Layer, ClassId Id, bool Largest>
Result ArgOclEnv<Layer, Id, Largest>::prepare(const Op<Layer>& op) {
  const Dims& in = op.input().dims;
  const Dims& out = op.output().dims;
  const QenN_DataType type = op.output().dataType;
  const int32_t asFloat = type == QenN_DataType::kFloat32 || type == QenN_DataType::kFloat16;
  // A kInt32 output is accepted with a kFloat32 input only; a kFloat16 input with integer indices
  // is refused.
  if (!asFloat &&
      (type != QenN_DataType::kInt32 || op.input().dataType != QenN_DataType::kFloat32)) {
    return Result::kBadArgument;  // integers need 32-bit storage
  }
  const DevicePitches from = devicePitches(op.input());
  const DevicePitches to = devicePitches(op.output());
  OclArguments arguments(kernel);
  arguments.memory(op.input(), op.output())
      .template words<16>({in.w, in.h, in.d, in.c, from.row, from.slice, out.w, out.h, out.d, out.c,
                           to.row, to.slice, asFloat});
  // createKernels refuses every mode but two, so what is not kVolume here is the reduction along
  // the channels.
  if (op.layer.mode != ArgAxis::kVolume) return arguments.over(op.output());
  // The product of H and D is taken in 64 bits, as it may pass 32.
  const int32_t group = arguments.reductionGroup(int64_t{in.h} * in.d);
  return arguments.over({group, out.c, out.n, 1, 1});
}

template struct ArgOclEnv<QenN_ArgmaxLayer, 0x343, true>;
template struct ArgOclEnv<QenN_ArgminLayer, 0x369, false>;

}  // namespace zephyl::nn
