// Pooling on OpenCL: an optional pre-padding, then one kernel that is chosen by type and window.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "nn/gpu/opencl/padding_stage.h"
#include "nn/ops/pooling/pooling.h"

namespace zephyl::nn {

struct QenN_PoolingOclEnv {
  static constexpr ClassId kClassId = 0x7e;
  using Layer = QenN_PoolingLayer;

  // Pads in the order in which the kernels take them.
  struct KernelPads {
    int32_t left = 0, right = 0, top = 0, bottom = 0;

    static KernelPads of(const Pads& pads) {
      return {pads.left, pads.right, pads.top, pads.bottom};
    }
  };
  struct PoolArgs {
    KernelPads counted;
    KernelPads built;
  };

  ClassTag tag;
  OclStep main_kernel;
  // Its intermediate is stored at the planned size, and so are the pads: a new input size that
  // needs other pads cannot be prepared.
  OclPaddingStage pre_pad;
  PoolArgs pool_args;
  uint32_t axis_w = 0;  // 1: the window is a whole row
  std::array<uint32_t, 31> reserved{};

  auto steps() { return std::array{&pre_pad.step, &main_kernel}; }
  std::array<BlockUse, 1> blockUses() const { return {pre_pad.use()}; }
  Result createKernels(const PoolingOp& op);
  Result prepare(const PoolingOp& op);
  void uninit(const PoolingOp& /*op*/) { pre_pad.tensor.data = nullptr; }

 private:
  std::string mainKernelName(const Layer& layer) const;
  bool storedPadsServe(const PoolingOp& op) const;
  Result prepareWindows(const PoolingOp& op);
  Result prepareGlobal(const PoolingOp& op);
};

static_assert(sizeof(QenN_PoolingOclEnv) == 428);
QENN_ASSERT_OFFSET(QenN_PoolingOclEnv, pre_pad.tensor, 148);
QENN_ASSERT_OFFSET(QenN_PoolingOclEnv, pool_args.built.left, 284);
QENN_ASSERT_OFFSET(QenN_PoolingOclEnv, axis_w, 300);

}  // namespace zephyl::nn
