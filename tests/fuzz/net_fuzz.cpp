// Stored nets from anywhere: created, fed and run as a caller with a damaged model file would.
// Every buffer handed over is as large as the records it goes with claim, so a fault found here is
// the engine's and not the script's.
#include "fuzz/net_fuzz.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fuzz/net_input.h"
#include "nn/core/half.h"
#include "nn/core/io_layers.h"
#include "nn/engine/boundary.h"
#include "nn/engine/passes.h"
#include "nn/engine/registry.h"
#include "nn/gpu/opencl/device_memory.h"
#include "nn/gpu/opencl/memory_context.h"
#include "nn/gpu/vulkan/memory_context.h"
#include "nn/gpu/vulkan/tensor.h"
#include "nn/kivo.h"
#include "platform/android_log.h"
#include "support/environment.h"

namespace zephyl::fuzz {
namespace {

using namespace zephyl::nn;

// Caps that keep one input quick. Anything the stored records ask for beyond them is not played.
constexpr uint64_t kLargestImage = 4U << 20;
constexpr int64_t kLargestBuffer = 32 << 20;  // bytes of one caller buffer
constexpr uint32_t kMostTensorsOfALayer = 64;
constexpr uint32_t kMostLayers = 512;
constexpr uint32_t kMostIo = 16;

// Unwritten output elements keep these. No arithmetic on finite values makes a NaN of such a
// payload (x86 and ARM both give the default NaN), and integer outputs are run twice, once with
// each byte, so an element holding the fill both times was never written.
constexpr uint32_t kFloatMarker = 0x7FE5A5A5;
constexpr uint16_t kHalfMarker = 0x7E5A;
constexpr uint8_t kFillBytes[] = {0xA5, 0x5A};
// A GPU net's memory context holds this before each forward: a NaN read as float and as either of
// its halves, with payloads that neither arithmetic nor the markers above make.
constexpr uint32_t kDeviceFill = 0x7FE57E5A;

// libFuzzer's handler of SIGABRT, which writes the input that aborted. The GPU drivers install
// handlers of their own when they load, so it is kept before the first net and put back for a
// finding.
struct sigaction fuzzerAbort {};
bool keptFuzzerAbort = false;

void keepFuzzerAbort() {
  static const bool kept = sigaction(SIGABRT, nullptr, &fuzzerAbort) == 0;
  keptFuzzerAbort = kept;
}

[[noreturn]] void finding(const char* what, uint32_t index,
                          const nn::CallerBuffer* caller = nullptr, int64_t offset = -1) {
  std::fprintf(stderr, "stored-net finding: %s (output %u", what, index);
  if (caller != nullptr) {
    const nn::Dims& d = caller->dims;
    const nn::Alignment& a = caller->alignment;
    std::fprintf(stderr, ", type %u, layout %u, dims %d %d %d %d %d, alignment %d %d %d %d %d",
                 static_cast<uint32_t>(caller->dataType), static_cast<uint32_t>(caller->layout),
                 d.n, d.c, d.h, d.w, d.d, a[0], a[1], a[2], a[3], a[4]);
  }
  if (offset >= 0) std::fprintf(stderr, ", byte %lld", static_cast<long long>(offset));
  std::fprintf(stderr, ")\n");
  if (keptFuzzerAbort) sigaction(SIGABRT, &fuzzerAbort, nullptr);
  std::abort();
}

// ---- Reading the stored records, which may be damaged anywhere ----

// The image inside an input, read with every offset checked.
class StoredImage {
 public:
  StoredImage(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}

  bool has(uint64_t offset, uint64_t bytes) const {
    return offset <= size_ && bytes <= size_ - offset;
  }
  uint32_t word(uint64_t offset) const {
    uint32_t value = 0;
    if (has(offset, 4)) std::memcpy(&value, bytes_ + offset, 4);
    return value;
  }

 private:
  const uint8_t* bytes_;
  size_t size_;
};

enum class RegionKind { kHeader, kLayer, kOpEnv, kTensor, kParam, kCount };

struct Region {
  RegionKind kind;
  uint64_t start;  // in the input
  uint64_t bytes;
};

// What the stored records say of one image.
struct StoredLayout {
  std::vector<Region> regions;
  std::vector<uint32_t> middleClasses;  // class ids of the middle layers, each once
  // Each tensor record's start in the input, with the indices of the layer regions that list it.
  std::map<uint64_t, std::vector<size_t>> tensorUsers;
  // Each param's tensor record and the index of the region of its values.
  std::vector<std::pair<uint64_t, size_t>> params;
  uint64_t paramStart = 0;  // in the input
};

uint32_t objectSize(uint32_t tag, uint32_t fallback) {
  static const std::map<uint32_t, uint32_t> sizes = [] {
    std::map<uint32_t, uint32_t> bySize;
    for (const QenN_ClassDesc* entry : registeredClasses().subspan(1)) {
      bySize[entry->id] = entry->objectSize;
    }
    return bySize;
  }();
  const auto found = sizes.find(tag & ~ClassTag::kUnresolved);
  return found != sizes.end() && found->second != 0 ? found->second : fallback;
}

constexpr uint32_t kImageStart = 4;  // the image's byte count comes first

StoredLayout readLayout(const uint8_t* data, size_t size) {
  StoredLayout layout;
  uint32_t imageBytes = 0;
  if (size < kImageStart) return layout;
  std::memcpy(&imageBytes, data, 4);
  imageBytes = static_cast<uint32_t>(std::min<size_t>(imageBytes, size - kImageStart));
  const StoredImage image(data + kImageStart, imageBytes);
  const uint64_t paramStart = kImageStart + uint64_t{imageBytes};
  const uint64_t paramBytes = size - paramStart;
  layout.paramStart = paramStart;
  const auto add = [&](RegionKind kind, uint64_t offset, uint64_t bytes) {
    if (offset == 0 || !image.has(offset, bytes) || bytes == 0) return false;
    layout.regions.push_back({kind, kImageStart + offset, bytes});
    return true;
  };
  add(RegionKind::kHeader, 0, std::min<uint64_t>(QenN_Net::kHeaderBytes.back(), imageBytes));

  std::set<uint32_t> tensors;
  std::set<uint32_t> classes;
  const auto addTensors = [&](uint64_t listOffset, size_t user) {
    const uint32_t first = image.word(listOffset);
    const uint32_t count = std::min(image.word(listOffset + 4), kMostTensorsOfALayer);
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t tensor = count < 2 ? first : image.word(first + uint64_t{4} * i);
      if (tensor == 0) continue;
      tensors.insert(tensor);
      if (image.has(tensor, sizeof(QenN_Tensor))) {
        layout.tensorUsers[kImageStart + uint64_t{tensor}].push_back(user);
      }
    }
  };
  const auto addParams = [&](uint64_t listOffset) {
    const uint32_t first = image.word(listOffset);
    const uint32_t count = std::min(image.word(listOffset + 4), kMostTensorsOfALayer);
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t tensor = count < 2 ? first : image.word(first + uint64_t{4} * i);
      if (!image.has(tensor, sizeof(QenN_Tensor))) continue;
      tensors.insert(tensor);
      const uint64_t storage = image.word(tensor + offsetof(QenN_Tensor, storage));
      uint64_t elements = 1;
      for (int axis = 0; axis < Dims::kCount; ++axis) {
        const auto dim = static_cast<int32_t>(
            image.word(tensor + offsetof(QenN_Tensor, dims) + uint64_t{4} * axis));
        elements *= static_cast<uint64_t>(std::clamp(dim, 1, 1 << 16));
        elements = std::min<uint64_t>(elements, paramBytes);
      }
      const uint64_t element =
          elementSize(QenN_DataType{image.word(tensor + offsetof(QenN_Tensor, dataType))});
      if (storage < kOffsetBias || storage - kOffsetBias >= paramBytes) continue;
      const uint64_t start = storage - kOffsetBias;
      const uint64_t bytes =
          std::min(std::max<uint64_t>(elements * element, 4), paramBytes - start);
      layout.regions.push_back({RegionKind::kParam, paramStart + start, bytes});
      layout.params.emplace_back(kImageStart + uint64_t{tensor}, layout.regions.size() - 1);
    }
  };

