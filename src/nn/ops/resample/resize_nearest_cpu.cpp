/*
 * Resizes by nearest neighbour on the CPU, for float and 8-bit data. Each forward method checks
 * the dims and then calls the same template. That template works out the source row and column of
 * every output position once, before the copy loop, so the loop itself does no ratio arithmetic.
 */
#include <vector>

#include "nn/ops/resample/resize_nearest.h"

namespace zephyl::nn {
namespace {

// The source index of every output position along one axis.
std::vector<int32_t> sourceIndices(const QenN_ResizeNearestNeighborLayer& layer, int32_t in,
                                   int32_t out) {
  // A negative length would become a huge size_t, so it is raised to 0; the loop below then does
  // not run either.
  std::vector<int32_t> indices(static_cast<size_t>(std::max(out, 0)));
  const float ratio = layer.ratio(in, out);
  // From 4 to 8 the ratio is 0.5 in modes 0 and 2. Mode 0 gives 0 0 1 1 2 2 3 3; mode 2 rounds
  // half up and gives 0 1 1 2 2 3 3 3, where the last would be 4 without the clamp.
  for (int32_t d = 0; d < out; ++d)
    indices[static_cast<size_t>(d)] = layer.sourceIndex(ratio, d, in);
  return indices;
}

template <class T>
void resize(const Op<QenN_ResizeNearestNeighborLayer>& op) {
  const TensorView<const T> in = viewOf<const T>(op.input());
  const TensorView<T> out = viewOf<T>(op.output());
  const std::vector<int32_t> rows = sourceIndices(op.layer, in.dims.h, out.dims.h);
  const std::vector<int32_t> columns = sourceIndices(op.layer, in.dims.w, out.dims.w);
  forEachRow(out.dims, [&](int n, int c, int /*d*/, int y) {
    const T* from = in.row(n, c, rows[static_cast<size_t>(y)]);
    T* to = out.row(n, c, y);
    for (int x = 0; x < out.dims.w; ++x) to[x] = from[columns[static_cast<size_t>(x)]];
  });
}

}  // namespace

Result QenN_ResizeNearestNeighborCpuEnv::forwardFloat(const Op<Layer>& op) const {
  const Dims& in = op.input().dims;
  const Dims& out = op.output().dims;
  // An output without batch items passes this test and has no rows to write. Otherwise both output
  // sides must be at least 2.
  if (out.n >= 1 && (out.w < 2 || out.h < 2 || in.c != out.c)) {
    QENN_ERROR_AS("mf_QenN_ResizeNearestNeighbor_Neon_FL", "Output Image Size Err: %d %d \n", out.h,
                  out.w);
    QENN_ERROR_AS("mf_QenN_Neon_ResizeNearestNeighbor_Run_FL",
                  "Error: mf_QenN_ResizeNearestNeighbor_Neon_FL.");
    QENN_ERROR_AS("mf_QenN_ResizeNearestNeighbor_Float_OpEnv_Neon",
                  "Error: mf_QenN_Neon_ResizeNearestNeighbor_Run_FL.");
    return QENN_FAIL(Result::kBadArgument,
                     "Error: mf_QenN_ResizeNearestNeighbor_Float_OpEnv_Neon. %d\n", 2);
  }
  resize<float>(op);
  return Result::kOk;
}

// Every batch item, where the first alone would leave the others unwritten.
Result QenN_ResizeNearestNeighborCpuEnv::forwardU8(const Op<Layer>& op) const {
  if (op.input().dims.c != op.output().dims.c || op.input().dims.n != op.output().dims.n) {
    return Result::kBadArgument;
  }
  resize<uint8_t>(op);
  return Result::kOk;
}

}  // namespace zephyl::nn
