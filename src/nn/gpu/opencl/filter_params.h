// The argument list that all convolution and deconvolution programs share, and the choice of
// weights, bias and slopes for it.
#pragma once

#include <cstdint>
#include <tuple>

#include "nn/core/activation.h"
#include "nn/core/layer.h"
#include "nn/gpu/opencl/arguments.h"
#include "nn/gpu/opencl/device_memory.h"

namespace zephyl::nn {

struct OclFilterCall {
  const QenN_Tensor& source;
  const QenN_Tensor& result;
  int32_t groups;
  DeviceActivation activation;
};

// The kernels always read a bias, and take slopes even when they have no use for them. Where the
// layer has none, they are given zeros that this record owns. It is zero in a stored image.
class OclFilterParams {
 public:
  // `biased` is false for a layer whose second param, if there is one, is not to be added.
  Result create(const LayerView& op, bool biased);
  void release();

  Result bind(OclStep& step, const LayerView& op, const OclFilterCall& call) const;

  // The params that `bind` gives the kernels as the bias and as the slopes that `activation`
  // reads: an index, or -1 where they read this record's zeros or nothing.
  int biasIndex() const;
  int slopesIndex(const LayerView& op, Activation activation) const;

  auto runWords() { return std::tie(zeros_); }

 private:
  Unaligned<OclData*> zeros_;
  uint32_t biased_ = 0;
};
static_assert(sizeof(OclFilterParams) == 12);

}  // namespace zephyl::nn
