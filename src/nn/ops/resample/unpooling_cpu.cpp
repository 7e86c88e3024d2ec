/*
 * Scatters each input plane into a zeroed output plane at the positions that the mask holds as
 * floats. The work runs in three passes over all planes: check the mask, clear the output, write
 * the values. Shapes and types are checked before the first pass, as the planes are then read as
 * raw floats.
 */
#include <algorithm>
#include <cmath>

#include "nn/ops/resample/upsample.h"

namespace zephyl::nn {

// Every mask index is checked before anything is written, so a bad mask leaves the output alone.
Result QenN_UnpoolingCpuEnv::forward(const Op<Layer>& op) const {
  const QenN_Tensor& data = op.input(0);
  const QenN_Tensor& mask = op.input(1);
  if (mask.dims.h != data.dims.h || mask.dims.w != data.dims.w) {
    return QENN_FAIL(
        Result::kBadArgument,
        "[ERROR] The parameters between mask(h:%d w:%d) and input(h:%d, w:%d) is wrong "
        "in unpooling\n",
        mask.dims.h, mask.dims.w, data.dims.h, data.dims.w);
  }
  if (data.dataType != QenN_DataType::kFloat32 || mask.dataType != QenN_DataType::kFloat32 ||
      op.output().dataType != QenN_DataType::kFloat32) {
    return QENN_FAIL(Result::kBadArgument, "[ERROR] Unsupported data type(%d).\n",
                     toInt(data.dataType));
  }
  const TensorView<const float> in = viewOf<const float>(data);
  const TensorView<const float> where = viewOf<const float>(mask);
  const TensorView<float> out = viewOf<float>(op.output());
  const Dims& dims = data.dims;
  if (mask.dims.n != dims.n || mask.dims.c != dims.c || out.dims.n != dims.n ||
      out.dims.c != dims.c) {
    return Result::kBadArgument;
  }
  // The mask has one index per input element, but the indices address the output plane, so the
  // count comes from the input and the limit from the output.
  const int64_t count = int64_t{dims.h} * dims.w;
  const auto limit = static_cast<float>(int64_t{out.dims.h} * out.dims.w);
  for (int n = 0; n < dims.n; ++n) {
    for (int c = 0; c < dims.c; ++c) {
      // For a 4 x 4 output the limit is 16: 15.9 passes and names position 15, while 16 is
      // refused.
      const float* indices = where.plane(n, c);
      // Truncated toward zero, so -0.5 still names position 0; a NaN fails both tests.
      if (!std::all_of(indices, indices + count, [&](float i) { return i > -1.0F && i < limit; })) {
        return Result::kBadArgument;
      }
    }
  }
  // Positions that no index names must read 0, so the clearing has to come before the scatter and
  // covers the full channel pitch.
  for (int n = 0; n < out.dims.n; ++n) {
    for (int c = 0; c < out.dims.c; ++c) std::fill_n(out.plane(n, c), out.pitches.channel, 0.0F);
  }
  for (int n = 0; n < dims.n; ++n) {
    for (int c = 0; c < dims.c; ++c) {
      const float* from = in.plane(n, c);
      const float* indices = where.plane(n, c);
      float* to = out.plane(n, c);
      // Ascending order decides duplicates: if elements 2 and 7 both name position 5, element 7
      // stays. Splitting or reordering this loop would change that.
      for (int64_t i = 0; i < count; ++i) to[static_cast<int64_t>(indices[i])] = from[i];
    }
  }
  return Result::kOk;
}

}  // namespace zephyl::nn
