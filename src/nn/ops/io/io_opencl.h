// Input and Output on OpenCL: they move a caller's buffer to and from the net's tensor.
//
// A different element type is converted by a kernel, by way of a staging object on the device. A
// channel-last buffer is reordered on the host, by way of a staging buffer there. Both are made by
// the first prepare that needs them, so a forward allocates nothing. Without a caller buffer the
// operators do nothing.
#pragma once

#include <array>
#include <cstdint>
#include <tuple>

#include "nn/core/io_layers.h"
#include "nn/gpu/opencl/arguments.h"

namespace zephyl::nn {

// The record of both operators.
struct OclIoEnv {
  enum class Direction { kIn, kOut };

  ClassTag tag;
  OclStep kernel;
  // Stored as a copy of the net tensor's record at the planned size. While `converts` is set it has
  // the caller's data type and owns the staging object.
  QenN_Tensor staging;
  Unaligned<void*> hostStaging;
  int32_t hostCapacity = 0;  // bytes
  uint32_t converts = 0;
  std::array<uint32_t, 30> reserved{};

  // The host buffer's size and the conversion's flag go with the objects they describe.
  auto runWords() { return std::tie(kernel, staging, hostStaging, hostCapacity, converts); }

  // Makes and binds whatever lies between the caller's buffer and the tensor.
  Result preparePath(const CallerBuffer& caller, const QenN_Tensor& tensor, Direction direction);
  void releaseAll();

 private:
  Result reserveHostStaging(const CallerBuffer& caller);
  // 2 for a staging record of another layout than the net tensor's, or a planned size that the
  // tensor's object does not hold.
  Result createConversion(QenN_DataType callerType, const QenN_Tensor& tensor, Direction direction);
  Result bindConversion(const QenN_Tensor& tensor, Direction direction);
  void releaseConversion();
};

static_assert(sizeof(OclIoEnv) == 324);
QENN_ASSERT_OFFSET(OclIoEnv, staging, 76);
QENN_ASSERT_OFFSET(OclIoEnv, hostStaging, 188);
QENN_ASSERT_OFFSET(OclIoEnv, converts, 200);

template <class IoLayer>
struct OclIoSlots : OclIoEnv {
  using Layer = IoLayer;

  void init(const Op<Layer>& /*op*/) { kernel.slot.kernel = nullptr; }
  void uninit(const Op<Layer>& /*op*/) { releaseAll(); }
  void updateIo(const Op<Layer>& /*op*/) {}  // the prepare that follows does it all
};

struct QenN_InputOclEnv : OclIoSlots<QenN_InputLayer> {
  static constexpr ClassId kClassId = 0x7c;

  Result prepare(const Op<Layer>& op);
  Result forward(const Op<Layer>& op);
};

struct QenN_OutputOclEnv : OclIoSlots<QenN_OutputLayer> {
  static constexpr ClassId kClassId = 0x7d;

  Result prepare(const Op<Layer>& op);
  Result forward(const Op<Layer>& op);
};

}  // namespace zephyl::nn
