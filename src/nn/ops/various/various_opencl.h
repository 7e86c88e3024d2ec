// OpenCL OpEnvs of kinds that have no layer class of their own: they are bound to a layer that
// keeps its stored dims and carries their parameters in its spare words (32 to 67). With them, the
// OpEnv that does nothing and the layout check of scale.
//
// Top-k index rule: pass i writes, for every column of every plane, the i-th largest value along H
// and its row; equal values go in the order of their rows.
#pragma once

#include <array>
#include <cstdint>
#include <tuple>

#include "nn/core/stored.h"
#include "nn/gpu/opencl/arguments.h"
#include "nn/gpu/opencl/device_memory.h"
#include "nn/gpu/opencl/memory_context.h"
#include "nn/ops/shape/shape_only.h"

namespace zephyl::nn {

// The spare words by their offset in the layer.
inline uint32_t wordAt(const QenN_NoShape12Layer& layer, size_t offset) {
  return layer.reserved[(offset - sizeof(QenN_Layer)) / sizeof(uint32_t)];
}

template <ClassId Id>
struct OneKernelOclEnv {
  static constexpr ClassId kClassId = Id;
  using Layer = QenN_NoShape12Layer;

  ClassTag tag;
  OclStep kernel;
  std::array<uint32_t, 32> reserved{};

  static const char* kernelName(const Op<Layer>& op);
  Result prepare(const Op<Layer>& op);
};

using QenN_CostVolumeOclEnv = OneKernelOclEnv<0x3B9>;
using QenN_BilateralSliceApplyOclEnv = OneKernelOclEnv<0x189>;
using QenN_SoftplusOclEnv = OneKernelOclEnv<0x13B>;
using QenN_CompareOclEnv = OneKernelOclEnv<0x40E>;
using QenN_GmanOclEnv = OneKernelOclEnv<0x186>;
static_assert(sizeof(QenN_SoftplusOclEnv) == 204);

struct QenN_TopKOclEnv {
  static constexpr ClassId kClassId = 0x377;
  using Layer = QenN_NoShape12Layer;
  static constexpr char kKernel[] = "topk";
  static constexpr bool kMixedTypes = true;  // float values, integer or float indices

  ClassTag tag;
  OclStep kernel;
  std::array<uint32_t, 4> reserved76{};
  uint32_t elementSize = 4;  // of the temporary buffer, and its dims: the writer sets them
  uint32_t reserved96 = 0;
  std::array<int32_t, 3> temporaryDims{1, 1, 1};
  std::array<uint32_t, 11> reserved112{};
  Unaligned<OclData*> temporary;
  std::array<uint32_t, 38> reserved164{};

  auto runWords() { return std::tie(temporary); }

  Result createKernels(const Op<Layer>& op);
  Result prepare(const Op<Layer>& op);
  Result forward(const Op<Layer>& op);
  void uninit(const Op<Layer>& op);
};
static_assert(sizeof(QenN_TopKOclEnv) == 316);
QENN_ASSERT_OFFSET(QenN_TopKOclEnv, elementSize, 92);
QENN_ASSERT_OFFSET(QenN_TopKOclEnv, temporaryDims, 100);
QENN_ASSERT_OFFSET(QenN_TopKOclEnv, temporary, 156);

// A recurrent net over the input's rows: step 0 once into A, a block of the memory context, then
// steps 1 and 2 once for each row t, through B and C, which init creates. The programs come
// with the device; without them init gives kUnavailable.
struct QenN_LstmOclEnv {
  static constexpr ClassId kClassId = 0x2A6;
  using Layer = QenN_NoShape12Layer;
  static constexpr bool kMixedTypes = true;

  ClassTag tag;
  std::array<OclStep, 3> kernels{};
  QenN_Tensor a{};
  QenN_Tensor b{};
  QenN_Tensor c{};
  int32_t aBlock = kNoOclBlock;
  std::array<uint32_t, 31> reserved{};

  auto runWords() { return std::tie(a, b, c); }
  std::array<BlockUse, 1> blockUses() const { return {BlockUse{aBlock, &a}}; }
  auto& steps() { return kernels; }
  Result createKernels(const Op<Layer>& op);
  Result prepare(const Op<Layer>& op);
  Result forward(const Op<Layer>& op);
  void uninit(const Op<Layer>& op);
};
static_assert(sizeof(QenN_LstmOclEnv) == 684);
QENN_ASSERT_OFFSET(QenN_LstmOclEnv, a, 55 * 4);
QENN_ASSERT_OFFSET(QenN_LstmOclEnv, aBlock, 139 * 4);

// One kernel that the device's program defines.
struct QenN_MaxSelectOclEnv {
  static constexpr ClassId kClassId = 0x269;
  using Layer = QenN_NoShape12Layer;
  static constexpr char kKernel[] = "max_select";

  ClassTag tag;
  OclStep kernel;
  std::array<uint32_t, 32> reserved{};

  Result prepare(const Op<Layer>& op);
};
static_assert(sizeof(QenN_MaxSelectOclEnv) == 204);

using QenN_NopEnv = QenN_EmptyEnv<0x116>;

// kUnsupported, with a line, for an input of a layout other than NCHW; else makes the output NCHW.
Result QenN_ScaleLayoutCheck(QenN_Net& net, Ref<QenN_OpEnv> env, Ref<QenN_Layer> layer);

}  // namespace zephyl::nn
