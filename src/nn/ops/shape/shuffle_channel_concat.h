// ShuffleChannelConcat: joins two tensors along C and interleaves their channels in one step, a
// channel shuffle of two groups. Output channel 2c + k is channel c of input k; input 0 may have
// one channel more than input 1, which then ends the output.
//
// The layer has concat's layout and defaults; the 8-bit form requantises as concat does.
#pragma once

#include <array>
#include <cstdint>
#include <tuple>

#include "nn/core/activation.h"
#include "nn/core/layer_class.h"
#include "nn/gpu/opencl/arguments.h"
#include "nn/gpu/opencl/chain.h"

namespace zephyl::nn {

struct QenN_ShuffleChannelConcatLayer {
  static constexpr ClassId kClassId = 0x442;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kShuffleChannelConcat;
  static constexpr Count kInputs = Count::atLeast(1);

  QenN_Layer base;
  int32_t axis = Dims::kC;
  std::array<int32_t, 8> multipliers{};  // 8-bit: input i counts multipliers[i] / 2^shift
  std::array<uint32_t, 2> reserved17{};
  int32_t shift = 22;
  std::array<uint32_t, 9> reserved20{};

  // N, C, H and W of input 0, grown along the axis by every further input.
  Result inferShape(const LayerView& op) const;
};
static_assert(sizeof(QenN_ShuffleChannelConcatLayer) == 116);
QENN_ASSERT_OFFSET(QenN_ShuffleChannelConcatLayer, shift, 76);

struct QenN_ShuffleChannelConcatCpuEnv {
  static constexpr ClassId kClassId = 0x267;
  using Layer = QenN_ShuffleChannelConcatLayer;
  static constexpr char kTypeError[] =
      "[ERROR] Unsupported Data Type (%d) in ShuffleChannelConcat\n";

  ClassTag tag;
  std::array<uint32_t, 8> reserved{};

  static Result forwardFloat(const Op<Layer>& op);
  static Result forwardU8(const Op<Layer>& op);
};
static_assert(sizeof(QenN_ShuffleChannelConcatCpuEnv) == 36);

// A chain of kernels: step i joins what the steps before it made with input i + 1, through an
// intermediate of the shared blocks, and the last writes the output. Each step joins as the CPU
// does, so the channels it is given must interleave.
struct QenN_ShuffleChannelConcatOclEnv {
  static constexpr ClassId kClassId = 0x283;
  using Layer = QenN_ShuffleChannelConcatLayer;
  static constexpr int kMaxInputs = 8;
  static constexpr char kKernel[] = "shuffle_channel_concat";

  ClassTag tag;
  std::array<OclStep, kMaxInputs - 1> kernels{};
  QenN_Tensor intermediate{};  // the step being prepared; its arguments outlive it
  std::array<uint32_t, 140> reserved155{};
  std::array<int32_t, kMaxInputs - 2> intermediateBlocks{};
  uint32_t blockWord = 0;   // passed to every step in its block of words, unchanged
  uint32_t scalarWord = 0;  // passed to every step as a scalar, unchanged
  std::array<uint32_t, 32> reserved303{};

  auto& steps() { return kernels; }
  auto runWords() { return std::tie(intermediate); }
  auto blockUses(const Op<Layer>& op) const {
    return oclChainBlockUses(intermediateBlocks, op.inputs.size(), op.outputs.find(0));
  }
  Result createKernels(const Op<Layer>& op);
  Result prepare(const Op<Layer>& op);
};
static_assert(sizeof(QenN_ShuffleChannelConcatOclEnv) == 1340);
QENN_ASSERT_OFFSET(QenN_ShuffleChannelConcatOclEnv, intermediate, 127 * 4);
QENN_ASSERT_OFFSET(QenN_ShuffleChannelConcatOclEnv, intermediateBlocks, 295 * 4);
QENN_ASSERT_OFFSET(QenN_ShuffleChannelConcatOclEnv, blockWord, 301 * 4);

}  // namespace zephyl::nn
