// 3-D pooling on OpenCL. Global layers reuse the two-dimensional global kernels, which reduce the
// depth too; windowed layers have no program here and are refused when the net is created.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "nn/gpu/opencl/padding_stage.h"
#include "nn/ops/volume/pooling3d.h"

namespace zephyl::nn {

struct QenN_Pooling3DOclEnv {
  static constexpr ClassId kClassId = 0x33D;
  using Layer = QenN_Pooling3DLayer;

  // W, H and D pads, each begin and end: those that an average counts, then those built around
  // the input.
  struct PoolArgs {
    std::array<int32_t, 6> counted{};
    std::array<int32_t, 6> built{};
  };

  ClassTag tag;
  OclStep main_kernel;
  OclPaddingStage pre_pad;
  PoolArgs pool_args;
  std::array<uint32_t, 32> reserved{};

  auto steps() { return std::array{&pre_pad.step, &main_kernel}; }
  std::array<BlockUse, 1> blockUses() const { return {pre_pad.use()}; }
  Result createKernels(const Pooling3DOp& op);
  Result prepare(const Pooling3DOp& op);
  void uninit(const Pooling3DOp& /*op*/) { pre_pad.tensor.data = nullptr; }

  static std::string mainKernelName(const Layer& layer);
};

static_assert(sizeof(QenN_Pooling3DOclEnv) == 444);
QENN_ASSERT_OFFSET(QenN_Pooling3DOclEnv, pre_pad.tensor, 148);
QENN_ASSERT_OFFSET(QenN_Pooling3DOclEnv, pre_pad.block, 260);
QENN_ASSERT_OFFSET(QenN_Pooling3DOclEnv, pool_args, 268);

}  // namespace zephyl::nn
