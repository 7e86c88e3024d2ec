#include <algorithm>

#include "nn/core/tensor_copy.h"
#include "nn/core/window.h"
#include "nn/ops/shape/transpose.h"

namespace zephyl::nn {
namespace {

// Reads the input through a view whose axes are already those of the output.
template <class T>
Result permuteAxes(const Op<QenN_TransposeLayer>& op) {
  const auto input = viewOf<const T>(op.input());
  const auto output = viewOf<T>(op.output());
  const int axes = op.layer.axisCount();
  if (axes == 0 || output.dims != op.layer.permuted(input.dims, output.dims) ||
      output.dims.d != (axes == Dims::kCount ? output.dims.d : input.dims.d)) {
    return Result::kBadArgument;
  }
  Pitches pitches = input.pitches;
  std::array<ptrdiff_t*, Dims::kCount> along{&pitches.batch, &pitches.channel, &pitches.row,
                                             &pitches.column, &pitches.slice};
  for (int axis = 0; axis < axes; ++axis) {
    const int to = axes == Dims::kCount ? Dims::storedAxis(axis) : axis;
    const int from =
        axes == Dims::kCount ? Dims::storedAxis(op.layer.perm[axis]) : op.layer.perm[axis];
    *along[static_cast<size_t>(to)] = input.pitches.along(from);
  }
  copyElements(TensorView<const T>{input.data, output.dims, pitches}, output);
  return Result::kOk;
}

template <class T>
Result mf_QenN_Transpose5D_OpEnv_forward(const Op<QenN_TransposeLayer>& op) {
  if (op.layer.axisCount() != Dims::kCount) return Result::kBadArgument;
  return permuteAxes<T>(op);
}

// Each batch as A x B blocks of `block` elements, turned into B x A.
Result moveBlocks(const Op<QenN_TransposeLayer>& op) {
  constexpr std::array<int32_t, 5> kPlanes = {0, 2, 1, 3, 4};
  constexpr std::array<int32_t, 5> kRows = {0, 1, 2, 4, 3};
  const auto& perm = op.layer.perm;
  if (perm != kPlanes && perm != kRows) {
    return QENN_FAIL(Result::kBadArgument, "Unsupported perm in Transpose op.");
  }
  const auto& view = op.layer.viewExtents;
  const bool planes = perm == kPlanes;
  const auto input = viewOf<const float>(op.input());
  const auto output = viewOf<float>(op.output());
  // The view comes with the image: a word below 1 moves nothing, and blocks beyond either
  // tensor's batch would be read or written outside it. Products saturate, never wrap. The block
  // pads as the tensor's own pitches do, an alignment word below 1 counting as 1.
  const int32_t blockAlignment = paddingWord(op.output().alignment[Dims::kC]);
  const bool words = std::ranges::all_of(view, [](int32_t word) { return word >= 1; });
  const int64_t a = planes ? view[0] : view[2];
  const int64_t b = planes ? view[1] : view[3];
  const int64_t rows = saturatingProduct(planes ? view[2] : view[0], planes ? view[3] : view[1]);
  const int64_t block = rows <= input.pitches.batch ? alignUp(rows, int64_t{blockAlignment}) : -1;
  const int64_t span = saturatingProduct(saturatingProduct(a, b), block);
  if (!words || block < 1 || span > input.pitches.batch || span > output.pitches.batch ||
      input.dims.n > output.dims.n) {
    return QENN_FAIL(Result::kBadArgument, "Unsupported perm in Transpose op.");
  }
  for (int n = 0; n < input.dims.n; ++n) {
    const float* from = input.data + n * input.pitches.batch;
    float* to = output.data + n * output.pitches.batch;
    for (int64_t i = 0; i < a; ++i) {
      for (int64_t j = 0; j < b; ++j) {
        std::copy_n(from + (i * b + j) * block, block, to + (j * a + i) * block);
      }
    }
  }
  return Result::kOk;
}

}  // namespace

Result QenN_Transpose5DCpuEnv::forwardFloat(const Op<Layer>& op) const {
  return mf_QenN_Transpose5D_OpEnv_forward<float>(op);
}

Result QenN_Transpose5DCpuEnv::forwardU8(const Op<Layer>& op) const {
  return mf_QenN_Transpose5D_OpEnv_forward<uint8_t>(op);
}

Result QenN_TransposeCpuEnv::forwardFloat(const Op<Layer>& op) const {
  if (op.layer.perm[4] != 0) return moveBlocks(op);
  return permuteAxes<float>(op);
}

Result QenN_TransposeCpuEnv::forwardU8(const Op<Layer>& op) const {
  return permuteAxes<uint8_t>(op);
}

}  // namespace zephyl::nn
