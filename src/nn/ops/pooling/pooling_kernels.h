// The CPU's pooling kernels. Each pools the planes of one image.
#pragma once

#include <cstdint>

#include "nn/cpukernels/planes.h"
#include "nn/ops/pooling/pooling.h"

namespace zephyl::nn {

template <class T>
struct PoolParam {
  Planes<const T> input;
  Planes<const T> source;  // the input with its border, where the build pads ask for one
  Planes<T> output;
  PoolType type;
  PoolWindow window;
  PoolPads pads;
  T padValue{};  // what a counted cell outside the input adds to an average
};
using PoolFlParam = PoolParam<float>;
using PoolQuaParam = PoolParam<uint8_t>;

// The fixed shapes. They read `source`, which must hold every window, and an average's must be zero
// where a cell does not count. The 3 x 3 stride-1 averages alone divide by nine everywhere.
// clang-format off
#define QENN_POOLING_SHAPES(X)                    \
  X(Max, kMax, 2, 2, 2) X(Ave, kAverage, 2, 2, 2) \
  X(Max, kMax, 3, 3, 1) X(Ave, kAverage, 3, 3, 1) \
  X(Max, kMax, 3, 3, 2) X(Ave, kAverage, 3, 3, 2) \
  X(Max, kMax, 5, 5, 1) X(Ave, kAverage, 5, 4, 4)
#define QENN_POOLING_SHAPES_8BIT(X) QENN_POOLING_SHAPES(X) X(Ave, kAverage, 4, 4, 4)
// clang-format on

#define QENN_DECLARE_FLOAT(Kind, type, h, w, s) \
  void mf_QenN_##Kind##Pooling_K##h##x##w##S##s##_Neon_FL(const PoolFlParam& param);
#define QENN_DECLARE_8BIT(Kind, type, h, w, s) \
  void mf_QenN_##Kind##Pooling_K##h##x##w##S##s##_Neon_Qua(const PoolQuaParam& param);
QENN_POOLING_SHAPES(QENN_DECLARE_FLOAT)
QENN_POOLING_SHAPES_8BIT(QENN_DECLARE_8BIT)
#undef QENN_DECLARE_FLOAT
#undef QENN_DECLARE_8BIT

template <class T>
using PoolKernel = void (*)(const PoolParam<T>&);

// Null when the shape has no kernel of its own.
template <class T>
PoolKernel<T> fixedPoolKernel(PoolType type, const PoolWindow& window);
template <>
PoolKernel<float> fixedPoolKernel(PoolType type, const PoolWindow& window);
template <>
PoolKernel<uint8_t> fixedPoolKernel(PoolType type, const PoolWindow& window);

// One value for each plane of `input`.
Result mf_QenN_GlobalPooling_Neon_FL(const PoolFlParam& param);
void mf_QenN_GlobalMaxPooling_Neon_Qua(const PoolQuaParam& param);
void mf_QenN_GlobalAvePooling_Neon_Qua(const PoolQuaParam& param);

// Any window: these read `input` and clip each window to it. A window without an input cell has the
// lowest value of the type for its maximum. `mask`, if given, receives y * width + x of each first
// maximum, and stays as it is where there is none.
Result mf_QenN_Pooling_C_FL(const PoolFlParam& param, const Planes<float>* mask = nullptr);
Result mf_QenN_MaxPoolingCommon_C_Qua(const PoolQuaParam& param);
Result mf_QenN_AvePoolingCommon_C_Qua(const PoolQuaParam& param);

}  // namespace zephyl::nn
