#include "nn/gpu/opencl/arguments.h"

#include <algorithm>
#include <bit>

#include "nn/gpu/opencl/tensor_memory.h"

namespace zephyl::nn {

Result OclStep::create(std::string_view name, QenN_DataType type) {
  OclKernelCreate(&slot, name, type);
  return exists() ? Result::kOk : Result::kUnavailable;
}

void OclArguments::addTensor(const QenN_Tensor& tensor) {
  refused_ |= !fitsOclData(tensor);
  const cl_mem memory = OclDataGetMem(oclDataOf(tensor));
  add(&memory, sizeof(cl_mem));
}

OclArguments& OclArguments::vector(const QenN_Tensor* param, int64_t length) {
  if (param == nullptr) {
    const cl_mem none = nullptr;
    return add(&none, sizeof(cl_mem));
  }
  refused_ |= param->layout != Layout::kVector || param->dims.elements() < length;
  return memory(*param);
}

OclArguments& OclArguments::slopes(const QenN_Tensor* param, Activation activation,
                                   int32_t channels) {
  refused_ |= activation < Activation::kNone || activation > Activation::kPrelu;
  if (activation != Activation::kPrelu) {
    return vector(param != nullptr && param->layout == Layout::kVector ? param : nullptr, 0);
  }
  refused_ |= param == nullptr;
  return vector(param, channels);
}

OclArguments& OclArguments::add(const void* value, size_t size) {
  refused_ |= OclKernelSetArg(&slot_, size, value) != 0;
  return *this;
}

int32_t OclArguments::reductionGroup(int64_t elements) {
  constexpr int64_t kLargestGroup = 256;
  const size_t wanted = std::bit_floor<size_t>(std::clamp<int64_t>(elements / 4, 1, kLargestGroup));
  const auto size = static_cast<uint32_t>(std::min(wanted, OclKernelGetMaxWorkGroupSize(&slot_)));
  slot_.localSize = {size, 1, 1};
  return static_cast<int32_t>(size);
}

Result OclArguments::over(const OclWorkSize& extents) {
  slot_.nextArgument = 0;
  refused_ |= OclKernelSetWorkSize(&slot_, extents) != 0;
  return refused_ ? Result::kBadArgument : Result::kOk;
}

int32_t rowPitchOf(const QenN_Tensor& tensor) {
  return static_cast<int32_t>(OclTensorGetRowPitch(&tensor));
}

int32_t slicePitchOf(const QenN_Tensor& tensor) {
  return static_cast<int32_t>(OclTensorGetSlicePitch(&tensor));
}

}  // namespace zephyl::nn
