#include "nn/ops/io/io_vulkan.h"

#include <algorithm>
#include <cstring>
#include <string_view>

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

uint64_t valuesOf(const CallerBuffer& caller) {
  return static_cast<uint64_t>(pitchesOf(caller).batch * caller.dims.n);
}

// The staging buffer holds one word for each value of the caller's buffer: a float, or an 8-bit
// code widened so that no two invocations write parts of one word.
uint64_t bytesOf(const CallerBuffer& caller) { return valuesOf(caller) * sizeof(float); }

bool holdsCodes(const QenN_Tensor& tensor) { return tensor.dataType == QenN_DataType::kUint8; }

// The caller's buffer of an 8-bit tensor holds its codes; that of another one floats.
QenN_DataType callerTypeFor(const QenN_Tensor& tensor) {
  return holdsCodes(tensor) ? QenN_DataType::kUint8 : QenN_DataType::kFloat32;
}

std::string_view shaderOf(const QenN_Tensor& tensor, Direction direction) {
  if (direction == Direction::kIn) return holdsCodes(tensor) ? "upload_quant" : "upload";
  return holdsCodes(tensor) ? "download_quant" : "download";
}

// Layouts that an Input or Output may name at all; of those, the planar ones are moved here.
Result checkLayout(const CallerBuffer& caller, QenN_DataType type) {
  switch (caller.layout) {
    case Layout::kNchw:
    case Layout::kNcdhw:
    case Layout::kNhwc:
    case Layout::kNdhwc:
      return caller.dataType == type ? Result::kOk : Result::kUnsupported;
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

Result VkIoEnv::makeStaging(const CallerBuffer& planned, QenN_DataType type) {
  QENN_TRY(checkLayout(planned, type));
  VulkanDestroyTensor(staging);
  staging = nullptr;
  stagingBytes = static_cast<uint32_t>(bytesOf(planned));
  if (bytesOf(planned) > UINT32_MAX) return Result::kNoMemory;
  staging = VulkanCreateBuffer(stagingBytes, true);
  if (staging.get() == nullptr || staging.get()->map() == nullptr) return Result::kNoMemory;
  return Result::kOk;
}

Result VkIoEnv::record(const CallerBuffer& caller, const QenN_Tensor& tensor, Direction direction) {
  QENN_TRY(checkLayout(caller, callerTypeFor(tensor)));
  if (bytesOf(caller) > stagingBytes) QENN_TRY(makeStaging(caller, callerTypeFor(tensor)));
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

template <ClassId Id>
Result InputVkEnvOf<Id>::init(const Op<Layer>& op) {
  QENN_TRY(makeStaging(op.layer.caller, callerTypeFor(op.output())));
  return step.create(op.net, shaderOf(op.output(), Direction::kIn), op.output().dataType,
                     kUploadBindings);
}

template <ClassId Id>
Result InputVkEnvOf<Id>::prepare(const Op<Layer>& op) {
  const CallerBuffer& caller = op.layer.caller;
  if (caller.dims != op.output().dims) return Result::kShapeMismatch;
  if (isFirst(op.net, op.net.layers.inputs, &op.layer)) {
    QENN_TRY(VulkanBeginCommands(VulkanGetContextIndex(&op.net)));
  }
  return record(caller, op.output(), Direction::kIn);
}

template <ClassId Id>
Result InputVkEnvOf<Id>::forward(const Op<Layer>& op) {
  const CallerBuffer& caller = op.layer.caller;
  if (caller.data.get() != nullptr) {
    void* words = staging.get()->map();
    if (holdsCodes(op.output())) {
      const auto* codes = static_cast<const uint8_t*>(caller.data.get());
      std::copy_n(codes, valuesOf(caller), static_cast<uint32_t*>(words));
    } else {
      std::memcpy(words, caller.data.get(), bytesOf(caller));
    }
  }
  if (!isLast(op.net, op.net.layers.inputs, &op.layer)) return Result::kOk;
  return VulkanSubmitAndWait(VulkanGetContextIndex(&op.net));
}

template <ClassId Id>
Result OutputVkEnvOf<Id>::init(const Op<Layer>& op) {
  CallerBuffer planned = op.layer.caller;
  planned.dims = op.input().dims;
  QENN_TRY(makeStaging(planned, callerTypeFor(op.input())));
  return step.create(op.net, shaderOf(op.input(), Direction::kOut), op.input().dataType,
                     kDownloadBindings);
}

template <ClassId Id>
Result OutputVkEnvOf<Id>::prepare(const Op<Layer>& op) {
  QENN_TRY(record(op.layer.caller, op.input(), Direction::kOut));
  if (!isLast(op.net, op.net.layers.outputs, &op.layer)) return Result::kOk;
  return VulkanEndCommands(VulkanGetContextIndex(&op.net));
}

template <ClassId Id>
Result OutputVkEnvOf<Id>::forward(const Op<Layer>& op) {
  const CallerBuffer& caller = op.layer.caller;
  if (caller.data.get() == nullptr) return Result::kOk;
  const void* words = staging.get()->map();
  if (holdsCodes(op.input())) {
    // The shader wrote whole codes, so the narrowing keeps them.
    std::copy_n(static_cast<const uint32_t*>(words), valuesOf(caller),
                static_cast<uint8_t*>(caller.data.get()));
  } else {
    std::memcpy(caller.data.get(), words, bytesOf(caller));
  }
  return Result::kOk;
}

template struct InputVkEnvOf<QenN_InputVkEnv::kClassId>;
template struct OutputVkEnvOf<QenN_OutputVkEnv::kClassId>;
template struct InputVkEnvOf<QenN_InputQuantVkEnv::kClassId>;
template struct OutputVkEnvOf<QenN_OutputQuantVkEnv::kClassId>;

}  // namespace zephyl::nn
