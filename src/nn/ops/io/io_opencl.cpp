/*
 * Moves data between a caller's host buffer and a net tensor on OpenCL. On the way in, a
 * channel-last buffer is first reordered into host staging, the channel-first form is written to
 * the device, and a kernel converts it if the element types differ; the way out runs the same
 * steps backwards. Prepare makes the staging memory and binds the kernel that forward relies on,
 * so it must run first and again after a change of shape or type. With a null caller buffer,
 * forward does nothing.
 */
#include "nn/ops/io/io_opencl.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "nn/core/tensor_copy.h"
#include "nn/gpu/opencl/tensor_memory.h"
#include "nn/gpu/opencl/transfer.h"

namespace zephyl::nn {
namespace {

using enum QenN_DataType;
using Direction = OclIoEnv::Direction;

// One row per caller element type that can be converted: the kernel that brings it into the net
// tensor and the one that takes it back out.
struct Conversion {
  QenN_DataType callerType;
  const char* inward;
  const char* outward;
  bool stagedInBuffer;  // also in image mode
};

// The first two rows mirror each other, since the names follow the data: a kFloat32 caller enters
// a half tensor by float2half, and a kFloat16 caller enters a float tensor by half2float.
constexpr Conversion kConversions[] = {
    {kFloat32, "float2half", "half2float", false},
    {kFloat16, "half2float", "float2half", false},
    {kUint8, "uchar2dt", "dt2uchar", true},
    {kUint16, "ushort2dt", "dt2ushort", true},
};

const Conversion* conversionFor(QenN_DataType callerType) {
  const auto* row = std::ranges::find(kConversions, callerType, &Conversion::callerType);
  return row != std::end(kConversions) ? row : nullptr;
}

// A type with a row may meet its own type or either float type, so kUint8 to kFloat16 passes and
// kUint8 to kUint16 does not. The types without a row are accepted on output alone, and
// unconverted.
bool isAccepted(QenN_DataType callerType, QenN_DataType tensorType, Direction direction) {
  if (conversionFor(callerType) != nullptr) {
    return callerType == tensorType || tensorType == kFloat32 || tensorType == kFloat16;
  }
  return direction == Direction::kOut && callerType == tensorType &&
         (callerType == kInt32 || callerType == kOpaque16 || callerType == kOpaque32);
}

bool isChannelLast(Layout layout) { return layout == Layout::kNhwc || layout == Layout::kNdhwc; }

// A semi-planar tensor takes no other order of its samples.
bool layoutsAgree(const CallerBuffer& caller, const QenN_Tensor& tensor) {
  return !isSemiPlanar(tensor.layout) || caller.layout == tensor.layout;
}

// Also the order of the host staging buffer.
Pitches channelFirstPitches(const CallerBuffer& caller) {
  // Pitches count elements, and each level pads the one below. With w = 5, h = 3 and paddings of 4
  // and 16, the row is 8 and the slice 24 padded to 32. The batch pitch adds no padding of its
  // own.
  const Alignment align = paddingWords(caller.alignment);  // a stored 0 pads nothing
  Pitches pitches;
  pitches.row = alignUp<ptrdiff_t>(caller.dims.w, align[0]);
  pitches.slice = alignUp(pitches.row * caller.dims.h, align[1]);
  pitches.channel = alignUp(pitches.slice * caller.dims.d, align[2]);
  pitches.batch = pitches.channel * caller.dims.c;
  return pitches;
}

Pitches channelLastPitches(const CallerBuffer& caller) {
  const Alignment align = paddingWords(caller.alignment);
  Pitches pitches;
  // Channels lie side by side, so their step is one element and the first padding applies to the
  // pixel: c = 3 padded to 4 gives w = 5 a row of 20 before its own padding.
  pitches.channel = 1;
  pitches.column = alignUp<ptrdiff_t>(caller.dims.c, align[0]);
  pitches.row = alignUp(pitches.column * caller.dims.w, align[1]);
  pitches.slice = alignUp(pitches.row * caller.dims.h, align[2]);
  pitches.batch = alignUp(pitches.slice * caller.dims.d, align[3]);
  return pitches;
}

// Both views have the same dims and differ in pitches alone, so copying element by element changes
// the order.
template <class Element>
void reorderElements(const CallerBuffer& caller, void* staged, Direction direction) {
  const TensorView<Element> last = {static_cast<Element*>(caller.data.get()), caller.dims,
                                    channelLastPitches(caller)};
  const TensorView<Element> first = {static_cast<Element*>(staged), caller.dims,
                                     channelFirstPitches(caller)};
  if (direction == Direction::kIn) {
    copyElements(last.readOnly(), first);
  } else {
    copyElements(first.readOnly(), last);
  }
}

Result reorder(const CallerBuffer& caller, void* staged, Direction direction) {
  switch (caller.dataType) {
    case kFloat32:
      reorderElements<float>(caller, staged, direction);
      return Result::kOk;
    case kFloat16:
    // Half floats are moved as 16-bit integers, because the copy needs their bits and not their
    // values.
    case kUint16:
      reorderElements<uint16_t>(caller, staged, direction);
      return Result::kOk;
    case kUint8:
      reorderElements<uint8_t>(caller, staged, direction);
      return Result::kOk;
    default:
      return Result::kBadArgument;
  }
}

// Moves the channel-first form of the caller's buffer to or from the device.
Result transfer(const OclIoEnv& env, const CallerBuffer& caller, const QenN_Tensor& tensor,
                Direction direction) {
  const Dims& dims = caller.dims;
  const OclBlock block = {elementSize(caller.dataType), dims.w, dims.h, dims.d, dims.c, dims.n};
  // Host staging is laid out by channelFirstPitches of this same caller, so one set of pitches
  // serves either pointer.
  void* host = isChannelLast(caller.layout) ? env.hostStaging : caller.data;
  const Pitches first = channelFirstPitches(caller);
  const OclPitches hostPitches = {first.row, first.slice, first.channel};

  // While a conversion exists the device side is the staging object, in the caller's type;
  // otherwise the transfer reaches the net tensor directly.
  const QenN_Tensor& onDevice = env.converts != 0 ? env.staging : tensor;
  OclData* device = oclDataOf(onDevice);
  const OclPitches pitches = oclTensorPitches(onDevice, dims.d);

  const bool yuv = isSemiPlanar(caller.layout);
  const bool moved =
      direction == Direction::kIn
          ? (yuv ? OclWriteYuv420sp : OclWriteData)(block, host, hostPitches, device, pitches)
          : (yuv ? OclReadYuv420sp : OclReadData)(block, device, pitches, host, hostPitches);
  return moved ? Result::kOk : Result::kRunFailed;
}

Result enqueue(OclStep& step) {
  return OclKernelEnqueue(&step.slot) == 0 ? Result::kOk : Result::kRunFailed;
}

}  // namespace

Result OclIoEnv::preparePath(const CallerBuffer& caller, const QenN_Tensor& tensor,
                             Direction direction) {
  const Pitches pitches = channelFirstPitches(caller);
  // A semi-planar buffer must be packed: w = 6, h = 4 with rows padded to 8 gives a slice of 32
  // against 24 and is refused.
  const bool padded = pitches.slice != ptrdiff_t{caller.dims.w} * caller.dims.h;
  if (isSemiPlanar(caller.layout) && padded) return Result::kBadArgument;
  if (isChannelLast(caller.layout)) QENN_TRY(reserveHostStaging(caller));
  if (!isAccepted(caller.dataType, tensor.dataType, direction) || !fitsOclData(tensor)) {
    return Result::kBadArgument;
  }

  // This comes before the test for equal types, so that a caller that switches to the tensor's own
  // type also drops the old staging and transfer goes straight to the tensor.
  if (converts != 0 && staging.dataType != caller.dataType) releaseConversion();
  if (caller.dataType == tensor.dataType) return Result::kOk;
  // A conversion of the same caller type is kept from one prepare to the next, and just its
  // arguments are bound again for the current shape.
  if (converts == 0) QENN_TRY(createConversion(caller.dataType, tensor, direction));
  return bindConversion(tensor, direction);
}

// Grows the buffer when needed and never shrinks it, so a smaller shape reuses the memory.
Result OclIoEnv::reserveHostStaging(const CallerBuffer& caller) {
  const ptrdiff_t bytes =
      channelFirstPitches(caller).batch * caller.dims.n * elementSize(caller.dataType);
  if (bytes <= hostCapacity) return Result::kOk;
  // The capacity is kept in 32 bits, so a larger byte count could not be recorded.
  if (bytes > std::numeric_limits<int32_t>::max()) return Result::kNoMemory;
  // The old contents need no copy, as each forward fills the buffer anew. A failed allocation
  // leaves the capacity at 0, so the next prepare tries again.
  std::free(hostStaging);
  hostStaging = std::calloc(bytes, 1);
  hostCapacity = hostStaging.get() != nullptr ? static_cast<int32_t>(bytes) : 0;
  return hostCapacity != 0 ? Result::kOk : Result::kNoMemory;
}

Result OclIoEnv::createConversion(QenN_DataType callerType, const QenN_Tensor& tensor,
                                  Direction direction) {
  // The staging record is the net tensor's at the planned size, and the staging object is made
  // once, at that size. No caller buffer larger than the net tensor's own object gets this far, so
  // a plan that the object does not hold would only make the staging object larger than any
  // conversion reaches. Of another layout, the record would give the kernel the pitches of an
  // object it does not have, and no check of their reach.
  QenN_Tensor planned = tensor;
  planned.dims = staging.dims;
  if (staging.layout != tensor.layout || !oclRecordHolds(staging) || !fitsOclData(planned)) {
    return Result::kBadArgument;
  }

  // The row exists: preparePath has accepted the type and found it different from the tensor's,
  // and types without a row are accepted only when equal.
  const Conversion& conversion = *conversionFor(callerType);
  QENN_TRY(kernel.create(direction == Direction::kIn ? conversion.inward : conversion.outward,
                         tensor.dataType));
  const auto create = conversion.stagedInBuffer ? OclCreateBufferData : OclCreateData3D;
  staging.dataType = callerType;
  staging.data = create(callerType, oclPlaneExtents(staging), {kOclQuad, kOclQuad, 1});
  if (oclDataOf(staging) == nullptr) {
    // The kernel already exists at this point, so it is destroyed with the empty staging record.
    releaseConversion();
    return Result::kNoMemory;
  }
  // Set last, once kernel and staging object both exist, because transfer and preparePath go by
  // it.
  converts = 1;
  return Result::kOk;
}

Result OclIoEnv::bindConversion(const QenN_Tensor& tensor, Direction direction) {
  // The stored record keeps the planned dims that createConversion needs; this copy takes the
  // current ones, so the kernel's pitches and extent follow the present shape.
  QenN_Tensor staged = staging;
  staged.dims = tensor.dims;
  const QenN_Tensor& from = direction == Direction::kIn ? staged : tensor;
  const QenN_Tensor& to = direction == Direction::kIn ? tensor : staged;

  OclWorkSize extents = workSizeOf(tensor.dims);
  // A semi-planar tensor is run over at least two channels: an extent of 1 becomes 2, and larger
  // ones stay.
  if (isSemiPlanar(tensor.layout)) extents.channels = std::max(extents.channels, 2);
  return OclArguments(kernel)
      .memory(from, to)
      .words<4>({rowPitchOf(from), slicePitchOf(from), rowPitchOf(to), slicePitchOf(to)})
      .over(extents);
}

// Also undoes a creation that failed halfway, when `converts` is still 0.
void OclIoEnv::releaseConversion() {
  OclKernelDestroy(&kernel.slot);
  replaceOclData(staging, nullptr);
  converts = 0;
}

void OclIoEnv::releaseAll() {
  releaseConversion();
  std::free(hostStaging);
  // Pointer and capacity are reset together; a stale capacity would let reserveHostStaging return
  // without allocating.
  hostStaging = nullptr;
  hostCapacity = 0;
}

Result QenN_InputOclEnv::prepare(const Op<Layer>& op) {
  // The layer's rule lets a stored one name no tensor; here there would be nothing to fill.
  if (op.outputs.empty()) return Result::kBadArgument;
  const CallerBuffer& caller = op.layer.caller;
  if (caller.dims != op.output().dims) return Result::kShapeMismatch;
  if (!fitsPlan(caller.dims, staging.dims) || !layoutsAgree(caller, op.output())) {
    return Result::kBadArgument;
  }
  // No buffer is not an error, but no path is set up either, so one supplied later needs another
  // prepare.
  if (caller.data.get() == nullptr) return Result::kOk;
  return preparePath(caller, op.output(), Direction::kIn);
}

Result QenN_InputOclEnv::forward(const Op<Layer>& op) {
  const CallerBuffer& caller = op.layer.caller;
  if (caller.data.get() == nullptr) return Result::kOk;
  // The reorder has to precede the transfer, which reads host staging for a channel-last caller.
  if (isChannelLast(caller.layout)) QENN_TRY(reorder(caller, hostStaging, Direction::kIn));
  QENN_TRY(transfer(*this, caller, op.output(), Direction::kIn));
  return enqueue(kernel);
}

Result QenN_OutputOclEnv::prepare(const Op<Layer>& op) {
  // A stored Output without an input has no tensor to copy, nor one that its shape follows.
  if (op.inputs.empty()) return Result::kBadArgument;
  const CallerBuffer& caller = op.layer.caller;
  if (caller.data.get() == nullptr) return Result::kOk;
  if (!layoutsAgree(caller, op.input())) return Result::kBadArgument;
  return preparePath(caller, op.input(), Direction::kOut);
}

Result QenN_OutputOclEnv::forward(const Op<Layer>& op) {
  const CallerBuffer& caller = op.layer.caller;
  if (caller.data.get() == nullptr) return Result::kOk;
  // The conversion fills device staging before transfer reads it, and the reorder waits for the
  // data to reach the host.
  QENN_TRY(enqueue(kernel));
  QENN_TRY(transfer(*this, caller, op.input(), Direction::kOut));
  return isChannelLast(caller.layout) ? reorder(caller, hostStaging, Direction::kOut) : Result::kOk;
}

}  // namespace zephyl::nn
