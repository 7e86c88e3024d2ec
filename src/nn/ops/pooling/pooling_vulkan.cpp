#include "nn/ops/pooling/pooling_vulkan.h"

#include <array>
#include <bit>
#include <span>

#include "nn/core/net.h"
#include "nn/core/window.h"
#include "nn/gpu/vulkan/memory_context.h"

namespace zephyl::nn {
namespace {

constexpr VulkanBinding kBindings[] = {VulkanBinding::kActivationIn, VulkanBinding::kActivationOut};

bool coversTheInput(const PoolingOp& op) {
  const Dims& in = op.input().dims;
  return op.layer.window.kernelW == in.w && op.layer.window.kernelH == in.h;
}

// What both forms refuse, before the window is looked at.
Result checkLayer(const Op<QenN_PoolingLayer>& op, bool codes) {
  if (op.inputs.size() != 1 || op.outputs.empty()) return Result::kBadArgument;
  QENN_TRY(detail::checkVulkanTypes(op, codes));
  const QenN_PoolingLayer& layer = op.layer;
  if (poolMaskIsRead(op)) return Result::kUnsupported;
  if (layer.pool_type != PoolType::kMax && layer.pool_type != PoolType::kAverage) {
    return Result::kUnsupported;
  }
  const Dims& in = op.input().dims;
  const Dims& out = op.output().dims;
  if (in.n != out.n || in.c != out.c || in.d != out.d) return Result::kBadArgument;
  return Result::kOk;
}

bool hasWindows(const PoolWindow& window) {
  return window.kernelW >= 1 && window.kernelH >= 1 && window.strideW >= 1 && window.strideH >= 1;
}

int32_t fours(int32_t channels) { return (channels + 3) / 4; }

bool isSet(const VulkanSize& size) { return size.x != 0 && size.y != 0 && size.z != 0; }

// Float pooling reduces whole planes only for a layer without pads; a padded one keeps its windows.
bool isGlobal(const QenN_PoolingLayer& layer) {
  return layer.global_pooling != 0 && !layer.pads.any();
}

// The input with the layer's border around it, or kBadArgument where no tensor holds that: pads
// are stored words, and two of them with a side may pass an int32.
Result borderedDims(const Dims& in, const Pads& pads, Dims& wide) {
  wide = in;
  return setCheckedNchw(wide, in.n, in.c, int64_t{in.h} + pads.top + pads.bottom,
                        int64_t{in.w} + pads.left + pads.right);
}

// The windows must lie inside the border that the layer's style gives them. Styles that round the
// output up take what the last window needs, and the shader clips windows at the bordered copy's
// end as that border would (the edge repeated for a maximum; a mean's divisor is checked apart).
// The others border the input with the stored pads alone: windows that reach past them only come
// from an output larger than the input and pads hold, which no style should give.
Result checkWindowsInside(const PoolingOp& op) {
  const Pads reach = poolWindowReach(op);
  const Pads border = mf_QenN_Pooling_GetPads(op).build;
  return reach.right > border.right || reach.bottom > border.bottom ? Result::kBadArgument
                                                                    : Result::kOk;
}

// What the first pass over whole planes writes: a row of one texel for each column.
Dims rowDims(const Dims& in) {
  Dims row = in;
  row.h = 1;
  return row;
}

}  // namespace

Result QenN_PoolingVkEnv::init(const Op<Layer>& op) {
  QENN_TRY(checkLayer(op, false));
  QenN_PoolingLayer& layer = op.layer;
  // A padded window of the input's size still has borders to read, so it stays windowed.
  const bool hasPads = layer.pads.any();
  if (layer.global_pooling == 0 && !hasPads && coversTheInput(op)) layer.global_pooling = 1;
  const bool global = isGlobal(layer);
  if (global) {
    if (op.output().dims.w != 1 || op.output().dims.h != 1) return Result::kBadArgument;
  } else {
    if (!hasWindows(layer.window)) return Result::kBadArgument;
    const PoolPads pads = mf_QenN_Pooling_GetPads(op);
    // The border starts at the layer's own top and left pads, which cannot be negative.
    if (pads.build.top < 0 || pads.build.left < 0) return Result::kBadArgument;
    QENN_TRY(checkWindowsInside(op));
    // The mean divides by every cell of the window inside the bordered copy.
    if (layer.pool_type == PoolType::kAverage && pads.counted != pads.build) {
      return Result::kUnsupported;
    }
  }

  const Dims& in = op.input().dims;
  const QenN_DataType type = op.output().dataType;
  const auto poolType = static_cast<uint32_t>(layer.pool_type);
  if (hasPads) {
    Dims wide;
    QENN_TRY(borderedDims(in, layer.pads, wide));
    padded = QenN_VkMemCtx_GetTensorFor(op.net, paddedIndex, wide, op.input().dataType);
    if (padded.get() == nullptr) return Result::kBadArgument;
    if (!isSet(paddingLocal)) {
      VulkanSize extent = vulkanExtentOf(wide);
      paddingLocal = VulkanChooseLocalSize(extent, vulkanLimits());
    }
    const std::array<uint32_t, 3> options = {static_cast<uint32_t>(layer.pad_mode),
                                             std::bit_cast<uint32_t>(layer.pad_value), poolType};
    QENN_TRY(vulkanCreateHeldPipeline(this->padding, op.net, "padding", op.input().dataType,
                                      options, kBindings, paddingLocal));
  }
  if (!isSet(poolingLocal)) poolingLocal = VulkanLimitLocalSize({32, 32, 32}, vulkanLimits());
  if (global) {
    rows = QenN_VkMemCtx_GetTensorFor(op.net, rowsIndex, rowDims(in), type);
    if (rows.get() == nullptr) return Result::kBadArgument;
    const std::array<uint32_t, 1> options = {poolType};
    QENN_TRY(vulkanCreateHeldPipeline(globalRows, op.net, "pooling_global_rows", type, options,
                                      kBindings, poolingLocal));
    return vulkanCreateHeldPipeline(pooling, op.net, "pooling_global_cols", type, options,
                                    kBindings, poolingLocal);
  }
  const PoolWindow& window = layer.window;
  const std::array<uint32_t, 7> options = {poolType,
                                           static_cast<uint32_t>(window.kernelW),
                                           static_cast<uint32_t>(window.kernelH),
                                           static_cast<uint32_t>(window.strideW),
                                           static_cast<uint32_t>(window.strideH),
                                           0,
                                           0};
  return vulkanCreateHeldPipeline(pooling, op.net, "pooling", type, options, kBindings,
                                  poolingLocal);
}

void QenN_PoolingVkEnv::uninit(const Op<Layer>& /*op*/) {
  vulkanDestroyHeldPipeline(padding);
  vulkanDestroyHeldPipeline(globalRows);
  vulkanDestroyHeldPipeline(pooling);
  padded = nullptr;  // the memory context's own
  rows = nullptr;
}

Result QenN_PoolingVkEnv::prepare(const Op<Layer>& op) {
  const QenN_PoolingLayer& layer = op.layer;
  const QenN_Tensor& input = op.input();
  const QenN_Tensor& output = op.output();
  const Dims& in = input.dims;
  const Dims& out = output.dims;
  const bool global = isGlobal(layer);
  if (pooling.get() == nullptr || (global && globalRows.get() == nullptr) ||
      (layer.pads.any() && padding.get() == nullptr)) {
    return Result::kBadArgument;
  }
  // A reshape may give the windows more to reach.
  if (!global) QENN_TRY(checkWindowsInside(op));
  const int32_t batch = in.n * in.d;
  const int32_t inFours = fours(in.c);
  const int32_t outFours = fours(out.c);

  // The windows read the bordered copy when there is one.
  VulkanTensor* source = vulkanTensorOf(input);
  Dims read = in;
  if (layer.pads.any()) {
    Dims wide;
    QENN_TRY(borderedDims(in, layer.pads, wide));
    // A reshape may ask for more than the block was planned for.
    if (QenN_VkMemCtx_GetTensorFor(op.net, paddedIndex, wide, input.dataType) != padded.get()) {
      return Result::kBadArgument;
    }
    QENN_TRY(VkArguments(padding.get())
                 .tensors({source, padded.get()})
                 .words<5>({3, in.w, in.h, inFours, in.h * in.w})
                 .words<5>({3, wide.w, wide.h, inFours, wide.h * wide.w})
                 .words<2>({layer.pads.left, layer.pads.top})
                 .words<2>({batch, in.c})
                 .over(vulkanExtentOf(wide)));
    source = padded.get();
    read = wide;
  }

  if (global) {
    if (QenN_VkMemCtx_GetTensorFor(op.net, rowsIndex, rowDims(in), output.dataType) != rows.get()) {
      return Result::kBadArgument;
    }
    QENN_TRY(VkArguments(globalRows.get())
                 .tensors({source, rows.get()})
                 .words<5>({3, read.w, read.h, inFours, read.h * read.w})
                 .words<5>({3, in.w, in.h, inFours, in.h * in.w})
                 .words<2>({in.c, batch})
                 .over(vulkanExtentOf(rowDims(in))));
    return VkArguments(pooling.get())
        .tensors({rows.get(), vulkanTensorOf(output)})
        .words<5>({3, in.w, in.h, inFours, in.h * in.w})
        .words<5>({3, out.w, out.h, outFours, out.h * out.w})
        .words<2>({out.c, batch})
        .over(output);
  }
  return VkArguments(pooling.get())
      .tensors({source, vulkanTensorOf(output)})
      .words<5>({3, read.w, read.h, inFours * batch, read.h * read.w})
      .words<5>({3, out.w, out.h, outFours * out.n * out.d, out.h * out.w})
      .words<2>({out.c, batch})
      // Every batch item's slices: N ceil(C / 4) deep.
      .over(output);
}

Result QenN_PoolingQuantVkEnv::init(const Op<Layer>& op) {
  QENN_TRY(checkLayer(op, true));
  QenN_PoolingLayer& layer = op.layer;
  const Dims& out = op.output().dims;
  // The shaders read no border: a pad of any kind, asked for or needed by the windows, is refused,
  // and so a padded layer never becomes global either.
  if (layer.pads.any()) return Result::kUnsupported;
  if (layer.global_pooling == 0 && coversTheInput(op)) layer.global_pooling = 1;
  if (layer.global_pooling == 0) {
    if (!hasWindows(layer.window)) return Result::kBadArgument;
    if (mf_QenN_Pooling_GetPads(op).build.any()) return Result::kUnsupported;
  } else if (out.w != 1 || out.h != 1) {
    return Result::kBadArgument;
  }
  const bool global = layer.global_pooling != 0;
  const PoolWindow& window = layer.window;
  const auto type = static_cast<uint32_t>(layer.pool_type);
  const std::array<uint32_t, 7> windowed = {type,
                                            static_cast<uint32_t>(window.kernelW),
                                            static_cast<uint32_t>(window.kernelH),
                                            static_cast<uint32_t>(window.strideW),
                                            static_cast<uint32_t>(window.strideH),
                                            0,
                                            0};
  const std::span<const uint32_t> options =
      global ? std::span<const uint32_t>(windowed).first(1) : std::span<const uint32_t>(windowed);
  if (local.x == 0 || local.y == 0 || local.z == 0) {
    local = VulkanLimitLocalSize({32, 32, 32}, vulkanLimits());
  }
  return vulkanCreateHeldPipeline(pipeline, op.net,
                                  global ? "pooling_global_quant" : "pooling_quant",
                                  QenN_DataType::kUint8, options, kBindings, local);
}

Result QenN_PoolingQuantVkEnv::prepare(const Op<Layer>& op) {
  const QenN_Tensor& input = op.input();
  const QenN_Tensor& output = op.output();
  const Dims& in = input.dims;
  const Dims& out = output.dims;
  const int32_t inSlices = (in.c + 3) / 4 * in.n * in.d;
  const int32_t outSlices = (out.c + 3) / 4 * out.n * out.d;
  return VkArguments(pipeline.get())
      .tensors({vulkanTensorOf(input), vulkanTensorOf(output)})
      .words<5>({3, in.w, in.h, inSlices, in.h * in.w})
      .words<5>({3, out.w, out.h, outSlices, out.h * out.w})
      .words<2>({input.zeroPoint, output.zeroPoint})
      .floats<2>({input.scale, output.scale})
      .words<1>({out.c})
      // Every batch item's slices, not only the first one's.
      .over(VulkanSize{static_cast<uint32_t>(out.w), static_cast<uint32_t>(out.h),
                       static_cast<uint32_t>(outSlices)});
}

}  // namespace zephyl::nn
