/*
 * Runs five single-kernel operations and top-k on OpenCL, taking their settings from the layer's
 * spare words. For the five, the class id picks at compile time both the kernel name and the
 * helper that sets its arguments and takes its range from the output. Top-k needs its steps in
 * order: createKernels makes the kernel and a temporary buffer, prepare sets the lasting
 * arguments, forward replaces the pass number and enqueues once per pass, and uninit frees the
 * buffer. That buffer carries each column's state from pass to pass.
 */
#include "nn/ops/various/various_opencl.h"

#include <algorithm>
#include <bit>
#include <cstdio>

#include "nn/gpu/opencl/tensor_memory.h"

namespace zephyl::nn {
namespace {

// The ids repeat the template arguments of the aliases in the header. One changed on a single side
// would leave its alias without a definition to link against.
constexpr uint32_t kCostVolume = 0x3B9;
constexpr uint32_t kBilateralSliceApply = 0x189;
constexpr uint32_t kSoftplus = 0x13B;
constexpr uint32_t kCompare = 0x40E;
constexpr uint32_t kGman = 0x186;

constexpr int32_t kLargestGroup = 256;

// Pitches as the kernels take them: a param's from its device object.
DevicePitches pitchesOf(const QenN_Tensor& tensor, bool param) {
  return param ? DevicePitches{rowPitchOf(tensor), slicePitchOf(tensor)} : devicePitches(tensor);
}

// The layer keeps its stored dims whatever its inputs have become, but these kernels read each
// output element at the same place in the tensor they take it from: one of other dims would leave
// output elements without a source, or read them beyond its own elements.
bool readsAtOutput(const Op<QenN_NoShape12Layer>& op, const QenN_Tensor& source) {
  return source.dims == op.output().dims;
}

int32_t isFloat(const QenN_Tensor& tensor) {
  return tensor.dataType == QenN_DataType::kFloat16 || tensor.dataType == QenN_DataType::kFloat32;
}

Result prepareCostVolume(OclStep& kernel, const Op<QenN_NoShape12Layer>& op) {
  const QenN_Tensor& first = op.input(0);
  // A single input takes both places, so the kernel gets three buffers and three sets of pitches
  // either way.
  const QenN_Tensor& second = op.inputs.size() > 1 ? op.input(1) : first;
  const DevicePitches a = devicePitches(first), b = devicePitches(second);
  const DevicePitches to = devicePitches(op.output());
  // Layer words are read by byte offset: 40 is reserved[2], since the common part of the layer
  // fills the first 32 bytes.
  return OclArguments(kernel)
      .memory(first, second, op.output())
      .words<16>({a.row, a.slice, b.row, b.slice, to.row, to.slice, first.dims.c,
                  op.output().dims.c, static_cast<int32_t>(wordAt(op.layer, 40)),
                  static_cast<int32_t>(wordAt(op.layer, 36))})
      .over(op.output());
}

Result prepareBilateral(OclStep& kernel, const Op<QenN_NoShape12Layer>& op) {
  if (op.inputs.size() != 3) return Result::kBadArgument;
  const QenN_Tensor& in0 = op.input(0);
  const QenN_Tensor& in1 = op.input(1);
  const QenN_Tensor& in2 = op.input(2);
  const DevicePitches p0 = devicePitches(in0), p1 = devicePitches(in1), p2 = devicePitches(in2);
  const DevicePitches to = devicePitches(op.output());
  // A nonzero word 32 adds one to the channel count: with 12 channels in in2, extended is 13, and
  // an output of 3 channels makes the last word 3 * 13 = 39.
  const int32_t extended = in2.dims.c + (wordAt(op.layer, 32) != 0 ? 1 : 0);
  const auto word = [&](size_t offset) { return static_cast<int32_t>(wordAt(op.layer, offset)); };
  // The pitches go in as p2, p1, p0, the reverse of the buffers' order.
  return OclArguments(kernel)
      .memory(in0, in1, in2, op.output())
      .words<16>({p2.row, p2.slice, in2.dims.c, p1.row, p1.slice, p0.row, p0.slice, to.row,
                  to.slice, word(40), word(44), word(48), extended, op.output().dims.c * extended})
      .scalar(1.0F / static_cast<float>(in2.dims.w))
      .scalar(1.0F / static_cast<float>(in2.dims.h))
      .over(op.output());
}

Result prepareSoftplus(OclStep& kernel, const Op<QenN_NoShape12Layer>& op) {
  if (!readsAtOutput(op, op.input())) return Result::kBadArgument;
  const DevicePitches from = devicePitches(op.input()), to = devicePitches(op.output());
  return OclArguments(kernel)
      .memory(op.input(), op.output())
      .words<4>({from.row, from.slice, to.row, to.slice})
      .over(op.output());
}

// The comparand: a second input, or one param of the input's size or of a single value.
Result prepareCompare(OclStep& kernel, const Op<QenN_NoShape12Layer>& op) {
  const QenN_Tensor* comparand = nullptr;
  bool param = false;
  int32_t scalar = 0;
  uint32_t value = 0;
  if (op.inputs.size() == 2) {
    comparand = &op.input(1);
  } else if (op.inputs.size() == 1 && op.params.size() == 1) {
    comparand = &op.params[0];
    param = true;
    // Default dims mark a single value. It is read on the host as 32 raw bits, so a float 1.0
    // travels as 0x3F800000, and a param changed later is not seen until prepare runs again.
    if (comparand->dims == Dims{}) {
      scalar = 1;
      value = *op.paramData<uint32_t>(0);
    } else if (comparand->dims != op.input().dims) {
      return Result::kBadArgument;
    }
  } else {
    return Result::kBadArgument;
  }
  // A full-size param was already matched with the input's dims, and the input is matched with the
  // output's here, so only a second input needs its own test.
  if (!readsAtOutput(op, op.input()) || (!param && !readsAtOutput(op, *comparand))) {
    return Result::kBadArgument;
  }
  const DevicePitches from = devicePitches(op.input()), to = devicePitches(op.output());
  const DevicePitches with = pitchesOf(*comparand, param);
  return OclArguments(kernel)
      .memory(op.input(), op.output(), *comparand)
      .scalar(value)
      .words<8>({from.row, from.slice, to.row, to.slice, with.row, with.slice, scalar,
                 static_cast<int32_t>(wordAt(op.layer, 32))})
      .over(op.output());
}

Result prepareGman(OclStep& kernel, const Op<QenN_NoShape12Layer>& op) {
  if (op.params.size() < 2 || !readsAtOutput(op, op.input())) return Result::kBadArgument;
  const DevicePitches from = devicePitches(op.input()), to = devicePitches(op.output());
  const int32_t channels = op.input().dims.c;
  // The division drops the remainder: a word of 70 over 8 channels gives 8. No channels give 0
  // instead of a division by zero.
  const int32_t perChannel =
      channels != 0 ? static_cast<int32_t>(wordAt(op.layer, 32)) / channels : 0;
  return OclArguments(kernel)
      .memory(op.input(), op.output(), op.params[0], op.params[1])
      .words<8>({from.row, from.slice, to.row, to.slice, slicePitchOf(op.params[0]),
                 slicePitchOf(op.params[1]), perChannel})
      .over(op.output());
}

}  // namespace

template <ClassId Id>
const char* OneKernelOclEnv<Id>::kernelName(const Op<Layer>& /*op*/) {
  // The default stands for kGman. A new kind without a case both here and in prepare would run as
  // gman, and the two switches must agree because each helper sets arguments in the order of the
  // kernel named here.
  switch (Id) {
    case kCostVolume:
      return "cost_volume";
    case kBilateralSliceApply:
      return "bilateral_slice_apply";
    case kSoftplus:
      return "softplus";
    case kCompare:
      return "compare";
    default:
      return "gman";
  }
}

template <ClassId Id>
Result OneKernelOclEnv<Id>::prepare(const Op<Layer>& op) {
  switch (Id) {
    case kCostVolume:
      return prepareCostVolume(kernel, op);
    case kBilateralSliceApply:
      return prepareBilateral(kernel, op);
    case kSoftplus:
      return prepareSoftplus(kernel, op);
    case kCompare:
      return prepareCompare(kernel, op);
    default:
      return prepareGman(kernel, op);
  }
}

// The members are defined in this source file, so other files can link only to the ids
// instantiated here; a new kind needs its own line.
template struct OneKernelOclEnv<kCostVolume>;
template struct OneKernelOclEnv<kBilateralSliceApply>;
template struct OneKernelOclEnv<kSoftplus>;
template struct OneKernelOclEnv<kCompare>;
template struct OneKernelOclEnv<kGman>;

Result QenN_TopKOclEnv::createKernels(const Op<Layer>& op) {
  const QenN_DataType type = op.output().dataType;
  QENN_TRY(kernel.create(kKernel, type));
  // The kernel keeps floats there whatever the stored element size: a buffer of 2-byte elements
  // would be written past its end.
  temporary = OclCreateBufferData(
      QenN_DataType::kFloat32, {temporaryDims[0], temporaryDims[1], temporaryDims[2]}, {1, 1, 1});
  return temporary.get() != nullptr ? Result::kOk : Result::kNoMemory;
}

// Only H has a work-group for each of its columns; k must lie in 1 .. n.
Result QenN_TopKOclEnv::prepare(const Op<Layer>& op) {
  if (op.outputs.size() != 2 || temporary.get() == nullptr) return Result::kBadArgument;
  const QenN_Tensor& input = op.input();
  const QenN_Tensor& values = op.output(0);
  const QenN_Tensor& indices = op.output(1);
  const auto k = static_cast<int32_t>(wordAt(op.layer, 36));
  const int32_t length = input.dims.h;
  if (wordAt(op.layer, 32) != Dims::kH || k < 1 || k > length || values.dims.h != k ||
      indices.dims != values.dims) {
    return Result::kBadArgument;
  }
  // Each column keeps the value and the row it took last.
  const int64_t columns = int64_t{alignUp(values.dims.w, kOclQuad)} * 2;
  // One plane for each n, c and d: 2 * 3 * 1 needs 6, which the buffer's second and third dims
  // must hold together. The products are 64-bit so that large dims do not wrap.
  const int64_t planes = int64_t{values.dims.n} * values.dims.c * values.dims.d;
  if (temporaryDims[0] < columns || int64_t{temporaryDims[1]} * temporaryDims[2] < planes) {
    return Result::kBadArgument;
  }
  const DevicePitches from = devicePitches(input);
  const DevicePitches to = devicePitches(values);
  const DevicePitches at = devicePitches(indices);
  // The largest power of two that neither the column length nor 256 falls short of: 100 gives 64,
  // 300 gives 256. The kernel's own limit may lower it further below.
  const int32_t group = static_cast<int32_t>(
      std::bit_floor(static_cast<uint32_t>(std::clamp(length, 1, kLargestGroup))));
  OclArguments arguments(kernel);
  arguments.memory(input, values, indices);
  // Binding order fixes the argument indices: three tensors at 0 to 2, this buffer at 3, the
  // packed words at 4 and the pass number at 5, the index that forward rewrites. A refusal here is
  // kept and reported at the end.
  const cl_mem scratch = OclDataGetMem(temporary.get());
  const bool refused = OclKernelSetArg(&kernel.slot, sizeof(scratch), &scratch) != 0;
  arguments
      .words<16>({from.row, from.slice, values.dims.d, values.dims.c, to.row, to.slice, at.row,
                  at.slice, temporaryDims[0], temporaryDims[0] * temporaryDims[1], length,
                  isFloat(indices)})
      .scalar(int32_t{0});
  const auto size = static_cast<uint32_t>(
      std::min<size_t>(static_cast<size_t>(group), OclKernelGetMaxWorkGroupSize(&kernel.slot)));
  // The range's first extent equals the local size, so one work-group serves a whole column.
  kernel.slot.localSize = {size, 1, 1};
  const Result result = arguments.over(
      {static_cast<int32_t>(size), values.dims.w, values.dims.d, values.dims.c, values.dims.n});
  return refused ? Result::kBadArgument : result;
}

Result QenN_TopKOclEnv::forward(const Op<Layer>& op) {
  const auto k = static_cast<int32_t>(wordAt(op.layer, 36));
  bool failed = false;
  for (int32_t pass = 0; pass < k; ++pass) {
    // The index goes back to 5 before each enqueue, so that every pass gets its own number. Passes
    // must run in ascending order, as each goes on from what the last one left in the buffer. A
    // failure does not stop the loop but turns the result into kRunFailed.
    kernel.slot.nextArgument = 5;
    failed |= OclKernelSetArg(&kernel.slot, sizeof(pass), &pass) != 0;
    failed |= OclKernelEnqueue(&kernel.slot) != 0;
  }
  return failed ? Result::kRunFailed : Result::kOk;
}

void QenN_TopKOclEnv::uninit(const Op<Layer>& /*op*/) {
  OclDestroyData(temporary.get());
  // With the pointer cleared, prepare refuses until createKernels makes a new buffer.
  temporary = nullptr;
}

Result QenN_ScaleLayoutCheck(QenN_Net& net, Ref<QenN_OpEnv> /*env*/, Ref<QenN_Layer> layer) {
  const LayerView op(net, net[layer]);
  if (op.input().layout != Layout::kNchw) {
    std::printf("Unsupported data layout in Scale Op!\n");
    return Result::kUnsupported;
  }
  op.output().layout = Layout::kNchw;
  return Result::kOk;
}

}  // namespace zephyl::nn