  for (const uint64_t list : {offsetof(QenN_Net, layers.inputs), offsetof(QenN_Net, layers.middle),
                              offsetof(QenN_Net, layers.outputs)}) {
    const uint32_t count = std::min(image.word(list + 4), kMostLayers);
    const uint32_t array = image.word(list + 8);
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t layer = image.word(array + uint64_t{4} * i);
      const uint32_t tag = image.word(layer);
      if (!add(RegionKind::kLayer, layer, objectSize(tag, sizeof(QenN_Layer)))) continue;
      const size_t user = layout.regions.size() - 1;
      if (list == offsetof(QenN_Net, layers.middle)) classes.insert(tag & ~ClassTag::kUnresolved);
      const uint32_t env = image.word(layer + offsetof(QenN_Layer, env));
      add(RegionKind::kOpEnv, env, objectSize(image.word(env), 16));
      addTensors(layer + offsetof(QenN_Layer, outputs), user);
      addTensors(layer + offsetof(QenN_Layer, inputs), user);
      addParams(layer + offsetof(QenN_Layer, params));
    }
  }
  for (const uint32_t tensor : tensors) add(RegionKind::kTensor, tensor, sizeof(QenN_Tensor));
  const uint32_t context = image.word(offsetof(QenN_Net, memoryContext));
  add(RegionKind::kOpEnv, context, objectSize(image.word(context), 16));
  layout.middleClasses.assign(classes.begin(), classes.end());
  return layout;
}

// ---- Where the engine reads and writes a caller's buffer ----

// The pitches of a caller buffer, worked out apart from the engine's own code, and the bytes the
// buffer needs, in whichever of the two forms (tensor or YUV frames) its layout has. Sharing the
// engine's arithmetic would size the buffer by the same mistake the engine makes, and a write past
// it would go unseen; this copy saturates instead of wrapping, so it is the yardstick.
struct CallerGeometry {
  int64_t batch = 0, channel = 0, slice = 0, row = 0, column = 1;
  int64_t lumaPitch = 0, framePitch = 0;
  int64_t bytes = 0;
  bool yuv = false;
  bool regular = true;  // every alignment word it uses is at least 1
};

//
// The OpenCL Inputs and Outputs have a rule of their own: channel first, the third word pads each
// channel's volume and the batch follows unpadded; channel last, the fourth word pads the batch
// in four dimensions too. Vulkan takes the CPU's rule, so that one buffer serves both.
std::optional<CallerGeometry> geometryOf(const CallerBuffer& caller, bool openCl) {
  const Dims& dims = caller.dims;
  for (int axis = 0; axis < Dims::kCount; ++axis) {
    if (dims[axis] < 0 || dims[axis] > (1 << 24)) return std::nullopt;
  }
  CallerGeometry geometry;
  constexpr int64_t kTooLarge = int64_t{1} << 40;
  bool fits = true;
  size_t word = 0;
  const auto padded = [&](int64_t extent) {
    int64_t step = caller.alignment[std::min<size_t>(word++, caller.alignment.size() - 1)];
    if (step < 1) {
      geometry.regular = false;
      step = 1;
    }
    const int64_t value = (extent + step - 1) / step * step;
    if (value > kTooLarge || extent > kTooLarge) fits = false;
    return std::min(value, kTooLarge);
  };
  const bool fiveDimensional = isFiveDimensional(caller.layout);
  const auto volume = [&](int64_t slice) {
    return fiveDimensional ? padded(slice * dims.d) : std::min(slice * dims.d, kTooLarge);
  };
  const bool channelLast = caller.layout == Layout::kNhwc || caller.layout == Layout::kNdhwc;
  if (openCl && channelLast) {
    geometry.channel = 1;
    geometry.column = padded(dims.c);
    geometry.row = padded(geometry.column * dims.w);
    geometry.slice = padded(geometry.row * dims.h);
    geometry.batch = padded(geometry.slice * dims.d);
  } else if (openCl) {
    geometry.row = padded(dims.w);
    geometry.slice = padded(geometry.row * dims.h);
    geometry.channel = padded(geometry.slice * dims.d);
    geometry.batch = std::min(geometry.channel * dims.c, kTooLarge);
  } else if (channelLast) {
    geometry.channel = 1;
    geometry.column = padded(dims.c);
    geometry.row = padded(geometry.column * dims.w);
    geometry.slice = padded(geometry.row * dims.h);
    geometry.batch = volume(geometry.slice);
  } else {
    geometry.row = padded(dims.w);
    geometry.slice = padded(geometry.row * dims.h);
    geometry.channel = volume(geometry.slice);
    geometry.batch = padded(geometry.channel * dims.c);
  }
  const int64_t element = std::max(elementSize(caller.dataType), 1);
  const int64_t tensorBytes = std::min(geometry.batch * dims.n, kTooLarge) * element;

  // YUV frames: a luma plane and at most as much again of chroma, each padded; the last frame's
  // chroma may reach past its pitch.
  word = 0;
  geometry.lumaPitch = padded(dims.w);
  const int64_t lumaBytes = padded(geometry.lumaPitch * dims.h);
  const int64_t chroma = padded(std::max<int64_t>(padded(dims.w), 1) * (dims.h + 1));
  const YuvForm form = yuvForm(caller.layout);
  word = 2;
  geometry.framePitch = padded((form == YuvForm::kSinglePlane ? 1 : 2) * lumaBytes);
  const int64_t frameBytes =
      std::min(geometry.framePitch * dims.n + lumaBytes + chroma + geometry.lumaPitch, kTooLarge);
  geometry.yuv = form != YuvForm::kNone;
  geometry.bytes = std::max(tensorBytes, frameBytes);
  if (!fits || geometry.bytes > kLargestBuffer) return std::nullopt;
  return geometry;
}

