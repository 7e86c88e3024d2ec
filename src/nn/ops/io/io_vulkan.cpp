#include "nn/ops/io/io_vulkan.h"

#include <cstring>

#include "imgcore/numeric.h"
#include "nn/core/net.h"

namespace zephyl::nn {
namespace {

using Direction = VkIoEnv::Direction;

constexpr VulkanBinding kUploadBindings[] = {VulkanBinding::kBufferIn,
                                             VulkanBinding::kActivationOut};
constexpr VulkanBinding kDownloadBindings[] = {VulkanBinding::kActivationIn,
                                               VulkanBinding::kBufferOut};

// The pitches of a caller's buffer, in elements, as the CPU's Input and Output take them: planar
// orders pad rows, planes and depths; channel-last ones pad pixels, rows, planes and items.
struct CallerPitches {
  int64_t column = 1;
  int64_t row = 0;
  int64_t slice = 0;
  int64_t channel = 0;
  int64_t batch = 0;
};

bool isChannelLast(Layout layout) { return layout == Layout::kNhwc || layout == Layout::kNdhwc; }

CallerPitches pitchesOf(const CallerBuffer& caller) {
  const Dims& dims = caller.dims;
  const Alignment& align = caller.alignment;
  CallerPitches p;
  if (isChannelLast(caller.layout)) {
    p.channel = 1;
    p.column = alignUp<int64_t>(dims.c, align[0]);
    p.row = alignUp<int64_t>(p.column * dims.w, align[1]);
    p.slice = alignUp<int64_t>(p.row * dims.h, align[2]);
    p.batch = alignUp<int64_t>(p.slice * dims.d, align[3]);
    return p;
  }
  p.row = alignUp<int64_t>(dims.w, align[0]);
  p.slice = alignUp<int64_t>(p.row * dims.h, align[1]);
  p.channel = alignUp<int64_t>(p.slice * dims.d, align[2]);
  p.batch = p.channel * dims.c;
  return p;
}

uint64_t bytesOf(const CallerBuffer& caller) {
  return static_cast<uint64_t>(pitchesOf(caller).batch * caller.dims.n) * sizeof(float);
}

// Layouts that an Input or Output may name at all; of those, the planar ones are moved here.
Result checkLayout(const CallerBuffer& caller) {
  switch (caller.layout) {
    case Layout::kNchw:
    case Layout::kNcdhw:
    case Layout::kNhwc:
    case Layout::kNdhwc:
      return caller.dataType == QenN_DataType::kFloat32 ? Result::kOk : Result::kUnsupported;
    case Layout::kNv21:
    case Layout::kNv12:
    case Layout::kI420:
      return Result::kUnsupported;
    default:
      return Result::kUnavailable;
  }
}

bool isFirst(QenN_Net& net, const LayerVector& layers, const void* layer) {
  return layers.count != 0 && &net[net.items(layers).front()] == layer;
}

bool isLast(QenN_Net& net, const LayerVector& layers, const void* layer) {
  return layers.count != 0 && &net[net.items(layers).back()] == layer;
}

}  // namespace

Result VkIoEnv::makeStaging(const CallerBuffer& planned) {
  QENN_TRY(checkLayout(planned));
  VulkanDestroyTensor(staging);
  staging = nullptr;
  stagingBytes = static_cast<uint32_t>(bytesOf(planned));
  if (bytesOf(planned) > UINT32_MAX) return Result::kNoMemory;
  staging = VulkanCreateBuffer(stagingBytes, true);
  if (staging.get() == nullptr || staging.get()->map() == nullptr) return Result::kNoMemory;
  return Result::kOk;
}

Result VkIoEnv::record(const CallerBuffer& caller, const QenN_Tensor& tensor, Direction direction) {
  QENN_TRY(checkLayout(caller));
  if (bytesOf(caller) > stagingBytes) QENN_TRY(makeStaging(caller));
  const CallerPitches p = pitchesOf(caller);
  const Dims& dims = tensor.dims;
  VulkanTensor* device = vulkanTensorOf(tensor);
  VulkanTensor* host = staging.get();
  VkArguments arguments(step);
  if (direction == Direction::kIn) {
    arguments.tensors({host, device});
  } else {
    arguments.tensors({device, host});
  }
  return arguments.words<4>({dims.w, dims.h, dims.c, dims.d})
      .words<4>({static_cast<int32_t>(p.row), static_cast<int32_t>(p.slice),
                 static_cast<int32_t>(p.channel), static_cast<int32_t>(p.batch)})
      .words<4>({dims.n, static_cast<int32_t>(p.column), 0, 0})
      .over(tensor);
}

void VkIoEnv::releaseStaging() {
  step.destroy();
  VulkanDestroyTensor(staging);
  staging = nullptr;
  stagingBytes = 0;
}

Result QenN_InputVkEnv::init(const Op<Layer>& op) {
  QENN_TRY(makeStaging(op.layer.caller));
  return step.create(op.net, "upload", op.output().dataType, kUploadBindings);
}

Result QenN_InputVkEnv::prepare(const Op<Layer>& op) {
  const CallerBuffer& caller = op.layer.caller;
  if (caller.dims != op.output().dims) return Result::kShapeMismatch;
  if (isFirst(op.net, op.net.layers.inputs, &op.layer)) {
    QENN_TRY(VulkanBeginCommands(VulkanGetContextIndex(&op.net)));
  }
  return record(caller, op.output(), Direction::kIn);
}

Result QenN_InputVkEnv::forward(const Op<Layer>& op) {
  const CallerBuffer& caller = op.layer.caller;
  if (caller.data.get() != nullptr) {
    std::memcpy(staging.get()->map(), caller.data.get(), bytesOf(caller));
  }
  if (!isLast(op.net, op.net.layers.inputs, &op.layer)) return Result::kOk;
  return VulkanSubmitAndWait(VulkanGetContextIndex(&op.net));
}

Result QenN_OutputVkEnv::init(const Op<Layer>& op) {
  CallerBuffer planned = op.layer.caller;
  planned.dims = op.input().dims;
  QENN_TRY(makeStaging(planned));
  return step.create(op.net, "download", op.input().dataType, kDownloadBindings);
}

Result QenN_OutputVkEnv::prepare(const Op<Layer>& op) {
  QENN_TRY(record(op.layer.caller, op.input(), Direction::kOut));
  if (!isLast(op.net, op.net.layers.outputs, &op.layer)) return Result::kOk;
  return VulkanEndCommands(VulkanGetContextIndex(&op.net));
}

Result QenN_OutputVkEnv::forward(const Op<Layer>& op) {
  const CallerBuffer& caller = op.layer.caller;
  if (caller.data.get() == nullptr) return Result::kOk;
  std::memcpy(caller.data.get(), staging.get()->map(), bytesOf(caller));
  return Result::kOk;
}

}  // namespace zephyl::nn
