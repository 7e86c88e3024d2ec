// Deconvolution on the CPU, in float (weights from a param or from a second input) and 8-bit.
//
// A batch item is computed at the full size, (length - 1) x stride + (kernel - 1) x dilation + 1
// along each axis, by a fixed-shape worker once per group or by the generic routine. A layer with
// pads or output padding computes into a full-size buffer and copies the kept window out; where
// that window reaches beyond the full result the output holds the pad value.
//
// Scratch, each area planned by the writer to the byte (see DeconvScratchPlan):
//   main (word 4): the reordered run-time weights, then the full-size buffer and the bordered
//     input;
//   generic float (word 12): the tap table, then the generic route's full-size buffer;
//   regions A and B (words 16 and 24, sizes at 20 and 28): the 8-bit generic route's tap table and
//     accumulator block.
// Older images take what their build did not plan from the heap.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "nn/ops/deconvolution/deconvolution.h"

namespace zephyl::nn {

struct QenN_DeConvCpuEnv {
  static constexpr ClassId kClassId = 0x84;
  using Layer = QenN_DeconvLayer;

  ClassTag tag;
  WorkspaceOffset main;
  WorkspaceOffset unread;
  WorkspaceOffset genericFloat;
  WorkspaceOffset regionA;
  uint32_t regionASize = 0;
  WorkspaceOffset regionB;
  uint32_t regionBSize = 0;
  std::array<uint32_t, 4> reserved{};

  // Rebases the planned offsets; those never planned stay unset.
  Result init(const DeconvOp& op);
  Result forward(const DeconvOp& op) const;
  // 2 for weights, a bias or slopes that do not hold what the present shape reads.
  static Result reach(const DeconvOp& op);
};
static_assert(sizeof(QenN_DeConvCpuEnv) == 48);
QENN_ASSERT_OFFSET(QenN_DeConvCpuEnv, main, 4);
QENN_ASSERT_OFFSET(QenN_DeConvCpuEnv, genericFloat, 12);
QENN_ASSERT_OFFSET(QenN_DeConvCpuEnv, regionA, 16);
QENN_ASSERT_OFFSET(QenN_DeConvCpuEnv, regionBSize, 28);

// The forward pass and its two halves, by the type of the first input.
Result mf_QenN_DeConv_OpEnv_forward(const QenN_DeConvCpuEnv& env, const DeconvOp& op);
Result mf_QenN_DeConv_FLOAT_OpEnv_KnlSlide(const QenN_DeConvCpuEnv& env, const DeconvOp& op);
Result mf_QenN_DeConv_Quant_OpEnv_KnlSlide(const QenN_DeConvCpuEnv& env, const DeconvOp& op);

// The images from which the fixed-shape routes and the generic routes have planned scratch.
inline constexpr uint32_t kDeconvKernelScratchFromBuild = 45;
inline constexpr uint32_t kDeconvGenericScratchFromBuild = 283;

// The bytes of each scratch area at the layer's present shape. SAME pads may come and go with the
// size, so such a layer is planned with its full-size buffer.
struct DeconvScratchPlan {
  size_t main = 0;
  size_t genericFloat = 0;
  size_t regionA = 0;
  size_t regionB = 0;

  static DeconvScratchPlan of(const DeconvOp& op);
};

}  // namespace zephyl::nn