// Calls `visit` with the byte offset of every element that the engine must write.
template <class Visit>
void forEachElement(const CallerBuffer& caller, const CallerGeometry& geometry, Visit visit) {
  const Dims& dims = caller.dims;
  if (geometry.yuv) {
    for (int64_t n = 0; n < dims.n; ++n) {
      for (int64_t y = 0; y < dims.h; ++y) {
        for (int64_t x = 0; x < dims.w; ++x) {
          visit(n * geometry.framePitch + y * geometry.lumaPitch + x);
        }
      }
    }
    return;
  }
  const int64_t element = elementSize(caller.dataType);
  for (int64_t n = 0; n < dims.n; ++n) {
    for (int64_t c = 0; c < dims.c; ++c) {
      for (int64_t d = 0; d < dims.d; ++d) {
        for (int64_t y = 0; y < dims.h; ++y) {
          for (int64_t x = 0; x < dims.w; ++x) {
            visit(element * (n * geometry.batch + c * geometry.channel + d * geometry.slice +
                             y * geometry.row + x * geometry.column));
          }
        }
      }
    }
  }
}

// ---- One net ----

bool logging() { return std::getenv("ZEPHYL_FUZZ_LOG") != nullptr; }

struct Counts {
  uint64_t runs = 0;
  uint64_t created = 0;
  uint64_t forwarded = 0;
  uint64_t succeeded = 0;
};

// Never destroyed: they are written out at exit, after the static objects are gone.
std::map<uint32_t, Counts>& statistics() {
  static auto* counts = new std::map<uint32_t, Counts>;
  return *counts;
}
std::map<uint32_t, Counts>& deviceStatistics() {
  static auto* counts = new std::map<uint32_t, Counts>;
  return *counts;
}

// One GPU input in this many is forwarded; the others are only created (see setUpNets).
unsigned gpuShare = 1;

uint64_t hashOf(const uint8_t* data, size_t size) {
  uint64_t hash = 0xCBF29CE484222325ULL;  // FNV-1a
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 0x100000001B3ULL;
  return hash;
}

// A block of bytes on a 16-byte boundary.
class Block {
 public:
  explicit Block(size_t bytes) : bytes_(bytes), words_(bytes / 16 + 1) {}
  std::byte* data() { return reinterpret_cast<std::byte*>(words_.data()); }
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(words_.data()); }
  size_t size() const { return bytes_; }

 private:
  struct alignas(16) Words {
    std::array<uint8_t, 16> bytes;
  };
  size_t bytes_;
  std::vector<Words> words_;
};

CallerBuffer& callerOf(QenN_Net* net, Ref<QenN_Layer> layer) {
  return (*net)[layer.as<QenN_IoLayer>()].caller;
}

// Finite values of the buffer's type, small enough as indices too.
void fillInput(const CallerBuffer& caller, uint8_t* data, size_t bytes) {
  constexpr uint16_t kHalves[] = {0x3C00, 0xB800, 0x3400, 0x0000, 0x4000, 0xBC00};
  std::minstd_rand random(7);
  switch (caller.dataType) {
    case QenN_DataType::kFloat32:
      for (size_t i = 0; i + 4 <= bytes; i += 4) {
        const float value = static_cast<float>(random() % 2001) / 1000.0F - 1.0F;
        std::memcpy(data + i, &value, 4);
      }
      break;
    case QenN_DataType::kFloat16:
      for (size_t i = 0; i + 2 <= bytes; i += 2) std::memcpy(data + i, &kHalves[random() % 6], 2);
      break;
    case QenN_DataType::kInt32:
      for (size_t i = 0; i + 4 <= bytes; i += 4) {
        const auto value = static_cast<int32_t>(random() % 4);
        std::memcpy(data + i, &value, 4);
      }
      break;
    default:
      for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(random());
  }
}

void fillOutput(const CallerBuffer& caller, uint8_t* data, size_t bytes, int pass) {
  if (caller.dataType == QenN_DataType::kFloat32) {
    for (size_t i = 0; i + 4 <= bytes; i += 4) std::memcpy(data + i, &kFloatMarker, 4);
  } else if (caller.dataType == QenN_DataType::kFloat16) {
    for (size_t i = 0; i + 2 <= bytes; i += 2) std::memcpy(data + i, &kHalfMarker, 2);
  } else {
    std::memset(data, kFillBytes[pass], bytes);
  }
}

bool isFloat(QenN_DataType type) {
  return type == QenN_DataType::kFloat32 || type == QenN_DataType::kFloat16;
}

// The high ten bits of a NaN's payload: the part that survives a trip through half precision.
constexpr uint32_t payloadOfFloat(uint32_t bits) { return (bits >> 13) & 0x3FFU; }
constexpr uint32_t payloadOfHalf(uint16_t bits) { return bits & 0x3FFU; }
// Whether a NaN came from the device fill, read as float or as either half, whatever the sign.
bool isDeviceFill(uint32_t payload) {
  return payload == payloadOfFloat(kDeviceFill) ||
         payload == payloadOfHalf(static_cast<uint16_t>(kDeviceFill >> 16)) ||
         payload == payloadOfHalf(static_cast<uint16_t>(kDeviceFill));
}

// Every block of a GPU net's memory context holds the device fill before a forward.
void fillDeviceBlocks(QenN_Net* net) {
  if (net->device == QenN_DeviceCode::kOpenCl) {
    for (int32_t index = 0; OclData* block = QenN_OclMemCtx_GetBuffer(*net, index); ++index) {
      const OclMapping mapping(*block);
      if (mapping.bytes() == nullptr) continue;
      for (size_t i = 0; i + 4 <= block->getSize(); i += 4) {
        std::memcpy(mapping.bytes() + i, &kDeviceFill, 4);
      }
    }
  } else if (net->device == QenN_DeviceCode::kVulkan) {
    for (uint32_t index = 0; VulkanTensor* block = QenN_VkMemCtx_GetTensor(*net, index); ++index) {
      static_cast<void>(block->fillWords(kDeviceFill));
    }
  }
}

// What one forward gave, for comparing it with another: the inputs as the caller described them,
// and each output's dims and values. Only float outputs have values.
struct CallerForm {
  QenN_DataType dataType;
  Layout layout;
  Alignment alignment;
  Dims dims;
  bool operator==(const CallerForm&) const = default;
};

struct Outcome {
  std::vector<CallerForm> inputs;
  std::vector<Dims> outputDims;
  std::vector<std::vector<double>> values;
};

// The stages of a net's run: at its stored input shapes, at another, and at the stored ones again.
using Trial = std::array<std::optional<Outcome>, 3>;

struct Buffer {
  CallerGeometry geometry;
  Block block;
  std::vector<uint8_t> firstPass{};  // an integer output after the first forward
};

constexpr int64_t kMostComparedElements = 1 << 20;

class NetRun {
 public:
  explicit NetRun(QenN_Net* net) : net_(net) {}

