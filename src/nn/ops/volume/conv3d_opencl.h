// The 3-D convolution on OpenCL: an optional 3-D pre-padding, then one direct kernel named from the
// layer's window. The Winograd form has no program here, so it is refused when it is set up.
//
// On this back end the layer's pad type counts as two-dimensional layers count it (QenN_PadType);
// only constant and reflecting pads have a program.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <tuple>

#include "nn/gpu/opencl/padding_stage.h"
#include "nn/ops/volume/conv3d.h"

namespace zephyl::nn {

std::string conv3dProgramName(const QenN_Conv3DLayer& layer);

// Makes the stage's intermediate the volumes of `inner` with `pads` around them; 2 for a size
// that no tensor holds.
Result surroundVolume(OclPaddingStage& stage, const QenN_Tensor& inner, const Pads3& pads);

struct QenN_Conv3dOclEnv {
  static constexpr ClassId kClassId = 0x1C0;
  using Layer = QenN_Conv3DLayer;

  ClassTag tag;
  OclStep main_kernel;
  OclPaddingStage pre_pad;
  DeviceActivation activation;
  uint32_t unread276 = 0;
  // Zeros in place of a missing bias or slopes; set by init, zero in a stored image.
  Unaligned<OclData*> zeros;
  std::array<uint32_t, 29> reserved{};

  auto steps() { return std::array{&pre_pad.step, &main_kernel}; }
  auto runWords() { return std::tie(pre_pad, zeros); }
  std::array<BlockUse, 1> blockUses() const { return {pre_pad.use()}; }
  Result createKernels(const Op<Layer>& op);
  Result prepare(const Op<Layer>& op);
  void uninit(const Op<Layer>& op);
};
static_assert(sizeof(QenN_Conv3dOclEnv) == 404);
QENN_ASSERT_OFFSET(QenN_Conv3dOclEnv, pre_pad.tensor, 148);
QENN_ASSERT_OFFSET(QenN_Conv3dOclEnv, pre_pad.block, 260);
QENN_ASSERT_OFFSET(QenN_Conv3dOclEnv, pre_pad.enabled, 264);
QENN_ASSERT_OFFSET(QenN_Conv3dOclEnv, activation, 268);

// Four steps over 4x4 tiles of 3x3 kernels, slice by slice. No program of it exists here.
struct QenN_Conv3dWinogradOclEnv {
  static constexpr ClassId kClassId = 0x1C5;
  using Layer = QenN_Conv3DLayer;

  ClassTag tag;
  std::array<OclStep, 4> step_kernels;
  OclPaddingStage pre_pad;
  std::array<uint32_t, 120> reserved{};

  auto steps() {
    return std::array{&pre_pad.step, &step_kernels[0], &step_kernels[1], &step_kernels[2],
                      &step_kernels[3]};
  }
  auto runWords() { return std::tie(pre_pad); }
  std::array<BlockUse, 1> blockUses() const { return {pre_pad.use()}; }
  Result createKernels(const Op<Layer>& op);
};
static_assert(sizeof(QenN_Conv3dWinogradOclEnv) == 964);
QENN_ASSERT_OFFSET(QenN_Conv3dWinogradOclEnv, pre_pad.tensor, 364);

}  // namespace zephyl::nn
