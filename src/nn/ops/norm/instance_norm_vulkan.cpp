/*
 * Normalises each channel with two compute passes, a reduction that writes means and scales and a
 * main pass that reads them, either plain or with a multiply-add. init() uploads the params, finds
 * the planned tensors and creates both pipelines; prepare() checks the current dims against what
 * init() set up and records the reduction before the main pass. The reduction's code is shared and
 * works on each env's own members through a struct of references. A nonzero stored flag keeps the
 * sizes already in the env instead of computing them.
 */
#include "nn/ops/norm/instance_norm_vulkan.h"

#include <algorithm>

#include "nn/core/net.h"
#include "nn/gpu/vulkan/memory_context.h"

namespace zephyl::nn {
namespace {

// Channels are packed four to a slice, rounded up: 5 channels and 8 channels both take 2 slices.
constexpr int32_t fours(int32_t channels) { return (channels + 3) / 4; }

// Rows of the reduction's work-group are at most this wide; the rest of the device's invocations
// go down the plane.
constexpr uint32_t kReduceWidth = 16;

bool sameDims(const Dims& a, const Dims& b) {
  return a.n == b.n && a.c == b.c && a.h == b.h && a.w == b.w && a.d == b.d;
}

Result checkActivation(Activation activation) {
  // The test relies on kNone and kPrelu being the ends of the enum's range. The value becomes a
  // specialisation option, so one outside the range is refused before a pipeline is created.
  return activation >= Activation::kNone && activation <= Activation::kPrelu ? Result::kOk
                                                                             : Result::kUnsupported;
}

// A negative value turns into a very large one; the clamps in init() then bring it down to their
// upper limit.
uint32_t asWord(int32_t value) { return static_cast<uint32_t>(value); }

// The statistics pass: one work-group for each slice of every batch item.
VulkanSize slicesOf(const Dims& out) { return {1, 1, asWord(out.n * fours(out.c))}; }

}  // namespace

Result VkPlaneStatistics::init(const LayerView& op, const Fields& fields) {
  const Dims& in = op.input().dims;
  const QenN_DataType type = op.output().dataType;
  const Dims stats = dimsFor(op.output().dims);
  // `fields` is const but its members are references, so these assignments land in the env that
  // built it.
  fields.means = QenN_VkMemCtx_GetTensorFor(op.net, fields.meansBlock, stats, type);
  fields.scales = QenN_VkMemCtx_GetTensorFor(op.net, fields.scalesBlock, stats, type);
  if (fields.means.get() == nullptr || fields.scales.get() == nullptr) return Result::kBadArgument;
  if (fields.stored == 0) {
    // One work-group for each slice, as wide as the rows allow and as tall as the device allows.
    const uint32_t x = std::clamp(asWord(in.w), 1U, kReduceWidth);
    // The height gets the invocations left after the width. With a limit of 128, a plane 100 high
    // and 40 wide gives x = 16 and y = 8; one only 5 wide gives x = 5 and y = 25.
    const uint32_t y = std::clamp(asWord(in.h), 1U, VulkanGetMaxInvocations() / x);
    fields.local = {x, y, 1};
    fields.extent = slicesOf(op.output().dims);
  }
  // The local size is fixed when the pipeline is created, so it has to be settled above.
  QENN_TRY(vulkanCreateHeldPipeline(fields.pipeline, op.net, kShader, type, {}, kBindings,
                                    fields.local));
  // A stored local size may be any that the device takes, but one work-group reduces one slice.
  return vulkanCheckSliceGroups(fields.pipeline.get());
}

VkArguments& VkPlaneStatistics::pushWords(VkArguments& arguments, const Dims& in, const Dims& out,
                                          float eps) {
  // Twelve words in all, read by position. The reciprocal of the plane size lets a shader scale a
  // sum by multiplying: an 8 by 8 plane gives 1/64 = 0.015625. The max() keeps an empty plane from
  // dividing by zero.
  return arguments.words<4>({in.w, in.h, fours(in.c), in.h * in.w})
      .words<5>({out.w, out.h, fours(out.c), out.h * out.w, out.n})
      .floats<2>({1.0F / static_cast<float>(std::max(in.h * in.w, 1)), eps})
      .words<1>({out.c});
}

Result VkPlaneStatistics::record(const LayerView& op, const Fields& fields, float eps) {
  const Dims& in = op.input().dims;
  const Dims& out = op.output().dims;
  // Statistics of whole volumes are not computed here.
  if (in.d != 1) return Result::kBadArgument;
  // The planned blocks must still hold every channel of every batch item.
  const QenN_DataType type = op.output().dataType;
  // The lookup is repeated with the current dims. A block that no longer fits, or that now yields
  // another tensor, differs from the pointer kept by init() and is refused.
  if (QenN_VkMemCtx_GetTensorFor(op.net, fields.meansBlock, dimsFor(out), type) !=
          fields.means.get() ||
      QenN_VkMemCtx_GetTensorFor(op.net, fields.scalesBlock, dimsFor(out), type) !=
          fields.scales.get()) {
    return Result::kBadArgument;
  }
  // Only the extent follows a reshape, since the pipeline already has its local size. With N = 2
  // and C = 10 there are 2 * 3 = 6 work-groups.
  if (fields.stored == 0) fields.extent = slicesOf(out);
  VkArguments arguments(fields.pipeline.get());
  arguments.tensors({vulkanTensorOf(op.input()), fields.means.get(), fields.scales.get()});
  return pushWords(arguments, in, out, eps)
      .over(vulkanKeptExtent(fields.stored != 0, fields.extent, slicesOf(out)));
}

void VkPlaneStatistics::sizeNormalisation(const Dims& out, uint32_t stored, VulkanSize& extent,
                                          VulkanSize& local) {
  // Call this before creating the normalisation's pipeline, which takes `local` as its fixed size.
  if (stored != 0) return;
  extent = vulkanExtentOf(out);
  // The depth asks for one invocation for every eight channels, rounded up, so 20 channels ask for
  // 3. The device's limits may then reduce the whole size.
  local = VulkanLimitLocalSize({32, 32, asWord((out.c + 7) / 8)}, vulkanLimits());
}

VkPlaneStatistics::Fields QenN_InstanceNormVkEnv::statistics() {
  // The initialiser is positional. The extent and the local size have the same type, so swapping
  // them would still compile. The first five are references into this env; the flag and the block
  // numbers are copies.
  return {reduce, means, scales, reduceExtent, reduceLocal, reduceStored, meansBlock, scalesBlock};
}

Result QenN_InstanceNormVkEnv::init(const Op<Layer>& op) {
  const QenN_InstanceNormLayer& layer = op.layer;
  if (op.inputs.size() != 1 || op.outputs.empty()) return Result::kBadArgument;
  QENN_TRY(detail::checkVulkanTypes(op, false));
  QENN_TRY(checkActivation(layer.activation));
  const bool affine = layer.affine == kAffineParams;
  const bool prelu = layer.activation == Activation::kPrelu;
  // A missing param would be read as zeros. One param serves as weight and bias, as on the other
  // back ends; prelu's slopes come after both.
  if (op.params.size() < (affine ? (prelu ? 3 : 1) : (prelu ? 1 : 0))) return Result::kBadArgument;
  const int32_t channels = op.output().dims.c;
  if (affine) {
    QENN_TRY(vulkanUploadChannels(op, 0, channels));
    // With a single param there is nothing more to send: prepare() binds the weight's tensor as
    // the bias too.
    if (op.params.size() > 1) QENN_TRY(vulkanUploadChannels(op, 1, channels));
  }
  // The slopes are the last param: index 0 when it is the only one, index 2 in a list of three.
  // The count check above keeps them apart from the weight and bias of an affine layer.
  if (prelu) QENN_TRY(vulkanUploadChannels(op, static_cast<int>(op.params.size()) - 1, channels));
  // A null result is not an error here, because this tensor is never bound.
  planes = QenN_VkMemCtx_GetTensorFor(op.net, planesBlock, op.input().dims, op.output().dataType);
  QENN_TRY(VkPlaneStatistics::init(op, statistics()));
  // This fills mainLocal, which the pipeline creation below needs.
  VkPlaneStatistics::sizeNormalisation(op.output().dims, mainStored, mainExtent, mainLocal);
  const std::array<uint32_t, 2> options = {static_cast<uint32_t>(layer.activation), layer.affine};
  return vulkanCreateHeldPipeline(main, op.net, "instancenorm", op.output().dataType, options,
                                  kBindings, mainLocal);
}

void QenN_InstanceNormVkEnv::uninit(const Op<Layer>& /*op*/) {
  vulkanDestroyHeldPipeline(reduce);
  vulkanDestroyHeldPipeline(main);
  // These are dropped without being freed.
  means = nullptr;  // the memory context's own
  planes = nullptr;
  scales = nullptr;
}

Result vulkanCheckNormParamsSent(const LayerView& op, bool affine, bool prelu, int64_t channels) {
  if (affine) {
    // At most the first two are weight and bias; a third param is left to the slope check below.
    for (size_t i = 0; i < std::min<size_t>(op.params.size(), 2); ++i) {
      QENN_TRY(vulkanCheckUploadedChannels(&op.params[i], channels));
    }
  }
  if (!prelu) return Result::kOk;
  // No param holds no slopes.
  return vulkanCheckUploadedChannels(op.params.empty() ? nullptr : &op.params.back(), channels);
}

Result QenN_InstanceNormVkEnv::prepare(const Op<Layer>& op) {
  const QenN_InstanceNormLayer& layer = op.layer;
  const Dims& out = op.output().dims;
  // The main pass is sized by the output but reads the input at the same positions, so all five
  // axes have to agree.
  if (!sameDims(op.input().dims, out)) return Result::kBadArgument;
  const bool affine = layer.affine == kAffineParams;
  const bool prelu = layer.activation == Activation::kPrelu;
  QENN_TRY(vulkanCheckNormParamsSent(op, affine, prelu, out.c));
  // Recorded first because the main pass reads the means and scales that this one writes.
  QENN_TRY(VkPlaneStatistics::record(op, statistics(), layer.eps));
  VulkanTensor* bias = affine ? vulkanTensorOf(op.params[op.params.size() > 1 ? 1 : 0]) : nullptr;
  if (mainStored == 0) mainExtent = vulkanExtentOf(out);
  const VulkanSize extent = vulkanKeptExtent(mainStored != 0, mainExtent, vulkanExtentOf(out));
  VkArguments arguments(main.get());
  // The order has to follow kBindings: source, means, scales, weight, bias, output, slopes.
  // Without the affine flag the weight and bias are null, and without prelu the last slot repeats
  // whatever the bias is.
  arguments.tensors({vulkanTensorOf(op.input()), means.get(), scales.get(),
                     affine ? vulkanTensorOf(op.params[0]) : nullptr, bias,
                     vulkanTensorOf(op.output()), prelu ? vulkanTensorOf(op.params.back()) : bias});
  // Both passes get the same words, built from the same dims and eps.
  return VkPlaneStatistics::pushWords(arguments, op.input().dims, out, layer.eps).over(extent);
}

VkPlaneStatistics::Fields QenN_InstanceNormMadVkEnv::statistics() {
  // The same positional order as for the plain form: extent before local size.
  return {reduce, means, scales, reduceExtent, reduceLocal, reduceStored, meansBlock, scalesBlock};
}

Result QenN_InstanceNormMadVkEnv::init(const Op<Layer>& op) {
  const QenN_InstanceNormMadLayer& layer = op.layer;
  // All three inputs are required here; none is replaced by another.
  if (op.inputs.size() != 3 || op.outputs.empty()) return Result::kBadArgument;
  QENN_TRY(detail::checkVulkanTypes(op, false));
  // Other modes have no arithmetic; they would leave the output unwritten.
  if (layer.mode != 0) return Result::kUnsupported;
  QENN_TRY(checkActivation(layer.activation));
  const bool prelu = layer.activation == Activation::kPrelu;
  // A list of one param serves as weight and bias; the slopes of prelu are always the third.
  if (op.params.empty() || (prelu && op.params.size() < 3)) return Result::kBadArgument;
  const int32_t channels = op.output().dims.c;
  // Without prelu a third param is ignored, and prepare() checks the same number of params.
  for (size_t i = 0; i < std::min<size_t>(op.params.size(), prelu ? 3 : 2); ++i) {
    QENN_TRY(vulkanUploadChannels(op, static_cast<int>(i), channels));
  }
  QENN_TRY(VkPlaneStatistics::init(op, statistics()));
  // As in the plain form, madLocal has to be set before the pipeline is created.
  VkPlaneStatistics::sizeNormalisation(op.output().dims, madStored, madExtent, madLocal);
  const std::array<uint32_t, 2> options = {static_cast<uint32_t>(layer.activation), layer.unused40};
  return vulkanCreateHeldPipeline(mad, op.net, "mad_in", op.output().dataType, options, kBindings,
                                  madLocal);
}

void QenN_InstanceNormMadVkEnv::uninit(const Op<Layer>& /*op*/) {
  vulkanDestroyHeldPipeline(reduce);
  vulkanDestroyHeldPipeline(mad);
  means = nullptr;  // the memory context's own
  scales = nullptr;
}

Result QenN_InstanceNormMadVkEnv::prepare(const Op<Layer>& op) {
  const QenN_InstanceNormMadLayer& layer = op.layer;
  const Dims& out = op.output().dims;
  for (size_t i = 0; i < 3; ++i) {
    // x, a and b are read at the output's positions, so a mismatch in any axis of any of them is
    // refused rather than broadcast.
    if (!sameDims(op.input(i).dims, out)) return Result::kBadArgument;
  }
  const bool prelu = layer.activation == Activation::kPrelu;
  // Init sent the params for its channels; a reshape may have brought more.
  for (size_t i = 0; i < std::min<size_t>(op.params.size(), prelu ? 3 : 2); ++i) {
    QENN_TRY(vulkanCheckUploadedChannels(&op.params[i], out.c));
  }
  QENN_TRY(VkPlaneStatistics::record(op, statistics(), layer.eps));
  // init() refused an empty list, so param 0 exists; it doubles as the bias when it is alone.
  VulkanTensor* bias = vulkanTensorOf(op.params[op.params.size() > 1 ? 1 : 0]);
  // A reshape changes the extent, while the local size stays as the pipeline was built.
  if (madStored == 0) madExtent = vulkanExtentOf(out);
  const VulkanSize extent = vulkanKeptExtent(madStored != 0, madExtent, vulkanExtentOf(out));
  VkArguments arguments(mad.get());
  // Nine tensors in the order of kBindings, with means and scales after the three inputs. The
  // slopes are param 2 by index here, not the last param, so longer lists do not shift them.
  arguments.tensors({vulkanTensorOf(op.input()), vulkanTensorOf(op.input(1)),
                     vulkanTensorOf(op.input(2)), means.get(), scales.get(),
                     vulkanTensorOf(op.params[0]), bias, vulkanTensorOf(op.output()),
                     prelu ? vulkanTensorOf(op.params[2]) : bias});
  return VkPlaneStatistics::pushWords(arguments, op.input().dims, out, layer.eps).over(extent);
}

}  // namespace zephyl::nn
