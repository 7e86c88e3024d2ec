/*
 * Builds the compute pipelines that Vulkan operators hold, carries their constant params into
 * device memory, and gathers and records their dispatches. Pipelines are made through
 * vulkanCreateHeldPipeline, with VkStep first settling on a local size and afterwards storing the
 * one taken. Uploads converge on makeParam, either straight from the param block or through
 * makeRun, which repacks the bytes into padded rows; the device tensor then sits in the param's
 * own data field, where later dispatches find it. VkArguments refuses to record without a
 * pipeline, so a step has to be created before its dispatch is gathered.
 */
#include "nn/gpu/vulkan/vk_env.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "nn/core/layer.h"
#include "nn/core/net.h"

namespace zephyl::nn {

Result VkStep::create(const QenN_Net& net, std::string_view shader, QenN_DataType type,
                      std::span<const VulkanBinding> bindings, VulkanSize request) {
  return create(net, shader, type, {}, bindings, request);
}

// A complete stored size wins over the request and goes on as it is; only the request is fitted to
// the device's limits here.
Result VkStep::create(const QenN_Net& net, std::string_view shader, QenN_DataType type,
                      std::span<const uint32_t> options, std::span<const VulkanBinding> bindings,
                      VulkanSize request) {
  return make(net, shader, type, options, bindings,
              hasLocal() ? storedLocal() : VulkanLimitLocalSize(request, vulkanLimits()));
}

Result VkStep::createOver(const QenN_Net& net, std::string_view shader, QenN_DataType type,
                          std::span<const VulkanBinding> bindings, VulkanSize global) {
  if (hasLocal()) return make(net, shader, type, {}, bindings, storedLocal());
  // An empty axis counts as one invocation, so the choice of a local size never works from a zero
  // extent.
  global = {std::max(1U, global.x), std::max(1U, global.y), std::max(1U, global.z)};
  return make(net, shader, type, {}, bindings, VulkanChooseLocalSize(global, vulkanLimits()));
}

// The stored words change only after the pipeline exists, so a failed create leaves the earlier
// local size in place.
Result VkStep::make(const QenN_Net& net, std::string_view shader, QenN_DataType type,
                    std::span<const uint32_t> options, std::span<const VulkanBinding> bindings,
                    VulkanSize computed) {
  QENN_TRY(vulkanCreateHeldPipeline(pipeline, net, shader, type, options, bindings, computed));
  // What the pipeline took, within this device's limits, is what a later create keeps.
  const VulkanSize took = pipeline.get()->local;
  local = {static_cast<uint16_t>(took.x), static_cast<uint16_t>(took.y),
           static_cast<uint16_t>(took.z)};
  return Result::kOk;
}

// Only the pipeline goes. The local words stay, and a later create therefore asks for the same
// size again.
void VkStep::destroy() {
  VulkanDestroyPipeline(pipeline);
  pipeline = nullptr;
}

Result vulkanCreateHeldPipeline(Unaligned<VulkanPipeline*>& held, const QenN_Net& net,
                                std::string_view shader, QenN_DataType type,
                                std::span<const uint32_t> options,
                                std::span<const VulkanBinding> bindings, VulkanSize local) {
  // Releasing the old pipeline first lets init run repeatedly without leaking one. It also means
  // that a failure below leaves the holder null, not pointing at a destroyed pipeline.
  vulkanDestroyHeldPipeline(held);
  VulkanPipeline* made = nullptr;
  QENN_TRY(VulkanCreatePipeline(&made, vulkanShaderName(shader, type, VulkanIsImageMode() != 0),
                                bindings, local, VulkanGetContextIndex(&net), options));
  held = made;
  return Result::kOk;
}

void vulkanDestroyHeldPipeline(Unaligned<VulkanPipeline*>& held) {
  VulkanDestroyPipeline(held);
  held = nullptr;
}

namespace {

// Makes the param's device tensor of `type` from `host`, which holds what the layout reads: as
// the layout makes it for the runtime's mode, or as a device-local buffer in either mode.
Result makeParam(const LayerView& op, QenN_Tensor& param, const void* host,
                 const VulkanParamShape& shape, Layout layout, QenN_DataType type,
                 bool byMode = true) {
  // The param's data field is the only handle on the earlier device tensor here, so it must be
  // released before the field is overwritten. If creation fails, the field is left null.
  VulkanDestroyTensor(vulkanTensorOf(param));
  const uint32_t context = VulkanGetContextIndex(&op.net);
  param.data = byMode ? VulkanCreateTensorByLayout(host, shape, layout, type, context)
                      : VulkanCreateParamBufferByLayout(host, shape, layout, type, context);
  if (param.data.get() == nullptr) return Result::kNoMemory;
  VulkanTensorSetAccess(vulkanTensorOf(param), static_cast<uint32_t>(VulkanAccess::kConstant));
  return Result::kOk;
}

// The first `bytes` of the param as rows of the weights layout over four channels and four
// outputs, 16 elements of `type` each, kVulkanParamRows rows a slice; the last row padded with
// zeros.
Result makeRun(const LayerView& op, QenN_Tensor& param, uint64_t bytes, QenN_DataType type,
               bool byMode) {
  const uint64_t size = elementSize(type);
  // This check precedes the copy below, which reads exactly that many bytes from the param block.
  if (size == 0 || !vulkanParamFits(op.net, param, bytes)) return Result::kBadArgument;
  const uint64_t rowBytes = 16 * size;
  // Rounds up to whole rows, with at least one. For 1000 bytes of float a row is 64 bytes, which
  // gives 16 rows, or 1024 bytes, the last 24 of them zeros.
  const auto rows = std::max<int64_t>(1, static_cast<int64_t>((bytes + rowBytes - 1) / rowBytes));
  const int64_t down = std::min<int64_t>(rows, kVulkanParamRows);
  // Rows past the first 4096 spill into further slices. 5000 rows give 4096 down and 2 slices, so
  // 8192 rows are allocated and the last 3192 hold only zeros.
  const int64_t slices = (rows + down - 1) / down;
  if (slices > kVulkanParamRows) return Result::kUnsupported;
  // Slices become the width and each row takes four outputs of four channels, 16 elements. In the
  // case of 2 slices of 4096 rows, the width is 2 and the batch 16384.
  const VulkanParamShape shape = {
      .width = static_cast<int>(slices), .channels = 4, .batch = static_cast<int>(4 * down)};
  // The vector starts zeroed and only the param's bytes are copied over it, which is what pads the
  // tail.
  std::vector<std::byte> host(static_cast<size_t>(slices * down) * rowBytes);
  std::copy_n(op.net.at<const std::byte>(param.paramOffset()), bytes, host.begin());
  return makeParam(op, param, host.data(), shape, Layout::kWeights, type, byMode);
}

}  // namespace

Result vulkanUploadParam(const LayerView& op, int index, int64_t texels) {
  QenN_Tensor* param = op.params.find(index);
  if (param == nullptr || texels < 0) return Result::kBadArgument;
  const QenN_DataType type = op.output().dataType;
  // The element type is the output's, not the param's own, so the packed texels have to be stored
  // in the type that the operator computes in.
  return makeRun(op, *param, static_cast<uint64_t>(texels) * vulkanTexelBytes(type), type, false);
}

Result vulkanUploadParamByLayout(const LayerView& op, int index, const VulkanParamShape& shape,
                                 Layout layout) {
  QenN_Tensor* param = op.params.find(index);
  if (param == nullptr) return Result::kBadArgument;
  const uint64_t bytes = VulkanParamHostBytes(shape, layout, param->dataType);
  if (bytes == 0 || !vulkanParamFits(op.net, *param, bytes)) return Result::kBadArgument;
  return makeParam(op, *param, op.net.at<const std::byte>(param->paramOffset()), shape, layout,
                   param->dataType);
}

Result vulkanUploadChannels(const LayerView& op, int index, int channels) {
  // A vector image is one row of texels; a longer one goes as a run of rows, the same texels in
  // the same order.
  const int64_t texels = (int64_t{channels} + 3) / 4;
  const QenN_Tensor* param = op.params.find(index);
  // With 16384 channels the 4096 texels still fit one row; 16385 need 4097 and go as a run. A null
  // param falls through to the layout upload, which refuses it.
  if (VulkanIsImageMode() != 0 && texels > kVulkanParamRows && param != nullptr) {
    return vulkanUploadRun(op, index,
                           static_cast<uint64_t>(channels) * elementSize(param->dataType));
  }
  return vulkanUploadParamByLayout(op, index, {.batch = channels}, Layout::kVector);
}

Result vulkanCheckUploadedChannels(const QenN_Tensor* param, int64_t channels) {
  const VulkanTensor* vector = vulkanTensorOf(param);
  if (vector == nullptr || channels < 0) return Result::kBadArgument;
  // One value for each four-value entry of a buffer, four for each texel of an image (whose last
  // texel may end in zeros).
  int64_t room = 0;
  if (vector->kind() == VulkanTensor::Kind::kImage) {
    room = int64_t{4} * vector->extent().texels();
  } else if (const uint64_t entry = 4 * elementSize(vector->dataType()); entry != 0) {
    room = static_cast<int64_t>(vector->byteSize() / entry);
  }
  // Both bounds matter. An image of 3 texels has room for 12 values, but if the param holds 10, an
  // eleventh channel would read padding as data. An element size of zero leaves no room, so any
  // positive count is refused.
  if (channels > room || channels > param->dims.elements()) {
    return QENN_FAIL(Result::kBadArgument, "[ERROR] A param was sent for fewer channels.");
  }
  return Result::kOk;
}

Result vulkanUploadTexels(const LayerView& op, int index, int64_t texels) {
  QenN_Tensor* param = op.params.find(index);
  if (param == nullptr || texels < 1) return Result::kBadArgument;
  if (param->dataType != QenN_DataType::kFloat32 && param->dataType != QenN_DataType::kFloat16) {
    return Result::kUnsupported;
  }
  return vulkanUploadRun(op, index,
                         static_cast<uint64_t>(texels) * vulkanTexelBytes(param->dataType));
}

Result vulkanUploadRun(const LayerView& op, int index, uint64_t bytes) {
  QenN_Tensor* param = op.params.find(index);
  if (param == nullptr || bytes == 0) return Result::kBadArgument;
  return makeRun(op, *param, bytes, param->dataType, true);
}

Result vulkanUploadTable(const LayerView& op, int index, int64_t elements) {
  QenN_Tensor* param = op.params.find(index);
  if (param == nullptr || elements < 1) return Result::kBadArgument;
  // The count becomes the shape's batch, an int, so a larger one could not be represented.
  if (elements > INT32_MAX) return Result::kUnsupported;
  const VulkanParamShape shape = {.batch = static_cast<int>(elements)};
  const uint64_t bytes = VulkanParamHostBytes(shape, Layout::kVector, param->dataType);
  if (bytes == 0 || !vulkanParamFits(op.net, *param, bytes)) return Result::kBadArgument;
  return makeParam(op, *param, op.net.at<const std::byte>(param->paramOffset()), shape,
                   Layout::kVector, param->dataType, false);
}

bool vulkanParamFits(const QenN_Net& net, const QenN_Tensor& param, uint64_t bytes) {
  return net.holdsParam(param.paramOffset(), bytes);
}

VulkanSize vulkanExtentOf(const Dims& dims) {
  // Channels are packed in fours, separately for each batch and depth: N = 2, D = 1 and C = 10
  // give 2 * 1 * 3 = 6 slices. The product is formed in 64 bits and narrowed only on return.
  const auto slices = int64_t{dims.n} * dims.d * ((int64_t{dims.c} + 3) / 4);
  return {static_cast<uint32_t>(dims.w), static_cast<uint32_t>(dims.h),
          static_cast<uint32_t>(slices)};
}

VulkanSize vulkanKeptExtent(bool kept, VulkanSize stored, VulkanSize needed) {
  if (!kept) return needed;
  // Takes the larger value on each axis separately: stored 64, 32, 1 and needed 60, 40, 2 give 64,
  // 40, 2.
  return {std::max(stored.x, needed.x), std::max(stored.y, needed.y), std::max(stored.z, needed.z)};
}

Result vulkanCheckSliceGroups(const VulkanPipeline* pipeline) {
  return pipeline != nullptr && pipeline->local.z == 1 ? Result::kOk : Result::kBadArgument;
}

// On failure the word keeps its previous value.
Result vulkanPushWord(int64_t value, int32_t& word) {
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    return Result::kBadArgument;
  }
  word = static_cast<int32_t>(value);
  return Result::kOk;
}

