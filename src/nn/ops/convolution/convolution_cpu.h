// The two CPU implementations of the convolution, each for float and 8-bit tensors.
//
// The general one runs any layer. The cached one is the fast path for depthwise 3x3, 3x3 and 1x1
// layers, on packed weights and the net's cache buffer; it has no fallback at run time. Both answer
// kNoMemory if their scratch would pass the end of the workspace.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "nn/cpukernels/cached/cached_selection.h"
#include "nn/ops/convolution/convolution.h"

namespace zephyl::nn {

using ConvOp = Op<QenN_ConvLayer>;

struct mf_QenN_Conv_OpEnv {
  static constexpr ClassId kClassId = 0x6D;
  using Layer = QenN_ConvLayer;

  // With a quantization for each channel, this param holds the weight zero points.
  static constexpr int kWeightZeroPointsParam = 4;

  ClassTag tag;
  WorkspaceOffset scratch;
  Ref<QenN_Tensor> multipliers;  // these two only with a quantization for each channel
  Ref<QenN_Tensor> shifts;
  int32_t scratchSize = 0;
  std::array<uint32_t, 5> reserved{};

  // 2, before the net runs, for stored window words that do not give the stored output.
  Result init(const ConvOp& op) const { return op.layer.checkStoredWindow(op); }
  Result forward(const ConvOp& op) const;

  // 2 for weights or a bias shorter than the present shape reads.
  static Result reach(const ConvOp& op);

  // What the net's plan must set aside, for this input size and every smaller one.
  static size_t scratchBytes(const ConvOp& op);
};
static_assert(sizeof(mf_QenN_Conv_OpEnv) == 40);
QENN_ASSERT_OFFSET(mf_QenN_Conv_OpEnv, scratchSize, 16);

struct QenN_ConvCachedEnv {
  static constexpr ClassId kClassId = 0x36F;
  using Layer = QenN_ConvLayer;

  ClassTag tag;
  WorkspaceOffset scratch;
  std::array<uint32_t, 8> reserved{};

  Result init(const ConvOp& op) const { return op.layer.checkStoredWindow(op); }
  Result forward(const ConvOp& op) const;

  // 101 when the chosen kernel needs more cache than is bound, 2 for params shorter than it reads.
  static Result reach(const ConvOp& op);
  static size_t scratchBytes(const ConvOp& op);

  // The layer as the kernel selection sees it; none if its parameters rule the fast path out.
  static std::optional<CachedConvShape> shapeOf(const ConvOp& op);
};
static_assert(sizeof(QenN_ConvCachedEnv) == 40);

// The two OpEnv classes' constructor, init (which rebases the scratch offset onto the memory
// context's block) and prepare (nothing to do) slots.
void mf_QenN_Conv_OpEnv_ctor(QenN_Net& net, void* object);
Result mf_QenN_Conv_OpEnv_init(QenN_Net& net, Ref<QenN_OpEnv> env, Ref<QenN_Layer> layer,
                               Ref<QenN_MemCtx> memory);
Result mf_QenN_Conv_OpEnv_prepare(QenN_Net& net, Ref<QenN_OpEnv> env, Ref<QenN_Layer> layer);
void mf_QenN_Conv_Cached_Opt_OpEnv_construct(QenN_Net& net, void* object);
Result mf_QenN_Conv_Cached_Opt_OpEnv_init(QenN_Net& net, Ref<QenN_OpEnv> env, Ref<QenN_Layer> layer,
                                          Ref<QenN_MemCtx> memory);
Result mf_QenN_Conv_Cached_Opt_OpEnv_prepare(QenN_Net& net, Ref<QenN_OpEnv> env,
                                             Ref<QenN_Layer> layer);

}  // namespace zephyl::nn
