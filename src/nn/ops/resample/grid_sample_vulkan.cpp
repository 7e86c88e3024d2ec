#include "nn/ops/resample/grid_sample_vulkan.h"

#include "nn/core/net.h"
#include "nn/gpu/vulkan/tensor.h"

namespace zephyl::nn {
namespace {

constexpr int32_t fours(int32_t channels) { return (channels + 3) / 4; }

// (x, y) grids only: the shader samples no depth.
bool planar(const QenN_Tensor& grid) { return grid.dims.w == 2 && grid.dims.d == 1; }

}  // namespace

Result QenN_GridSampleVkEnv::init(const Op<Layer>& op) {
  if (op.layer.bilinear > 1 || op.layer.padding > 2) return Result::kUnsupported;
  if (op.inputs.size() == 2) {
    if (!planar(op.input(1))) return Result::kUnsupported;
    return fromInput.create(op.net, kInputShader, op.output().dataType, kInputBindings,
                            localRequest(op));
  }
  QenN_Tensor* grid = op.params.find(0);
  if (grid == nullptr) return Result::kBadArgument;
  if (!planar(*grid) || grid->dataType != op.output().dataType) return Result::kUnsupported;
  // The grid's own elements, at their own size: half nets store two bytes of each. The shader
  // reads them value by value, so a table rather than texels.
  return vulkanUploadTable(op, 0, grid->dims.elements());
}

void QenN_GridSampleVkEnv::uninit(const Op<Layer>& /*op*/) { fromInput.destroy(); }

Result QenN_GridSampleVkEnv::prepare(const Op<Layer>& op) {
  const bool input = op.inputs.size() == 2;
  const QenN_Tensor* grid = input ? &op.input(1) : op.params.find(0);
  if (grid == nullptr) return Result::kBadArgument;
  const Dims& in = op.input().dims;
  const Dims& out = op.output().dims;
  // Each batch item has its grid; the grid names every output pixel.
  if (in.n != out.n || in.c != out.c || in.d != 1 || out.d != 1 || grid->dims.n != out.n ||
      grid->dims.c != out.h || grid->dims.h != out.w || !planar(*grid)) {
    return Result::kBadArgument;
  }
  const auto word = [](uint32_t value) { return static_cast<int32_t>(value); };
  return VkArguments(input ? fromInput : step)
      .tensors({vulkanTensorOf(op.input()), vulkanTensorOf(op.output()), vulkanTensorOf(grid)})
      .words<6>({in.w, in.h, fours(in.c), out.w, out.h, fours(out.c)})
      .words<5>({out.n, out.c, word(op.layer.bilinear), word(op.layer.padding),
                 word(op.layer.alignCorners != 0 ? 1 : 0)})
      .over(op.output());
}

}  // namespace zephyl::nn