  // Whether every buffer could be described within the caps.
  bool bind() {
    const uint32_t inputCount = net_->layers.inputs.count;
    const uint32_t outputCount = net_->layers.outputs.count;
    if (inputCount > kMostIo || outputCount > kMostIo) return false;
    for (uint32_t i = 0; i < inputCount; ++i) {
      const Ref<QenN_Layer> layer = QenN_FindInput(net_, i);
      if (!layer) return false;
      const CallerBuffer& caller = callerOf(net_, layer);
      const std::optional<CallerGeometry> geometry = geometryOf(caller, openClPitches());
      if (!geometry) return false;
      inputs_.push_back(std::make_unique<Buffer>(Buffer{*geometry, Block(geometry->bytes)}));
      fillInput(caller, inputs_.back()->block.bytes(), geometry->bytes);
      Kivo_Net_SetInputData(net_, i, inputs_.back()->block.data());
      outcome_.inputs.push_back({caller.dataType, caller.layout, caller.alignment, caller.dims});
      if (logging()) {
        const Dims& d = caller.dims;
        const Alignment& a = caller.alignment;
        std::fprintf(stderr,
                     "input %u on device %u: type %u, layout %u, dims %d %d %d %d %d, alignment %d "
                     "%d %d %d %d, %lld bytes\n",
                     i, static_cast<uint32_t>(net_->device), static_cast<uint32_t>(caller.dataType),
                     static_cast<uint32_t>(caller.layout), d.n, d.c, d.h, d.w, d.d, a[0], a[1],
                     a[2], a[3], a[4], static_cast<long long>(geometry->bytes));
      }
    }
    for (uint32_t i = 0; i < outputCount; ++i) {
      Kivo_Net_GetOutputShape(net_, i, nullptr, 0);  // brings the dims up to date
      const Ref<QenN_Layer> layer = QenN_FindOutput(net_, i);
      if (!layer) return false;
      const std::optional<CallerGeometry> geometry =
          geometryOf(callerOf(net_, layer), openClPitches());
      if (!geometry) return false;
      outputs_.push_back(std::make_unique<Buffer>(Buffer{*geometry, Block(geometry->bytes)}));
      Kivo_Net_SetOutputData(net_, i, outputs_.back()->block.data());
    }
    return true;
  }

  Result forward(int pass) {
    for (uint32_t i = 0; i < outputs_.size(); ++i) {
      Block& block = outputs_[i]->block;
      fillOutput(callerOf(net_, QenN_FindOutput(net_, i)), block.bytes(), block.size(), pass);
    }
    fillDeviceBlocks(net_);
    return Kivo_Net_Forward(net_, nullptr);
  }

  bool hasIntegerOutputs() const {
    for (uint32_t i = 0; i < outputs_.size(); ++i) {
      if (!isFloat(callerOf(net_, QenN_FindOutput(net_, i)).dataType)) return true;
    }
    return false;
  }

  // After a forward that answered 0. Integer outputs are judged on the second pass, against the
  // first.
  void check(int pass) {
    const bool onDevice = net_->device != QenN_DeviceCode::kCpu;
    if (pass == 0) {
      outcome_.outputDims.clear();
      outcome_.values.clear();
    }
    for (uint32_t i = 0; i < outputs_.size(); ++i) {
      std::array<int32_t, Dims::kCount + 1> shape{};
      Kivo_Net_GetOutputShape(net_, i, shape.data(), shape.size());
      const CallerBuffer& caller = callerOf(net_, QenN_FindOutput(net_, i));
      const Dims& dims = caller.dims;
      if (pass == 0) {
        outcome_.outputDims.push_back(dims);
        outcome_.values.emplace_back();
      }
      if (dims.n < 0) finding("an output batch below 0 after a forward that answered 0", i);
      if (dims.n == 0) continue;  // nothing to write
      // An input of no elements (a batch of 0) may move its 0 to another axis of the output.
      const bool emptyInput =
          std::any_of(outcome_.inputs.begin(), outcome_.inputs.end(),
                      [](const CallerForm& form) { return form.dims.elements() == 0; });
      if (emptyInput && dims.c >= 0 && dims.h >= 0 && dims.w >= 0 && dims.d >= 0 &&
          dims.elements() == 0) {
        continue;
      }
      if (dims.c < 1 || dims.h < 1 || dims.w < 1 || dims.d < 1) {
        finding("an output dimension below 1 after a forward that answered 0", i, &caller);
      }
      Buffer& buffer = *outputs_[i];
      const std::optional<CallerGeometry> now = geometryOf(caller, openClPitches());
      if (!now || now->bytes > buffer.geometry.bytes) {
        finding("an output grew past its buffer during the forward", i);
      }
      if (!buffer.geometry.regular) continue;  // the engine gives such words no meaning to test
      const uint8_t* data = buffer.block.bytes();
      if (caller.dataType == QenN_DataType::kFloat32 ||
          caller.dataType == QenN_DataType::kFloat16) {
        if (pass != 0) continue;
        const bool single = caller.dataType == QenN_DataType::kFloat32;
        std::vector<double>& values = outcome_.values.back();
        const bool keep = dims.elements() <= kMostComparedElements;
        forEachElement(caller, *now, [&](int64_t offset) {
          uint32_t bits = 0;
          uint16_t half = 0;
          if (single) {
            std::memcpy(&bits, data + offset, 4);
          } else {
            std::memcpy(&half, data + offset, 2);
          }
          const bool marked = single ? bits == kFloatMarker : half == kHalfMarker;
          if (marked)
            finding("an output element left unwritten by a forward that answered 0", i, &caller,
                    offset);
          const float value = single ? std::bit_cast<float>(bits) : halfToFloat(half);
          if (onDevice && std::isnan(value) &&
              isDeviceFill(single ? payloadOfFloat(bits) : payloadOfHalf(half))) {
            finding("an output element holds device memory that no layer wrote", i, &caller,
                    offset);
          }
          if (keep) values.push_back(value);
        });
        continue;
      }
      const size_t element = std::max(elementSize(caller.dataType), 1);
      if (pass == 0) {
        buffer.firstPass.assign(data, data + buffer.block.size());
        continue;
      }
      forEachElement(caller, *now, [&](int64_t offset) {
        const auto filled = [&](const uint8_t* bytes, uint8_t fill) {
          return std::all_of(bytes, bytes + element, [fill](uint8_t b) { return b == fill; });
        };
        if (filled(buffer.firstPass.data() + offset, kFillBytes[0]) &&
            filled(data + offset, kFillBytes[1])) {
          finding("an output element left unwritten by a forward that answered 0", i, &caller,
                  offset);
        }
      });
    }
  }

  const Outcome& outcome() const { return outcome_; }

  bool openClPitches() const { return net_->device == QenN_DeviceCode::kOpenCl; }

 private:
  QenN_Net* net_;
  std::vector<std::unique_ptr<Buffer>> inputs_;
  std::vector<std::unique_ptr<Buffer>> outputs_;
  Outcome outcome_;
};