// Repeated calls append, in order. A tensor past the binding capacity is dropped and sets a flag
// that is never cleared, so a chained call cannot go on to record a truncated list.
VkArguments& VkArguments::tensors(std::initializer_list<VulkanTensor*> tensors) {
  for (VulkanTensor* tensor : tensors) {
    if (tensorCount_ == tensors_.size()) {
      refused_ = true;
      break;
    }
    tensors_[tensorCount_++] = tensor;
  }
  return *this;
}

void VkArguments::push(uint32_t word) {
  if (wordCount_ == words_.size()) {
    refused_ = true;
    return;
  }
  words_[wordCount_++] = word;
}

// An overflow anywhere earlier in the chain surfaces here, before anything is recorded.
Result VkArguments::over(VulkanSize global) {
  if (refused_ || pipeline_ == nullptr) return Result::kBadArgument;
  return VulkanRecordDispatch(*pipeline_, std::span(tensors_.data(), tensorCount_),
                              std::span(words_.data(), wordCount_), global);
}

namespace detail {

// The output's type sets the standard: it must be uint8 for codes, or float or half otherwise, and
// every input must match it exactly. A half input beside a float output is therefore unsupported.
Result checkVulkanTypes(const LayerView& op, bool codes) {
  const QenN_DataType type = op.output().dataType;
  const bool suits = codes ? type == QenN_DataType::kUint8
                           : type == QenN_DataType::kFloat32 || type == QenN_DataType::kFloat16;
  if (!suits) return Result::kUnsupported;
  for (const QenN_Tensor& tensor : op.inputs) {
    if (tensor.dataType != type) return Result::kUnsupported;
  }
  return Result::kOk;
}

}  // namespace detail

}  // namespace zephyl::nn
