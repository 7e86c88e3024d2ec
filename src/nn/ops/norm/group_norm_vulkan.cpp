/*
 * Sets up and records the four compute passes of a group normalisation. init refuses layers that
 * the shaders cannot take, uploads the params, looks up the three planned scratch tensors and
 * builds a pipeline for each pass. prepare checks the current shape against that state and records
 * the passes in order, each reading what earlier ones wrote. The block indices must therefore be
 * planned before init, and init must have succeeded before prepare.
 */
#include "nn/ops/norm/group_norm_vulkan.h"

#include <algorithm>

#include "nn/core/net.h"
#include "nn/gpu/vulkan/memory_context.h"
#include "nn/ops/norm/instance_norm_vulkan.h"

namespace zephyl::nn {
namespace {

// Texels for a channel count, rounded up: 6 channels give (6 + 3) / 4 = 2.
constexpr int32_t fours(int32_t channels) { return (channels + 3) / 4; }
constexpr uint32_t asWord(int32_t value) { return static_cast<uint32_t>(value); }

// The group passes' own work-group, one for each four groups of a batch item.
constexpr VulkanSize kGroupLocal = {8, 8, 1};

constexpr VulkanBinding kIn = VulkanBinding::kActivationIn;
constexpr VulkanBinding kOut = VulkanBinding::kActivationOut;
constexpr VulkanBinding kParam = VulkanBinding::kParamByLayout;

// Bindings of each pass. The normalisation also takes the slopes of prelu (the bias again
// otherwise), which the layer keeps after the weight and bias.
constexpr VulkanBinding kReduceBindings[] = {kIn, kOut};
// The input and the means are read, the squares written.
constexpr VulkanBinding kSquareBindings[] = {kIn, kIn, kOut};
// In order: input, means, variances, weight, bias, output, slopes. The tensor list of the last
// pass in prepare must keep this order.
constexpr VulkanBinding kNormaliseBindings[] = {kIn, kIn, kIn, kParam, kParam, kOut, kParam};

// Indexed by Pass, so the names must stay in the order of that enum.
constexpr const char* kShaders[] = {"groupnorm_reduce_mean", "groupnorm_sub_mean_square",
                                    "groupnorm_reduce_square", "groupnorm"};

bool sameDims(const Dims& a, const Dims& b) {
  return a.n == b.n && a.c == b.c && a.h == b.h && a.w == b.w && a.d == b.d;
}

// The twelve words that every pass takes.
VkArguments& pushWords(VkArguments& arguments, const QenN_GroupNormLayer& layer, const Dims& in,
                       const Dims& out) {
  // Elements in one group of one batch item, multiplied in 64 bits. 32 channels of 64 x 64 in 8
  // groups give 131072 / 8 = 16384, and the shaders get 1 / 16384. The lower bounds of 1 keep both
  // divisions defined for zero groups or an empty shape. D is left out because prepare admits only
  // D = 1.
  const int64_t perGroup = int64_t{in.c} * in.h * in.w / std::max<int64_t>(layer.groups, 1);
  return arguments.words<4>({in.w, in.h, fours(in.c), in.h * in.w})
      .words<5>({out.w, out.h, fours(out.c), out.h * out.w, out.n})
      .floats<2>({1.0F / static_cast<float>(std::max<int64_t>(perGroup, 1)), layer.eps})
      .words<1>({static_cast<int32_t>(layer.groups)});
}

}  // namespace

std::array<VulkanSize, QenN_GroupNormVkEnv::kPasses> QenN_GroupNormVkEnv::extentsFor(
    const Dims& out, uint32_t groups) {
  // Two batch items of 6 groups need 2 * ((6 + 3) / 4) = 4 along z.
  const VulkanSize perGroups = {1, 1, asWord(out.n) * ((groups + 3) / 4)};
  const VulkanSize perTexel = vulkanExtentOf(out);
  return {perGroups, perTexel, perGroups, perTexel};
}

void QenN_GroupNormVkEnv::chooseSizes(const Dims& out, uint32_t groups) {
  const std::array<VulkanSize, kPasses> chosen = extentsFor(out, groups);
  // The z size covers about half of the texel slices: 40 channels are ten slices and ask for (40 +
  // 7) / 8 = 5, before the device's limits apply.
  const VulkanSize perTexel =
      VulkanLimitLocalSize({32, 32, asWord((out.c + 7) / 8)}, vulkanLimits());
  const std::array<VulkanSize, kPasses> local = {kGroupLocal, perTexel, kGroupLocal, perTexel};
  for (int pass = 0; pass < kPasses; ++pass) {
    // The flag is looked at pass by pass, so kept and computed sizes can stand side by side.
    if (stored[pass] != 0) continue;
    extents[pass] = chosen[pass];
    locals[pass] = local[pass];
  }
}

Result QenN_GroupNormVkEnv::init(const Op<Layer>& op) {
  const QenN_GroupNormLayer& layer = op.layer;
  if (op.inputs.size() != 1 || op.outputs.empty()) return Result::kBadArgument;
  QENN_TRY(detail::checkVulkanTypes(op, false));
  const Dims& in = op.input().dims;
  // A texel of four channels must lie in one group; the shape rule has refused G = 0.
  if (layer.groups == 0 || in.c % static_cast<int64_t>(layer.groups) != 0 ||
      in.c / static_cast<int64_t>(layer.groups) % 4 != 0) {
    // 32 channels in 8 groups have four each and pass; in 16 groups they have two each and end
    // here.
    return QENN_FAIL(Result::kUnavailable, kChannelError);
  }
  // Relies on the enumerators running from kNone to kPrelu, as the value goes to the shader as a
  // number.
  if (layer.activation < Activation::kNone || layer.activation > Activation::kPrelu) {
    return Result::kUnsupported;
  }
  const bool affine = layer.affine == kAffineParams;
  // Prelu on an affine layer needs three params: with two, the second would be read both as the
  // bias and as the slopes.
  const bool prelu = layer.activation == Activation::kPrelu;
  // One param serves as weight and bias; prelu's slopes are the last param, after both.
  if (op.params.size() < (affine ? (prelu ? 3 : 1) : (prelu ? 1 : 0))) return Result::kBadArgument;
  const int32_t channels = op.output().dims.c;
  if (affine) {
    QENN_TRY(vulkanUploadChannels(op, 0, channels));
    if (op.params.size() > 1) QENN_TRY(vulkanUploadChannels(op, 1, channels));
  }
  if (prelu) QENN_TRY(vulkanUploadChannels(op, static_cast<int>(op.params.size()) - 1, channels));

  const QenN_DataType type = op.output().dataType;
  const Dims statistics = statisticDims(in, layer.groups);
  // Only the pointers are kept; prepare repeats these lookups and compares the results with them.
  means = QenN_VkMemCtx_GetTensorFor(op.net, blocks.means, statistics, type);
  squares = QenN_VkMemCtx_GetTensorFor(op.net, blocks.squares, in, type);
  variances = QenN_VkMemCtx_GetTensorFor(op.net, blocks.variances, statistics, type);
  if (means.get() == nullptr || squares.get() == nullptr || variances.get() == nullptr) {
    return Result::kBadArgument;
  }
  // This must come before the pipelines, which are created with the local sizes chosen here.
  chooseSizes(op.output().dims, layer.groups);
  QENN_TRY(vulkanCreateHeldPipeline(pipelines[kReduceMean], op.net, kShaders[kReduceMean], type, {},
                                    kReduceBindings, locals[kReduceMean]));
  QENN_TRY(vulkanCreateHeldPipeline(pipelines[kSubMeanSquare], op.net, kShaders[kSubMeanSquare],
                                    type, {}, kSquareBindings, locals[kSubMeanSquare]));
  QENN_TRY(vulkanCreateHeldPipeline(pipelines[kReduceSquare], op.net, kShaders[kReduceSquare], type,
                                    {}, kReduceBindings, locals[kReduceSquare]));
  // A stored local size may be any that the device takes, but one work-group reduces one slice.
  QENN_TRY(vulkanCheckSliceGroups(pipelines[kReduceMean].get()));
  QENN_TRY(vulkanCheckSliceGroups(pipelines[kReduceSquare].get()));
  // Only the last pass takes options. The affine flag goes in with its stored value, which is
  // kAffineParams (4) and not 1 when params are present.
  const std::array<uint32_t, 2> options = {static_cast<uint32_t>(layer.activation), layer.affine};
  return vulkanCreateHeldPipeline(pipelines[kNormalise], op.net, kShaders[kNormalise], type,
                                  options, kNormaliseBindings, locals[kNormalise]);
}

void QenN_GroupNormVkEnv::uninit(const Op<Layer>& /*op*/) {
  for (Unaligned<VulkanPipeline*>& pipeline : pipelines) vulkanDestroyHeldPipeline(pipeline);
  means = nullptr;  // the memory context's own
  squares = nullptr;
  variances = nullptr;
}

Result QenN_GroupNormVkEnv::prepare(const Op<Layer>& op) {
  const QenN_GroupNormLayer& layer = op.layer;
  const Dims& in = op.input().dims;
  const Dims& out = op.output().dims;
  // Statistics of whole volumes are not computed here.
  if (!sameDims(in, out) || in.d != 1) return Result::kBadArgument;
  const bool affine = layer.affine == kAffineParams;
  const bool prelu = layer.activation == Activation::kPrelu;
  QENN_TRY(vulkanCheckNormParamsSent(op, affine, prelu, out.c));
  // The planned blocks must still hold the reshaped input and its groups.
  const QenN_DataType type = op.output().dataType;
  const Dims statistics = statisticDims(in, layer.groups);
  if (QenN_VkMemCtx_GetTensorFor(op.net, blocks.means, statistics, type) != means.get() ||
      QenN_VkMemCtx_GetTensorFor(op.net, blocks.squares, in, type) != squares.get() ||
      QenN_VkMemCtx_GetTensorFor(op.net, blocks.variances, statistics, type) != variances.get()) {
    return Result::kBadArgument;
  }
  // A new shape changes the extents only; the local sizes stay, since the pipelines were built
  // with them.
  const std::array<VulkanSize, kPasses> chosen = extentsFor(out, layer.groups);
  for (int pass = 0; pass < kPasses; ++pass) {
    if (stored[pass] == 0) extents[pass] = chosen[pass];
  }
  VulkanTensor* input = vulkanTensorOf(op.input());
  // Records one pass: its tensors in the order of its bindings, the shared words, then its extent.
  const auto record = [&](Pass pass, std::initializer_list<VulkanTensor*> tensors) {
    VkArguments arguments(pipelines[pass].get());
    arguments.tensors(tensors);
    return pushWords(arguments, layer, in, out)
        .over(vulkanKeptExtent(stored[pass] != 0, extents[pass], chosen[pass]));
  };
  QENN_TRY(record(kReduceMean, {input, means.get()}));
  QENN_TRY(record(kSubMeanSquare, {input, means.get(), squares.get()}));
  QENN_TRY(record(kReduceSquare, {squares.get(), variances.get()}));
  // Without affine params weight and bias are both null, and so is the slopes entry unless prelu
  // is set. A single param fills both places.
  VulkanTensor* weight = affine ? vulkanTensorOf(op.params[0]) : nullptr;
  VulkanTensor* bias = affine ? vulkanTensorOf(op.params[op.params.size() > 1 ? 1 : 0]) : nullptr;
  return record(kNormalise,
                {input, means.get(), variances.get(), weight, bias, vulkanTensorOf(op.output()),
                 prelu ? vulkanTensorOf(op.params.back()) : bias});
}

}  // namespace zephyl::nn
