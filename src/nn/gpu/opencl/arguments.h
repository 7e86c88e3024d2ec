// Hands a kernel its arguments and its extent, in one expression:
//
//   return OclArguments(step).memory(input, output).scalar(limit).words<8>({...}).over(output);
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "nn/core/activation.h"
#include "nn/core/result.h"
#include "nn/core/tensor_view.h"
#include "nn/gpu/opencl/kernel.h"

namespace zephyl::nn {

// One kernel of an OpEnv, as it is stored.
struct OclStep {
  OclKernelSlot slot{};
  std::array<uint32_t, 5> reserved{};

  // kUnavailable when there is no such program for the device.
  Result create(std::string_view name, QenN_DataType type);
  bool exists() const { return slot.kernel.get() != nullptr; }
};
static_assert(sizeof(OclStep) == 72);

// The kernel is run time's; the tuned work sizes stay.
inline void clearRunWord(OclKernelSlot& slot) { slot.kernel = nullptr; }
inline void clearRunWord(OclStep& step) { clearRunWord(step.slot); }

constexpr OclWorkSize workSizeOf(const Dims& dims) {
  return {dims.w, dims.h, dims.d, dims.c, dims.n};
}

// A refused argument does not stop the chain; over() reports it.
class OclArguments {
 public:
  explicit OclArguments(OclStep& step) : slot_(step.slot) { slot_.nextArgument = 0; }

  // Refuses a tensor that has outgrown its device object, so no kernel runs past one.
  template <class... More>
  OclArguments& memory(const QenN_Tensor& tensor, const More&... more) {
    addTensor(tensor);
    (addTensor(more), ...);
    return *this;
  }

  // A param of the vector layout with `length` values or more, or null for none.
  OclArguments& vector(const QenN_Tensor* param, int64_t length);

  // The slopes of a fused activation. Prelu must have them; to the others any param will do.
  OclArguments& slopes(const QenN_Tensor* param, Activation activation, int32_t channels);

  template <class T>
  requires(sizeof(T) == 4) OclArguments& scalar(T value) { return add(&value, sizeof(value)); }

  // An int4, int8 or int16; words that are not given are zero.
  template <size_t Count>
  OclArguments& words(const std::array<int32_t, Count>& values) {
    static_assert(Count == 4 || Count == 8 || Count == 16);
    return add(values.data(), sizeof(values));
  }

  // A float2 or float4.
  template <size_t Count>
  OclArguments& floats(const std::array<float, Count>& values) {
    static_assert(Count == 2 || Count == 4);
    return add(values.data(), sizeof(values));
  }

  // For a kernel whose work-groups reduce `elements` together: fixes the local size at (L, 1, 1),
  // with L the power of two that leaves each item four of them or more, and returns L.
  int32_t reductionGroup(int64_t elements);

  // Ends the chain. kBadArgument when anything was refused.
  Result over(const OclWorkSize& extents);
  Result over(const QenN_Tensor& tensor) { return over(workSizeOf(tensor.dims)); }

 private:
  void addTensor(const QenN_Tensor& tensor);
  OclArguments& add(const void* value, size_t size);

  OclKernelSlot& slot_;
  bool refused_ = false;
};

// The pitches that a param's device object reports, as words of a kernel argument.
int32_t rowPitchOf(const QenN_Tensor& tensor);
int32_t slicePitchOf(const QenN_Tensor& tensor);

// Both, for a param that may be missing: then they are zero.
inline DevicePitches paramPitches(const QenN_Tensor* param) {
  if (param == nullptr) return {0, 0};
  return {rowPitchOf(*param), slicePitchOf(*param)};
}

}  // namespace zephyl::nn
