/*
 * Builds the output one row at a time: two strides, chosen from the order, locate the input
 * channels, and interleave merges their rows.
 */
#include "nn/ops/shape/depth_to_space.h"

namespace zephyl::nn {
namespace {

// One output row from `block` input rows that lie `pitch` apart. `block` may be a constant.
template <class Block>
void interleave(const float* __restrict in, ptrdiff_t pitch, float* __restrict out, int width,
                Block block) {
  // With block 2, rows a0 a1 and b0 b1 become a0 b0 a1 b1.
  for (ptrdiff_t x = 0; x < width; ++x) {
    for (int dx = 0; dx < block; ++dx) out[x * block + dx] = in[dx * pitch + x];
  }
}

}  // namespace

Result QenN_DepthToSpaceCpuEnv::forwardFloat(const Op<Layer>& op) {
  const int block = op.layer.block;
  const bool dcr = op.layer.order == DepthOrder::kDcr;
  if (!dcr && op.layer.order != DepthOrder::kCrd) {
    return QENN_FAIL(Result::kUnsupported, "[ERROR]: Unsupported Mode:%d.\n",
                     toInt(op.layer.order));
  }
  if (dcr && block != 2) {
    return QENN_FAIL(Result::kUnsupported,
                     "[ERROR]: Unsupported block size = %d in depth2space Mode DCR.\n", block);
  }

  const TensorView<const float> input = viewOf<const float>(op.input());
  const TensorView<float> output = viewOf<float>(op.output());
  // Output channel c at position p reads input channel c * channelStep + p * positionStep, which
  // covers both orders with one formula.
  const int channelStep = dcr ? 1 : block * block;
  const int positionStep = dcr ? output.dims.c : 1;
  const ptrdiff_t pitch = positionStep * input.pitches.channel;
  forEachRow(output.dims, [&](int n, int c, int /*d*/, int y) {
    // In DCR with block 2 and 4 output channels, row y = 5 of channel 1 starts at channel 1 + 1 *
    // 2 * 4 = 9, row 2; dx = 1 then reads channel 13.
    const float* in = input.row(n, c * channelStep + y % block * block * positionStep, y / block);
    float* out = output.row(n, c, y);
    if (block == 2) {
      interleave(in, pitch, out, input.dims.w, std::integral_constant<int, 2>());
    } else {
      interleave(in, pitch, out, input.dims.w, block);
    }
  });
  return Result::kOk;
}

}  // namespace zephyl::nn
