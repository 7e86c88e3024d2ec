#include "nn/engine/vpu_net.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <span>

#include "nn/engine/accessors.h"
#include "nn/kivo.h"
#include "platform/accelerator_libraries.h"
#include "platform/accelerator_memory.h"

// The VPU library's stream: opaque here, reached only through the positions of its table.
struct VpuStream;

namespace zephyl::nn {
namespace {

using accel::dsp_cache_flush;
using accel::dsp_cache_invalidate;
using accel::dsp_free;
using accel::dsp_get_fd;
using accel::dsp_get_size;
using accel::dsp_malloc_tagged;

// Where the stream and request objects keep their operations.
enum StreamSlot : int {
  kGetAlgorithm = 0,
  kAcquireRequest = 1,
  kReleaseRequest = 2,
  kRunRequest = 11,
  kWaitRequest = 12,
  kDestroyStream = 18,
};
enum RequestSlot : int { kAddBuffer = 3, kSetProperty = 4, kSetSettings = 5 };

constexpr uint32_t kImageRecord = 0;
constexpr uint32_t kParamRecord = 1;
constexpr uint32_t kWorkspaceRecord = 2;
constexpr uint32_t kFirstIoRecord = 3;
constexpr uint32_t kLoadBlockBytes = 96;
constexpr uint32_t kForwardBlockBytes = 512;
constexpr uint32_t kInfoBlockBytes = 80;
constexpr uint32_t kRequestLastWord = 492;
constexpr uint32_t kInfoLastWord = 60;
constexpr uint32_t kVersionBytes = 16;
constexpr uint32_t kNoAnswer = 101;  // the version query's preset

// Calls the operation at `position` of an object's table, the object first.
template <class Answer, class Object, class... Arguments>
Answer callSlot(Object* object, int position, Arguments... arguments) {
  void* const* table = *reinterpret_cast<void* const* const*>(object);
  return reinterpret_cast<Answer (*)(Object*, Arguments...)>(table[position])(object, arguments...);
}

// The buffer results are tested in their lowest bit only.
bool succeeded(uint8_t answer) { return (answer & 1U) != 0; }

QenN_VpuHandle& handleOf(QenN_Net& net) { return reinterpret_cast<QenN_VpuHandle&>(net); }

QenN_VpuBufferRecord recordOf(const void* address) {
  return {reinterpret_cast<uintptr_t>(address), address != nullptr ? dsp_get_fd(address) : 0};
}

QenN_VpuBufferEntry entryOf(const QenN_VpuBufferRecord& record, uint32_t length) {
  return {.descriptor = record.descriptor, .address = record.address, .length = length};
}

uint32_t sizeOf(const QenN_VpuBufferRecord& record) {
  return dsp_get_size(reinterpret_cast<const void*>(record.address));
}

// One buffer that a request passes, on its port.
struct Port {
  QenN_VpuBufferRecord record;
  uint32_t length = 0;
  uint32_t port = 0;
};

// Whether a request of `algorithm` was started and finished. Flushes what the VPU reads first and
// invalidates what it may have written last, whatever happened between.
bool request(const char* algorithm, std::span<const Port> ports, std::span<const std::byte> block,
             std::span<const void* const> reads, std::span<const void* const> writes) {
  for (const void* address : reads) dsp_cache_flush(address, dsp_get_size(address));
  bool done = false;
  auto* stream = static_cast<::VpuStream*>(
      accel::mtk().createInstance != nullptr ? accel::mtk().createInstance() : nullptr);
  if (stream != nullptr) {
    void* algorithmObject = callSlot<void*>(stream, kGetAlgorithm, algorithm);
    void* work = algorithmObject != nullptr
                     ? callSlot<void*>(stream, kAcquireRequest, algorithmObject, 0)
                     : nullptr;
    if (work != nullptr) {
      for (const Port& port : ports) {
        if (port.record.descriptor == 0 || port.length == 0) continue;  // left out silently
        QenN_VpuBufferDesc descriptor{};
        descriptor.descriptor = port.record.descriptor;
        descriptor.length[0] = descriptor.length[1] = descriptor.length14 = port.length;
        descriptor.port = port.port;
        callSlot<void>(work, kAddBuffer, static_cast<const void*>(&descriptor));
      }
      const QenN_VpuSettings settings;
      if (succeeded(callSlot<uint8_t>(work, kSetProperty, static_cast<const void*>(block.data()),
                                      static_cast<uint32_t>(block.size()))) &&
          succeeded(callSlot<uint8_t>(work, kSetSettings, static_cast<const void*>(&settings)))) {
        done = succeeded(callSlot<uint8_t>(stream, kRunRequest, work, 1)) &&
               succeeded(callSlot<uint8_t>(stream, kWaitRequest, work));
      }
      callSlot<void>(stream, kReleaseRequest, work);
    }
    callSlot<void>(stream, kDestroyStream);
  }
  for (const void* address : writes) dsp_cache_invalidate(address, dsp_get_size(address));
  return done;
}

template <class Record>
void place(std::span<std::byte> block, uint32_t offset, const Record& record) {
  std::memcpy(block.data() + offset, &record, sizeof record);
}

const void* addressOf(const QenN_VpuBufferRecord& record) {
  return reinterpret_cast<const void*>(record.address);
}

// The registry's buffer for a request record, freed on every way out.
struct SharedCopy {
  void* address;
  explicit SharedCopy(uint32_t length) : address(dsp_malloc_tagged(length)) {}
  SharedCopy(const SharedCopy&) = delete;
  SharedCopy& operator=(const SharedCopy&) = delete;
  ~SharedCopy() { dsp_free(address); }
};

// A query of the VPU, about an image or none; false when it did not answer.
bool getInfo(const QenN_VpuBufferRecord& image, QenN_VpuInfoRecord& record, bool withImage) {
  if (withImage) record.image = entryOf(image, sizeOf(image));
  const SharedCopy copy(sizeof record);
  if (copy.address == nullptr) return false;
  std::memcpy(copy.address, &record, sizeof record);
  std::array<std::byte, kInfoBlockBytes> block{};
  std::memcpy(block.data(), &record, sizeof record.image);
  place(block, kInfoLastWord, record.zero2);
  const std::array ports{Port{withImage ? image : QenN_VpuBufferRecord{}, sizeOf(image), 0},
                         Port{recordOf(copy.address), sizeof record, 1}};
  std::array<const void*, 2> synced{copy.address, withImage ? addressOf(image) : copy.address};
  const bool done = request(kVpuGetInfo, ports, block, synced, synced);
  std::memcpy(&record, copy.address, sizeof record);
  return done;
}

Result create(const CreateArguments& arguments) {
  if (arguments.workspace == nullptr) return Result::kBadArgument;
  QenN_Net& image = arguments.net;
  image.impl = &QenN_VpuNet();
  std::unique_ptr<QenN_VpuHandle> handle(new (std::nothrow) QenN_VpuHandle);
  if (handle == nullptr) return Result::kNoMemory;
  handle->head.impl = &QenN_VpuNet();
  handle->image = &image;
  handle->inputs = image.layers.inputs.count;
  handle->outputs = image.layers.outputs.count;
  handle->buffers.resize(kFirstIoRecord + handle->inputs + handle->outputs);
  handle->buffers[kImageRecord] = recordOf(&image);
  handle->buffers[kParamRecord] = recordOf(arguments.params);
  handle->buffers[kWorkspaceRecord] = recordOf(arguments.workspace);

  // The VPU keeps what it makes of the image; a load that fails leaves the caller nothing.
  const std::array lengths{arguments.arenaSize, arguments.paramSize, arguments.workspaceSize};
  std::array<std::byte, kLoadBlockBytes> block{};
  std::array<Port, 3> ports;
  std::array<const void*, 3> synced{};
  for (uint32_t k = 0; k < 3; ++k) {
    place(block, k * sizeof(QenN_VpuBufferEntry), entryOf(handle->buffers[k], lengths[k]));
    ports[k] = {handle->buffers[k], lengths[k], k};
    synced[k] = addressOf(handle->buffers[k]);
  }
  if (!request(kVpuLoad, ports, block, synced, {})) return kVpuRequestNotRun;  // nothing kept
  *arguments.handle = reinterpret_cast<QenN_Net*>(handle.release());
  return Result::kOk;
}

Result forward(QenN_Net& net, const QenN_OptionBlock* /*option*/) {
  QenN_VpuHandle& handle = handleOf(net);
  if (handle.inputs > kVpuSlots || handle.outputs > kVpuSlots) return kVpuRequestNotRun;
  QenN_VpuRunRequest run;
  const auto entry = [&](uint32_t k) {
    return entryOf(handle.buffers[k], sizeOf(handle.buffers[k]));
  };
  run.image = entry(kImageRecord);
  run.params = entry(kParamRecord);
  run.workspace = entry(kWorkspaceRecord);
  run.inputCount = handle.inputs;
  run.outputCount = handle.outputs;
  for (uint32_t i = 0; i < handle.inputs; ++i) run.inputs[i] = entry(kFirstIoRecord + i);
  for (uint32_t j = 0; j < handle.outputs; ++j) {
    run.outputs[j] = entry(kFirstIoRecord + handle.inputs + j);
  }

  const SharedCopy copy(sizeof run);
  if (copy.address == nullptr) return kVpuRequestNotRun;
  std::memcpy(copy.address, &run, sizeof run);
  std::vector<Port> ports{{handle.buffers[kImageRecord], run.image.length, 0},
                          {handle.buffers[kParamRecord], run.params.length, 1},
                          {handle.buffers[kWorkspaceRecord], run.workspace.length, 2},
                          {recordOf(copy.address), sizeof run, kVpuRequestPort}};
  std::vector<const void*> reads{addressOf(handle.buffers[kImageRecord]),
                                 addressOf(handle.buffers[kParamRecord]),
                                 addressOf(handle.buffers[kWorkspaceRecord]), copy.address};
  std::vector<const void*> writes{addressOf(handle.buffers[kImageRecord]), copy.address};
  for (uint32_t i = 0; i < handle.inputs; ++i) {
    const QenN_VpuBufferRecord& record = handle.buffers[kFirstIoRecord + i];
    ports.push_back({record, run.inputs[i].length, kVpuFirstInputPort + i});
    reads.push_back(addressOf(record));
  }
  for (uint32_t j = 0; j < handle.outputs; ++j) {
    const QenN_VpuBufferRecord& record = handle.buffers[kFirstIoRecord + handle.inputs + j];
    ports.push_back({record, run.outputs[j].length, kVpuFirstOutputPort + j});
    writes.push_back(addressOf(record));
  }
  std::array<std::byte, kForwardBlockBytes> block{};
  place(block, 0, run.image);
  place(block, offsetof(QenN_VpuRunRequest, extra), run.extra);
  place(block, kRequestLastWord, run.zero);

  static_cast<void>(request(kVpuForward, ports, block, reads, writes));
  std::memcpy(&run, copy.address, sizeof run);
  return static_cast<Result>(run.result);
}

Result destroy(QenN_Net& net) {
  delete &handleOf(net);  // the VPU keeps what the load made
  return Result::kOk;
}

// The accessors of the host image's layers, which the VPU reads from the shared image.
const QenN_NetImpl& imageSlots() {
  static const QenN_NetImpl slots = [] {
    QenN_NetImpl family;
    addAccessorSlots(family);
    return family;
  }();
  return slots;
}

void setData(QenN_Net& net, uint32_t index, void* data, uint32_t count, uint32_t first) {
  if (index < count) handleOf(net).buffers[first + index] = recordOf(data);
}

IoSlots inputSlots() {
  IoSlots slots = imageSlots().input;
  slots.setData = [](QenN_Net& net, uint32_t index, void* data) {
    setData(net, index, data, handleOf(net).inputs, kFirstIoRecord);
  };
  slots.getData = nullptr;
  return slots;
}

IoSlots outputSlots() {
  IoSlots slots = imageSlots().output;
  slots.setData = [](QenN_Net& net, uint32_t index, void* data) {
    setData(net, index, data, handleOf(net).outputs, kFirstIoRecord + handleOf(net).inputs);
  };
  slots.getData = nullptr;
  return slots;
}

QenN_NetImpl makeFamily() {
  QenN_NetImpl family;
  family.create = create;
  family.forward = forward;
  family.destroy = destroy;
  family.input = inputSlots();
  family.output = outputSlots();
  // Wrap the image's accessors so that they reach the image, not the handle.
  family.input.setShape = [](QenN_Net& net, uint32_t index, const int32_t* dims) {
    return imageSlots().input.setShape(*handleOf(net).image, index, dims);
  };
  family.input.setAlign = [](QenN_Net& net, uint32_t index, const int32_t* values) {
    imageSlots().input.setAlign(*handleOf(net).image, index, values);
  };
  family.input.setDataType = [](QenN_Net& net, uint32_t index, QenN_DataType type) {
    imageSlots().input.setDataType(*handleOf(net).image, index, type);
  };
  family.input.setLayout = [](QenN_Net& net, uint32_t index, Layout layout) {
    imageSlots().input.setLayout(*handleOf(net).image, index, layout);
  };
  family.input.getScale = [](QenN_Net& net, uint32_t index) {
    return imageSlots().input.getScale(*handleOf(net).image, index);
  };
  family.input.getZeroPoint = [](QenN_Net& net, uint32_t index) {
    return imageSlots().input.getZeroPoint(*handleOf(net).image, index);
  };
  family.output.setShape = [](QenN_Net& net, uint32_t index, const int32_t* dims) {
    return imageSlots().output.setShape(*handleOf(net).image, index, dims);
  };
  family.output.setAlign = [](QenN_Net& net, uint32_t index, const int32_t* values) {
    imageSlots().output.setAlign(*handleOf(net).image, index, values);
  };
  family.output.setDataType = [](QenN_Net& net, uint32_t index, QenN_DataType type) {
    imageSlots().output.setDataType(*handleOf(net).image, index, type);
  };
  family.output.setLayout = [](QenN_Net& net, uint32_t index, Layout layout) {
    imageSlots().output.setLayout(*handleOf(net).image, index, layout);
  };
  family.output.getScale = [](QenN_Net& net, uint32_t index) {
    return index < handleOf(net).outputs ? imageSlots().output.getScale(*handleOf(net).image, index)
                                         : 1.0F;
  };
  family.output.getZeroPoint = [](QenN_Net& net, uint32_t index) {
    return index < handleOf(net).outputs
               ? imageSlots().output.getZeroPoint(*handleOf(net).image, index)
               : 0U;
  };
  family.reserved = [](QenN_Net&, void*) { return Result::kUnsupported; };
  family.createSelfAlloc = [](const CreateArguments&) { return Result::kUnsupported; };
  family.getInputShape = [](QenN_Net& net, uint32_t index, int32_t* dims, uint32_t capacity) {
    return imageSlots().getInputShape(*handleOf(net).image, index, dims, capacity);
  };
  // The VPU's answer holds at most seven dims.
  family.getOutputShape = [](QenN_Net& net, uint32_t index, int32_t* dims, uint32_t capacity) {
    QenN_VpuHandle& handle = handleOf(net);
    if (capacity < 2 || index >= handle.outputs) return 0U;
    QenN_VpuInfoRecord record{};
    record.code = kVpuQueryShape;
    record.variant = 1;
    record.index = static_cast<uint8_t>(index);
    if (!getInfo(handle.buffers[kImageRecord], record, true)) return 0U;
    const uint32_t count = std::min({record.countOrResult, capacity, 7U});
    if (dims != nullptr) {
      std::copy_n(record.answer, count, dims);
      if (count < capacity) dims[count] = 0;
    }
    return count;
  };
  family.query = [](const QenN_Net& header, uint32_t key) -> uint64_t {
    switch (key) {
      case kQueryCapability1:
      case kQueryCapability2:
      case kQueryCapability4:
        return 1;
      case kQueryFamilyWorkspaceSize:
        return header.workspaceSize;
      default:
        return 0;
    }
  };
  family.setParamById = [](QenN_Net& net, uint32_t id, const void* value, QenN_DataType type) {
    return imageSlots().setParamById(*handleOf(net).image, id, value, type);
  };
  // Nothing is copied out when the VPU did not answer, or left the preset in place.
  family.getVersion = [](QenN_Version* version) {
    QenN_VpuInfoRecord record{};
    record.code = kVpuQueryVersion;
    record.variant = 2;
    record.countOrResult = kNoAnswer;
    if (!getInfo({}, record, false) || record.countOrResult == kNoAnswer) return kVpuRequestNotRun;
    if (version != nullptr) std::memcpy(static_cast<void*>(version), record.answer, kVersionBytes);
    return Result::kOk;
  };
  return family;
}

}  // namespace

const QenN_NetImpl& QenN_VpuNet() {
  static const QenN_NetImpl family = makeFamily();
  return family;
}

}  // namespace zephyl::nn
