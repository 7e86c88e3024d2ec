// Deconvolution on OpenCL, in up to three kernels: a border around the input, the deconvolution
// itself, and a crop of its full result.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <tuple>

#include "nn/gpu/opencl/filter_params.h"
#include "nn/gpu/opencl/padding_stage.h"
#include "nn/ops/deconvolution/deconvolution.h"

namespace zephyl::nn {

// The border that the layer's program expects around its input.
Pads deconvPrePads(const QenN_DeconvLayer& layer);

// What the layer's program leaves out at the top and at the left by itself, when it runs without a
// crop kernel and the net crops `crop`: 1 for the two shapes that have such a program, else 0.
int32_t deconvOwnCrop(const QenN_DeconvLayer& layer, const Pads& crop);

struct QenN_DeconvOclEnv {
  static constexpr ClassId kClassId = 0x114;
  using Layer = QenN_DeconvLayer;

  ClassTag tag;
  OclStep main_kernel;
  OclPaddingStage pre_pad;
  Pads pre_pads;
  OclPaddingStage crop;  // its intermediate is the full result
  DeviceActivation activation;
  uint32_t reserved484 = 0;
  Pads crop_pads;  // at the planned size; they choose the kernels
  OclFilterParams params;
  std::array<uint32_t, 24> reserved516{};

  auto steps() { return std::array{&pre_pad.step, &main_kernel, &crop.step}; }
  auto runWords() { return std::tie(pre_pad, crop, params); }
  std::array<BlockUse, 2> blockUses() const { return {pre_pad.use(), crop.use()}; }
  Result createKernels(const DeconvOp& op);
  Result prepare(const DeconvOp& op);
  // Whether the params that the kernel is given hold what it reads at the present shape.
  Result checkParams(const DeconvOp& op) const;
  void uninit(const DeconvOp& /*op*/) { params.release(); }

 private:
  std::string mainKernelName(const Layer& layer) const;
  bool cropsAway() const;
  bool kernelsServe(const Layer& layer) const;
};

static_assert(sizeof(QenN_DeconvOclEnv) == 612);
QENN_ASSERT_OFFSET(QenN_DeconvOclEnv, pre_pads, 268);
QENN_ASSERT_OFFSET(QenN_DeconvOclEnv, crop.tensor, 356);
QENN_ASSERT_OFFSET(QenN_DeconvOclEnv, activation, 476);
QENN_ASSERT_OFFSET(QenN_DeconvOclEnv, crop_pads, 488);

}  // namespace zephyl::nn