// One forward at the inputs' present shapes, checked; what it gave when it answered 0.
std::optional<Outcome> runOnce(QenN_Net* net, bool count, const std::vector<uint32_t>& classes) {
  NetRun run(net);
  if (!run.bind()) return std::nullopt;
  if (count) {
    for (const uint32_t id : classes) ++statistics()[id].forwarded;
    ++deviceStatistics()[static_cast<uint32_t>(net->device)].forwarded;
  }
  const bool twice = run.hasIntegerOutputs();
  for (int pass = 0; pass < (twice ? 2 : 1); ++pass) {
    if (run.forward(pass) != Result::kOk) return std::nullopt;
    if (pass == 0 && count) {
      for (const uint32_t id : classes) ++statistics()[id].succeeded;
      ++deviceStatistics()[static_cast<uint32_t>(net->device)].succeeded;
    }
    run.check(pass);
  }
  return run.outcome();
}

// The other input shapes that each net is run at, one for each input that it is given.
enum class Reshape { kSmaller, kLarger, kBatch, kCount };

Dims reshaped(Dims dims, Reshape reshape) {
  constexpr int32_t kLargestSide = 1 << 12;
  switch (reshape) {
    case Reshape::kSmaller:
      dims.h = std::max(1, dims.h / 2);
      dims.w = std::max(1, dims.w - dims.w / 3);
      break;
    case Reshape::kLarger:  // stored dims may be anything
      dims.h = static_cast<int32_t>(std::min<int64_t>(kLargestSide, int64_t{dims.h} * 3 / 2 + 1));
      dims.w = static_cast<int32_t>(std::min<int64_t>(kLargestSide, int64_t{dims.w} * 2));
      break;
    default:
      dims.n = dims.n == 2 ? 3 : 2;  // a batch of two, or of three for a net written for two
  }
  return dims;
}

// Values that agree to `tolerance` of each output's peak, with NaN where the other has NaN.
bool agree(const Outcome& one, const Outcome& other, double tolerance) {
  if (one.outputDims != other.outputDims) return false;
  for (size_t i = 0; i < one.values.size(); ++i) {
    const std::vector<double>& a = one.values[i];
    const std::vector<double>& b = other.values[i];
    if (a.size() != b.size()) return false;
    double peak = 0.0;
    for (const double value : b)
      peak = std::isfinite(value) ? std::max(peak, std::abs(value)) : peak;
    const double bound = tolerance * std::max(peak, 1e-3);
    for (size_t k = 0; k < a.size(); ++k) {
      if (std::isnan(a[k]) || std::isnan(b[k])) {
        if (std::isnan(a[k]) != std::isnan(b[k])) return false;
      } else if (a[k] != b[k] && !(std::abs(a[k] - b[k]) <= bound)) {
        return false;
      }
    }
  }
  return true;
}

// Forwards a created net at its stored input shapes, at another shape and at the stored ones
// again. The last run has the first one's inputs, so it must give the first one's outputs.
void exercise(QenN_Net* net, Reshape reshape, const std::vector<uint32_t>& classes, Trial& trial) {
  const uint32_t inputCount = std::min(net->layers.inputs.count, kMostIo);
  std::vector<Dims> stored;
  for (uint32_t i = 0; i < inputCount; ++i) {
    const Ref<QenN_Layer> layer = QenN_FindInput(net, i);
    if (!layer) return;
    stored.push_back(callerOf(net, layer).dims);
  }
  trial[0] = runOnce(net, true, classes);
  const auto setShapes = [&](bool other) {
    for (uint32_t i = 0; i < inputCount; ++i) {
      const Dims dims = other ? reshaped(stored[i], reshape) : stored[i];
      if (Kivo_Net_SetInputShape(
              net, i, std::array{dims.n, dims.c, dims.h, dims.w, dims.d}.data()) != Result::kOk) {
        return false;
      }
    }
    return true;
  };
  if (!setShapes(true)) return;
  trial[1] = runOnce(net, false, classes);
  if (!setShapes(false)) return;
  trial[2] = runOnce(net, false, classes);
  // The setter keeps the dims before the first word below 1, so a stored batch of 0 stays changed.
  if (trial[0] && trial[2] && trial[2]->inputs == trial[0]->inputs &&
      !agree(*trial[2], *trial[0], 0.0)) {
    finding("the stored input shape gave other outputs after a reshape and back", 0);
  }
}

// A block of the heap, as far as the sanitizer's allocator knows it: the objects of both GPU back
// ends, the engine's own and the drivers', are all such blocks. Without a sanitizer nothing is.
extern "C" [[gnu::weak]] int __sanitizer_get_ownership(const volatile void* address);

bool isHeapBlock(uint64_t value) {
  return __sanitizer_get_ownership != nullptr && value != 0 &&
         __sanitizer_get_ownership(reinterpret_cast<const void*>(value)) != 0;
}

// After a create, every OpEnv with its run-time words reset must hold no heap block that the stored
// image lacked: whatever it keeps that is not reset, a damaged image could have in its place.
void checkRunWordsNamed(QenN_Net* net, const uint8_t* stored, uint32_t imageBytes) {
  bool kept = false;
  const auto checkEnv = [&](Ref<QenN_Layer> layer) {
    const Ref<QenN_OpEnv> env = (*net)[layer].env;
    const OpEnvClass* envClass = classOf(*net, env);
    if (envClass == nullptr || envClass->clearRunWords == nullptr) return;
    const uint32_t bytes = envClass->objectSize;
    if (env.offset > imageBytes || bytes > imageBytes - env.offset) return;
    Block copy(bytes);
    std::memcpy(copy.data(), &(*net)[env], bytes);
    envClass->clearRunWords(*net, copy.data());
    for (uint32_t offset = 4; offset + 8 <= bytes; offset += 4) {
      uint64_t live = 0;
      uint64_t before = 0;
      std::memcpy(&live, copy.bytes() + offset, 8);
      std::memcpy(&before, stored + env.offset + offset, 8);
      if (live != before && isHeapBlock(live)) {
        std::fprintf(stderr, "OpEnv class 0x%x keeps an address at byte %u\n", envClass->id,
                     offset);
        kept = true;
      }
    }
  };
  for (const LayerVector* list : {&net->layers.inputs, &net->layers.middle, &net->layers.outputs}) {
    for (const Ref<QenN_Layer> layer : net->items(*list)) checkEnv(layer);
  }
  if (kept) finding("an address that create does not reset", 0);
}

