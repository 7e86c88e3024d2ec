#include "nn/core/cpu_env.h"
#include "nn/core/tensor_copy.h"
#include "nn/ops/shape/slice.h"

namespace zephyl::nn {
namespace {

// Each output is the part of the input at its offset along the axis: one copy of a view each.
template <class T>
Result slice(const Op<QenN_SliceLayer>& op, const char* routine) {
  const TensorView<const T> in = viewOf<const T>(op.input());
  const Dims& dims = in.dims;
  const int word = op.layer.axisWord(dims);
  if (in.data == nullptr || dims.d != 1) return QENN_FAIL(Result::kBadArgument, "%s", routine);
  const bool isRow = dims.c == 1 && dims.h == 1;
  if (word == Dims::kN || (isRow && word != Dims::kW)) {
    if (isRow) return QENN_FAIL(Result::kBadArgument, "slice not supported");
    return QENN_FAIL(Result::kBadArgument, "Dims: %d,  Axis: %d\n", dims.h >= 2 ? 3 : 2,
                     op.layer.axis - 1);
  }
  int offset = 0;
  for (int k = 0; k < op.outputs.size(); ++k) {
    const TensorView<T> out = viewOf<T>(op.output(k));
    const int size = out.dims[word];
    Dims expected = dims;
    expected[word] = size;
    // A piece past the input's end, or of another size across the axis, would read outside it.
    if (out.data == nullptr || out.dims != expected || offset + size > dims[word]) {
      return QENN_FAIL(Result::kBadArgument, "%s", routine);
    }
    copyElements(in.part(word, offset, size), out);
    offset += size;
  }
  return Result::kOk;
}

}  // namespace

Result QenN_SliceCpuEnv::forwardFloat(const Op<Layer>& op) {
  QENN_TRY_OR_REPORT(slice<float>(op, "Error: mf_QenN_Slice_C_FL."), "Error: mf_QenN_Slice_C_FL.");
  return Result::kOk;
}

Result QenN_SliceCpuEnv::forwardU8(const Op<Layer>& op) {
  return slice<uint8_t>(op, "Error: mf_QenN_Slice_C_Qua.");
}

}  // namespace zephyl::nn