// Each process of a search keeps the GPU compiler's cache in a folder of its own, for that cache is
// not safe for processes that share it: the first free slot under ZEPHYL_FUZZ_CACHE_ROOT, held by a
// lock for the process's life, so that the jobs of a forked search reuse warm caches one at a time.
void takeCacheSlot() {
  const char* root = std::getenv("ZEPHYL_FUZZ_CACHE_ROOT");
  if (root == nullptr) return;
  constexpr int kMostSlots = 64;
  for (int slot = 0; slot < kMostSlots; ++slot) {
    const std::filesystem::path folder =
        std::filesystem::path(root) / ("job-" + std::to_string(slot));
    std::error_code error;
    std::filesystem::create_directories(folder / "pocl", error);
    const int lock = open((folder / "lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (lock < 0) continue;
    if (flock(lock, LOCK_EX | LOCK_NB) == 0) {
      setenv("POCL_CACHE_DIR", (folder / "pocl").c_str(), 1);
      return;  // the descriptor stays open, and the lock with it
    }
    close(lock);
  }
}

bool halfPrecision(QenN_Net* net) {
  for (const Ref<QenN_Tensor> tensor : net->items(net->tensors)) {
    if ((*net)[tensor].dataType == QenN_DataType::kFloat16) return true;
  }
  return false;
}

const char* deviceName(uint32_t device) {
  switch (static_cast<QenN_DeviceCode>(device)) {
    case QenN_DeviceCode::kCpu:
      return "cpu";
    case QenN_DeviceCode::kOpenCl:
      return "opencl";
    default:
      return "vulkan";
  }
}

Reshape reshapeFor(uint64_t hash) {
  return static_cast<Reshape>((hash >> 32) % static_cast<uint64_t>(Reshape::kCount));
}

// Creates a net, and forwards it where `forwardGpu` allows, into `trial`. Answers whether the net
// computes in half precision.
bool playOne(const uint8_t* data, size_t size, Reshape reshape, bool forwardGpu, Trial& trial) {
  if (size < kImageStart) return false;
  uint32_t imageBytes = 0;
  std::memcpy(&imageBytes, data, 4);
  if (imageBytes < QenN_Net::kQueryBytes || imageBytes > size - kImageStart ||
      imageBytes > kLargestImage) {
    return false;
  }
  const size_t paramBytes = size - kImageStart - imageBytes;
  const StoredLayout layout = readLayout(data, size);

  Block image(imageBytes);
  Block params(paramBytes);
  std::memcpy(image.data(), data + kImageStart, imageBytes);
  if (paramBytes != 0) std::memcpy(params.data(), data + kImageStart + imageBytes, paramBytes);

  QenN_DeviceCode device{};
  std::memcpy(&device, image.bytes() + offsetof(QenN_Net, device), sizeof device);
  using enum QenN_DeviceCode;
  if (device != kCpu && device != kOpenCl && device != kVulkan) return false;
  for (const uint32_t id : layout.middleClasses) ++statistics()[id].runs;
  Counts& deviceCounts = deviceStatistics()[static_cast<uint32_t>(device)];
  ++deviceCounts.runs;
  const uint64_t workspaceBytes = Kivo_Net_Query(image.data(), kQueryWorkspaceSize);
  if (workspaceBytes > kLargestWorkspace) return false;
  Block workspace(workspaceBytes);
  // What no layer writes of the net's own tensors carries the marker too, for an Output that copies
  // it to the caller. A block that an earlier layer of the run used still hides it.
  for (size_t i = 0; i + 4 <= workspace.size(); i += 4) {
    std::memcpy(workspace.bytes() + i, &kFloatMarker, 4);
  }

  QenN_Net* net = reinterpret_cast<QenN_Net*>(1);
  const Result created = Kivo_Net_Create(&net, image.data(), imageBytes, params.data(),
                                         static_cast<uint32_t>(paramBytes), workspace.data(),
                                         static_cast<uint32_t>(workspaceBytes), nullptr);
  if (created != Result::kOk) {
    if (net != nullptr) finding("a failed create left a handle", 0);
    return false;
  }
  for (const uint32_t id : layout.middleClasses) ++statistics()[id].created;
  ++deviceCounts.created;
  checkRunWordsNamed(net, data + kImageStart, imageBytes);
  const bool half = halfPrecision(net);
  if (device == kCpu || forwardGpu) exercise(net, reshape, layout.middleClasses, trial);
  if (Kivo_Net_Destroy(net) != Result::kOk) finding("destroy failed", 0);
  return half;
}

// A net and its twin: the same graph written for another device, or the same one damaged.
struct NetPair {
  const uint8_t* first;
  size_t firstSize;
  const uint8_t* second;
  size_t secondSize;
};

std::optional<NetPair> pairOf(const uint8_t* data, size_t size) {
  if (size < kPairHeader) return std::nullopt;
  uint32_t tag = 0;
  uint32_t firstSize = 0;
  std::memcpy(&tag, data, 4);
  std::memcpy(&firstSize, data + 4, 4);
  if (tag != kPairTag || firstSize > size - kPairHeader) return std::nullopt;
  return NetPair{data + kPairHeader, firstSize, data + kPairHeader + firstSize,
                 size - kPairHeader - firstSize};
}

// Devices may reorder and contract sums and run functions their own way; half precision keeps
// eleven bits, and a net of a few layers adds up their rounding.
constexpr double kFloatTwinTolerance = 1e-3;
constexpr double kHalfTwinTolerance = 2e-2;

// Both twins at the same input shapes. Where they agree at the stored shapes they compute the same
// function, whatever was damaged, and must then agree at the other shape and after the way back
// too. Where the first forward already differs, the damage changed what one of them computes.
void playPair(const NetPair& pair, uint64_t hash) {
  const Reshape reshape = reshapeFor(hash);
  Trial first;
  Trial second;
  const bool half = playOne(pair.first, pair.firstSize, reshape, true, first);
  const bool secondHalf = playOne(pair.second, pair.secondSize, reshape, true, second);
  const double tolerance = half || secondHalf ? kHalfTwinTolerance : kFloatTwinTolerance;
  // Unpadded inputs only: the devices pad a caller's buffer by different rules, and the inputs are
  // filled byte by byte.
  const auto unpadded = [](const Outcome& outcome) {
    return std::all_of(outcome.inputs.begin(), outcome.inputs.end(),
                       [](const CallerForm& form) { return form.alignment == kUnpadded; });
  };
  const bool comparable =
      first[0] && second[0] && first[0]->inputs == second[0]->inputs && unpadded(*first[0]);
  const bool same = comparable && agree(*first[0], *second[0], tolerance);
  if (logging()) {
    std::fprintf(stderr, "pair: %s at the stored shapes, stages run %d %d / %d %d\n",
                 !comparable ? "not comparable"
                 : same      ? "agree"
                             : "differ",
                 static_cast<int>(first[1].has_value()), static_cast<int>(first[2].has_value()),
                 static_cast<int>(second[1].has_value()), static_cast<int>(second[2].has_value()));
  }
  if (!same) return;
  for (size_t stage = 1; stage < first.size(); ++stage) {
    if (!first[stage] || !second[stage] || first[stage]->inputs != second[stage]->inputs) continue;
    // Both answered 0 at the same inputs: the shapes and values must be the same too.
    if (!agree(*first[stage], *second[stage], 2 * tolerance)) {
      finding(stage == 1 ? "twins that agree at the stored shapes differ at another one"
                         : "twins that agreed differ after a reshape and back",
              0);
    }
  }
}

}  // namespace

void setUpNets(unsigned share) {
  gpuShare = std::max(share, 1U);
  // One thread for each device, set before the drivers load: a kernel that never ends keeps the
  // process busy until its time-out rather than starving the machine. PoCL would otherwise build a
  // kernel again for every local size, that is for every reshape.
  setenv("POCL_MAX_PTHREAD_COUNT", "1", 1);
  setenv("LP_NUM_THREADS", "1", 1);
  setenv("POCL_WORK_GROUP_SPECIALIZATION", "0", 0);
  takeCacheSlot();
  test::ensureTestRoot();
  // The Vulkan loader and driver stay mapped after the engine lets them go, so that the leak
  // checker can name them in the stacks of what they keep until exit and apply their suppressions.
  for (const char* library : {"libvulkan.so.1", "libvulkan_lvp.so"}) {
    static_cast<void>(dlopen(library, RTLD_NOW | RTLD_NODELETE));
  }
  if (!logging()) platform::setLogSink([](int, std::string_view, std::string_view) {});
  if (std::getenv("ZEPHYL_FUZZ_STATS") != nullptr) std::atexit(writeNetStats);
}

void playNet(const uint8_t* data, size_t size) {
  keepFuzzerAbort();
  if (const std::optional<NetPair> pair = pairOf(data, size)) {
    playPair(*pair, hashOf(data, size));
    return;
  }
  const uint64_t hash = hashOf(data, size);
  Trial trial;
  playOne(data, size, reshapeFor(hash), gpuShare == 1 || hash % gpuShare == 0, trial);
}

namespace {

int32_t wordAt(const uint8_t* data, uint64_t offset) {
  int32_t word = 0;
  std::memcpy(&word, data + offset, 4);
  return word;
}
void setWord(uint8_t* data, uint64_t offset, int32_t word) { std::memcpy(data + offset, &word, 4); }

// A value that sizes and pitches break on, near `old` or far from it. The arithmetic wraps as the
// stored words would: a word past an int's range is one of the values worth trying.
int32_t sizeNear(int32_t old, std::minstd_rand& random) {
  const auto word = static_cast<uint32_t>(old);
  const auto wrapped = [](uint32_t value) { return static_cast<int32_t>(value); };
  switch (random() % 8) {
    case 0:
      return wrapped(word * 2);
    case 1:
      return old / 2;
    case 2:
      return wrapped(word + 1);
    case 3:
      return wrapped(word - 1);
    case 4:
      return static_cast<int32_t>(random() % 3);
    case 5:
      return 1 << (random() % 17);
    case 6:
      return wrapped(word + static_cast<uint32_t>(random() % 64));
    default:
      return wrapped(word * 3 + 1);
  }
}

// A tensor's dim along one axis, with the same dim of the other tensors of the layers that list it
// and every word of those layers' own records that held it: the records still agree with each
// other, and only what they say together changed.
bool changeDims(uint8_t* data, size_t size, const StoredLayout& layout, std::minstd_rand& random) {
  if (layout.tensorUsers.empty()) return false;
  auto chosen = layout.tensorUsers.begin();
  std::advance(chosen, random() % layout.tensorUsers.size());
  const uint64_t axisWord = offsetof(QenN_Tensor, dims) + 4 * (random() % Dims::kCount);
  if (chosen->first + axisWord + 4 > size) return false;
  const int32_t old = wordAt(data, chosen->first + axisWord);
  const int32_t changed = sizeNear(old, random);
  if (changed == old) return false;
  std::set<uint64_t> tensors;
  for (const size_t user : chosen->second) {
    for (const auto& [tensor, users] : layout.tensorUsers) {
      if (std::find(users.begin(), users.end(), user) != users.end()) tensors.insert(tensor);
    }
    // Past the lists that every layer begins with: its own settings, and an Input's or Output's
    // caller dims. A 1 says too many other things to follow it.
    const Region& region = layout.regions[user];
    for (uint64_t at = region.start + sizeof(QenN_Layer);
         old > 1 && at + 4 <= region.start + region.bytes; at += 4) {
      if (wordAt(data, at) == old) setWord(data, at, changed);
    }
  }
  for (const uint64_t tensor : tensors) {
    if (tensor + axisWord + 4 <= size && wordAt(data, tensor + axisWord) == old) {
      setWord(data, tensor + axisWord, changed);
    }
  }
  return true;
}

// Every alignment word of one tensor, to one value.
bool changeAlignment(uint8_t* data, size_t size, const StoredLayout& layout,
                     std::minstd_rand& random) {
  if (layout.tensorUsers.empty()) return false;
  auto chosen = layout.tensorUsers.begin();
  std::advance(chosen, random() % layout.tensorUsers.size());
  constexpr int32_t kValues[] = {0, 1, 2, 3, 4, 8, 16, 64, -1, 1 << 20};
  const int32_t value = kValues[random() % std::size(kValues)];
  const uint64_t first = chosen->first + offsetof(QenN_Tensor, alignment);
  if (first + sizeof(Alignment) > size) return false;
  for (size_t word = 0; word < std::tuple_size_v<Alignment>; ++word) {
    setWord(data, first + 4 * word, value);
  }
  return true;
}

// The param block at another length, with the header's count of its bytes, the free ranges in it
// and the leading dim of each param that would reach past its end made to agree. Answers the new
// size of the input, or 0.
size_t changeParamLength(uint8_t* data, size_t size, size_t maxSize, const StoredLayout& layout,
                         std::minstd_rand& random) {
  const uint64_t header = kImageStart;
  if (layout.paramStart > size || header + QenN_Net::kQueryBytes > layout.paramStart) return 0;
  const uint64_t length = size - layout.paramStart;
  uint64_t changed = 0;
  if (random() % 2 == 0 && !layout.params.empty()) {
    const Region& region = layout.regions[layout.params[random() % layout.params.size()].second];
    changed = region.start - layout.paramStart + (random() % 2 == 0 ? 0 : region.bytes);
  } else {
    const uint64_t step = 4 * (1 + random() % 64);
    changed = random() % 2 == 0 ? length - std::min(length, step) : length + step;
  }
  if (changed == length || layout.paramStart + changed > maxSize) return 0;
  if (changed > length) std::memset(data + size, 0, changed - length);
  const uint64_t newSize = layout.paramStart + changed;
  setWord(data, header + offsetof(QenN_Net, paramSize), static_cast<int32_t>(changed));
  const uint64_t ranges = header + offsetof(QenN_Net, paramRanges);
  const auto rangeCount = std::min<uint32_t>(static_cast<uint32_t>(wordAt(data, ranges + 4)), 64);
  const uint64_t rangeArray = header + static_cast<uint32_t>(wordAt(data, ranges + 8));
  for (uint32_t i = 0; i < rangeCount; ++i) {
    const uint64_t at = rangeArray + sizeof(QenN_Range) * i;
    if (at + sizeof(QenN_Range) > layout.paramStart) break;
    const auto start = static_cast<uint32_t>(wordAt(data, at));
    const auto bytes = static_cast<uint32_t>(wordAt(data, at + 4));
    if (uint64_t{start} + bytes <= changed) continue;
    setWord(data, at, static_cast<int32_t>(std::min<uint64_t>(start, changed)));
    setWord(data, at + 4, static_cast<int32_t>(changed - std::min<uint64_t>(start, changed)));
  }
  for (const auto& [tensor, index] : layout.params) {
    const Region& region = layout.regions[index];
    const uint64_t end = layout.paramStart + changed;
    const uint64_t leading = tensor + offsetof(QenN_Tensor, dims);
    if (region.start + region.bytes <= end || leading + 4 > layout.paramStart) continue;
    const int32_t old = wordAt(data, leading);
    const uint64_t kept = end > region.start ? end - region.start : 0;
    setWord(data, leading, static_cast<int32_t>(old * kept / region.bytes));
  }
  return newSize;
}

// The input ends where a record of the image or of the param block ends, as a file cut there would:
// the header still tells the sizes that were written. Answers the new size, or 0.
size_t cutAtRecord(uint8_t* data, size_t size, const StoredLayout& layout,
                   std::minstd_rand& random) {
  if (layout.regions.empty()) return 0;
  const Region& region = layout.regions[random() % layout.regions.size()];
  const uint64_t end = region.start + region.bytes;
  if (end >= size) return 0;
  if (end < layout.paramStart) {
    if (end < kImageStart + QenN_Net::kQueryBytes) return 0;
    setWord(data, 0, static_cast<int32_t>(end - kImageStart));
  }
  return end;
}

// One change of a group of words that agree with each other. Answers the new size, or 0.
size_t changeGroup(uint8_t* data, size_t size, size_t maxSize, const StoredLayout& layout,
                   std::minstd_rand& random) {
  switch (random() % 4) {
    case 0:
      return changeDims(data, size, layout, random) ? size : 0;
    case 1:
      return changeAlignment(data, size, layout, random) ? size : 0;
    case 2:
      return changeParamLength(data, size, maxSize, layout, random);
    default:
      return cutAtRecord(data, size, layout, random);
  }
}

size_t mutateOne(uint8_t* data, size_t size, size_t maxSize, std::minstd_rand& random) {
  if (size < kImageStart + QenN_Net::kQueryBytes) return 0;
  const StoredLayout layout = readLayout(data, size);
  if (random() % 4 == 0) return changeGroup(data, size, maxSize, layout, random);
  std::array<std::vector<const Region*>, static_cast<size_t>(RegionKind::kCount)> byKind;
  for (const Region& region : layout.regions) {
    if (region.bytes >= 4) byKind[static_cast<size_t>(region.kind)].push_back(&region);
  }
  // Per cent of the changes that go to each kind of record, in the order of RegionKind.
  constexpr std::array<unsigned, 5> kShares = {5, 45, 20, 20, 10};
  static_assert(kShares.size() == static_cast<size_t>(RegionKind::kCount));
  const int changes =
      1 + static_cast<int>(random() % 8 == 0) + static_cast<int>(random() % 16 == 0);
  for (int change = 0; change < changes; ++change) {
    unsigned roll = random() % 100;
    size_t kind = 0;
    while (roll >= kShares[kind]) roll -= kShares[kind++];
    if (byKind[kind].empty()) kind = static_cast<size_t>(RegionKind::kLayer);
    if (byKind[kind].empty()) return 0;
    const Region& region = *byKind[kind][random() % byKind[kind].size()];
    const uint64_t offset = region.start + 4 * (random() % (region.bytes / 4));
    if (offset + 4 > size) continue;
    int32_t word = 0;
    std::memcpy(&word, data + offset, 4);
    const int bit = static_cast<int>(random() % 31);
    const int32_t power = static_cast<int32_t>(1U << bit);
    switch (random() % 10) {
      case 0:
        word = 0;
        break;
      case 1:
        word = -1;
        break;
      case 2:
        word = 1;
        break;
      case 3:
        word = static_cast<int32_t>(random() % 17) - 4;
        break;
      case 4:
        word = power + static_cast<int32_t>(random() % 3) - 1;
        break;
      case 5:
        word = random() % 2 == 0 ? INT32_MIN : INT32_MAX;
        break;
      case 6:
        word = static_cast<int32_t>(static_cast<uint32_t>(word) + random() % 5 - 2);
        break;
      case 7:
        word = static_cast<int32_t>(0U - static_cast<uint32_t>(word));  // INT32_MIN stays
        break;
      case 8:
        word = static_cast<int32_t>(static_cast<uint32_t>(word) ^ (1U << (random() % 32)));
        break;
      default:
        data[offset + random() % 4] = static_cast<uint8_t>(random());
        continue;
    }
    std::memcpy(data + offset, &word, 4);
  }
  return size;
}

}  // namespace

size_t mutateNet(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
  std::minstd_rand random(seed);
  if (random() % 8 == 0) return 0;
  const std::optional<NetPair> pair = pairOf(data, size);
  if (!pair) return mutateOne(data, size, maxSize, random);
  // Mostly the first of a pair, which the seeds make the GPU net.
  const bool first = random() % 4 != 0;
  const uint8_t* part = first ? pair->first : pair->second;
  const size_t partSize = first ? pair->firstSize : pair->secondSize;
  const size_t others = size - partSize;
  if (others >= maxSize) return 0;
  std::vector<uint8_t> copy(maxSize - others);
  std::memcpy(copy.data(), part, partSize);
  const size_t changed = mutateOne(copy.data(), partSize, copy.size(), random);
  if (changed == 0) return 0;
  std::vector<uint8_t> other(
      first ? pair->second : pair->first,
      (first ? pair->second : pair->first) + (first ? pair->secondSize : pair->firstSize));
  copy.resize(changed);
  const std::vector<uint8_t> packed = first ? packPair(copy, other) : packPair(other, copy);
  std::memcpy(data, packed.data(), packed.size());
  return packed.size();
}

void writeNetStats() {
  const char* path = std::getenv("ZEPHYL_FUZZ_STATS");
  if (path == nullptr) return;
  std::FILE* file = std::fopen(path, "a");
  if (file == nullptr) return;
  for (const auto& [device, counts] : deviceStatistics()) {
    std::fprintf(file, "device %s runs %llu created %llu forwarded %llu succeeded %llu\n",
                 deviceName(device), static_cast<unsigned long long>(counts.runs),
                 static_cast<unsigned long long>(counts.created),
                 static_cast<unsigned long long>(counts.forwarded),
                 static_cast<unsigned long long>(counts.succeeded));
  }
  for (const auto& [id, counts] : statistics()) {
    std::fprintf(file, "class 0x%X runs %llu created %llu forwarded %llu succeeded %llu\n", id,
                 static_cast<unsigned long long>(counts.runs),
                 static_cast<unsigned long long>(counts.created),
                 static_cast<unsigned long long>(counts.forwarded),
                 static_cast<unsigned long long>(counts.succeeded));
  }
  std::fclose(file);
}

}  // namespace zephyl::fuzz
