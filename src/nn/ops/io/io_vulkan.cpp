#include "nn/ops/io/io_vulkan.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <utility>

#include "imgcore/numeric.h"
#include "nn/core/net.h"
#include "nn/core/window.h"

namespace zephyl::nn {
namespace {

using Direction = VkIoDirection;

constexpr VulkanBinding kUploadBindings[] = {VulkanBinding::kBufferIn,
                                             VulkanBinding::kActivationOut};
constexpr VulkanBinding kDownloadBindings[] = {VulkanBinding::kActivationIn,
                                               VulkanBinding::kBufferOut};

// `extent` items of `size` elements, padded to a multiple of `word`. Stored words may ask for more
// than memory holds: such pitches saturate, and the staging buffer that they would need is refused.
int64_t padded(int64_t size, int64_t extent, int32_t word) {
  return saturatingAlignUp(saturatingProduct(size, extent), word);
}

bool isChannelLast(Layout layout) { return layout == Layout::kNhwc || layout == Layout::kNdhwc; }

// The pitches of a caller's buffer, in elements, as the CPU's Input and Output take them, so that
// one buffer serves both devices.
BufferPitches pitchesOf(const CallerBuffer& caller) {
  return bufferPitches(caller.dims, caller.layout, caller.alignment);
}

// The YUV frames of 8-bit tensors, as the CPU's Input and Output lay them out in a caller's
// buffer: the luma plane, then the chroma, with frames two luma planes apart. Offsets in bytes.
struct YuvPitches {
  int form = 0;  // kNoYuv, kSemiPlanar, kPlanar420: what the shaders take
  int64_t luma = 0;
  int64_t first = 0;   // where the chroma starts
  int64_t second = 0;  // where the second chroma plane starts (planar)
  int64_t chroma = 0;  // the chroma row pitch
  int64_t frame = 0;
  int64_t end = 0;  // one past the last byte of a frame
};

constexpr int kNoYuv = 0;
constexpr int kSemiPlanar = 1;
constexpr int kPlanar420 = 2;

int yuvFormOf(Layout layout) {
  switch (layout) {
    case Layout::kNv21:
    case Layout::kNv12:
      return kSemiPlanar;
    case Layout::kI420:
      return kPlanar420;
    default:
      return kNoYuv;
  }
}

YuvPitches yuvPitchesOf(const CallerBuffer& caller) {
  const Dims& dims = caller.dims;
  const Alignment align = paddingWords(caller.alignment);
  YuvPitches p;
  p.form = yuvFormOf(caller.layout);
  const auto end = [](int64_t start, int64_t rows, int64_t pitch, int64_t width) {
    return saturatingSum(start, saturatingSum(saturatingProduct(rows - 1, pitch), width));
  };
  p.luma = padded(1, dims.w, align[0]);
  p.first = padded(p.luma, dims.h, align[1]);
  p.frame = padded(2, p.first, align[2]);
  p.end = end(0, dims.h, p.luma, dims.w);
  const int rows = dims.h / 2;
  if (rows == 0) return p;
  if (p.form == kSemiPlanar) {
    p.chroma = p.luma;
    p.end = end(p.first, rows, p.chroma, dims.w);
  } else if (dims.w / 2 != 0) {
    p.chroma = padded(1, dims.w / 2, align[0]);
    p.second = saturatingSum(p.first, padded(p.chroma, rows, align[1]));
    p.end = end(p.second, rows, p.chroma, dims.w / 2);
  }
  return p;
}

// Values from the first to the last one of the caller's buffer: its padding after the last value
// may not exist, so it is neither read nor written.
uint64_t valuesOf(const CallerBuffer& caller) {
  const Dims& dims = caller.dims;
  if (dims.n < 1 || dims.c < 1 || dims.d < 1 || dims.h < 1 || dims.w < 1) return 0;
  if (yuvFormOf(caller.layout) != kNoYuv) {
    const YuvPitches p = yuvPitchesOf(caller);
    return static_cast<uint64_t>(saturatingSum(saturatingProduct(dims.n - 1, p.frame), p.end));
  }
  const BufferPitches p = pitchesOf(caller);
  int64_t last = 0;
  for (const auto& [count, pitch] : {std::pair{dims.n, p.batch},
                                     {dims.c, p.channel},
                                     {dims.d, p.slice},
                                     {dims.h, p.row},
                                     {dims.w, p.column}}) {
    last = saturatingSum(last, saturatingProduct(count - 1, pitch));
  }
  return static_cast<uint64_t>(saturatingSum(last, 1));
}

// Calls `run(offset, count)` for each stretch of consecutive values of the caller's buffer, in
// values, leaving out its padding: rows of planar orders, pixels of channel-last ones, the rows of
// a frame's planes.
template <class Run>
void forEachStretch(const CallerBuffer& caller, Run run) {
  const Dims& dims = caller.dims;
  if (valuesOf(caller) == 0) return;
  if (yuvFormOf(caller.layout) != kNoYuv) {
    const YuvPitches p = yuvPitchesOf(caller);
    for (int64_t n = 0; n < dims.n; ++n) {
      const int64_t frame = n * p.frame;
      for (int y = 0; y < dims.h; ++y) run(frame + y * p.luma, dims.w);
      for (int y = 0; p.chroma != 0 && y < dims.h / 2; ++y) {
        if (p.form == kSemiPlanar) {
          run(frame + p.first + y * p.chroma, dims.w);
        } else {
          run(frame + p.first + y * p.chroma, dims.w / 2);
          run(frame + p.second + y * p.chroma, dims.w / 2);
        }
      }
    }
    return;
  }
  const BufferPitches p = pitchesOf(caller);
  const bool last = isChannelLast(caller.layout);
  for (int64_t n = 0; n < dims.n; ++n) {
    for (int64_t d = 0; d < dims.d; ++d) {
      for (int64_t y = 0; y < dims.h; ++y) {
        const int64_t row = n * p.batch + d * p.slice + y * p.row;
        if (last) {
          for (int64_t x = 0; x < dims.w; ++x) run(row + x * p.column, dims.c);
          continue;
        }
        for (int64_t c = 0; c < dims.c; ++c) run(row + c * p.channel, dims.w);
      }
    }
  }
}

// The staging buffer holds one word for each value of the caller's buffer: a float, or an 8-bit
// code widened so that no two invocations write parts of one word.
uint64_t bytesOf(const CallerBuffer& caller) {
  return static_cast<uint64_t>(saturatingProduct(static_cast<int64_t>(valuesOf(caller)), 4));
}

bool holdsCodes(const QenN_Tensor& tensor) { return tensor.dataType == QenN_DataType::kUint8; }

// The caller's buffer of an 8-bit tensor holds its codes; that of another one floats.
QenN_DataType callerTypeFor(const QenN_Tensor& tensor) {
  return holdsCodes(tensor) ? QenN_DataType::kUint8 : QenN_DataType::kFloat32;
}

std::string_view shaderOf(const QenN_Tensor& tensor, Direction direction) {
  if (direction == Direction::kIn) return holdsCodes(tensor) ? "upload_quant" : "upload";
  return holdsCodes(tensor) ? "download_quant" : "download";
}

// Layouts that an Input or Output may name at all; of those, the planar ones and NV21, NV12 and
// I420 frames of codes are moved here.
Result checkLayout(const CallerBuffer& caller, QenN_DataType type, Direction direction) {
  switch (caller.layout) {
    case Layout::kNchw:
    case Layout::kNcdhw:
    case Layout::kNhwc:
    case Layout::kNdhwc:
      return caller.dataType == type ? Result::kOk : Result::kUnsupported;
    case Layout::kNv21:
    case Layout::kNv12:
    case Layout::kI420:
      break;
    default:
      return QENN_FAIL(Result::kUnavailable, "%s",
                       direction == Direction::kIn ? "Unsupported data layout in Input OpEnv!"
                                                   : "Unsupported data layout in Output OpEnv!");
  }
  if (caller.dataType != QenN_DataType::kUint8 || type != QenN_DataType::kUint8) {
    return Result::kUnsupported;
  }
  if (caller.dims.c != 2) {
    return QENN_FAIL(Result::kBadArgument, "%s",
                     caller.layout == Layout::kI420
                         ? "[ERROR] Wrong channel size in YV12 format!"
                         : "[ERROR] Wrong channel size in NV21 or NV12 format!");
  }
  const YuvPitches p = yuvPitchesOf(caller);
  // Heavily padded chroma would run into the next frame.
  if (caller.dims.n > 1 && p.end > p.frame) return Result::kBadArgument;
  return Result::kOk;
}

bool isSemiPlanar(Layout layout) { return layout == Layout::kNv21 || layout == Layout::kNv12; }

// Whether the chroma pairs change places between the caller and the tensor, as on the CPU: an
// Input swaps between NV21 and NV12; an Output only makes NV12 from NV21 and copies its own order.
Result chromaSwap(const CallerBuffer& caller, const QenN_Tensor& tensor, Direction direction,
                  bool* swap) {
  *swap = false;
  if (!isSemiPlanar(caller.layout)) return Result::kOk;
  if (direction == Direction::kIn) {
    if (!isSemiPlanar(tensor.layout)) {
      return QENN_FAIL(Result::kUnsupported,
                       "[ERROR] Unsupported data layout transform in Input OpEnv!");
    }
    *swap = caller.layout != tensor.layout;
    return Result::kOk;
  }
  *swap = caller.layout == Layout::kNv12 && tensor.layout == Layout::kNv21;
  if (caller.layout != tensor.layout && !*swap) {
    return QENN_FAIL(Result::kUnsupported,
                     "[ERROR] Unsupported data layout transform in Output OpEnv!");
  }
  return Result::kOk;
}

bool isFirst(QenN_Net& net, const LayerVector& layers, const void* layer) {
  return layers.count != 0 && &net[net.items(layers).front()] == layer;
}

bool isLast(QenN_Net& net, const LayerVector& layers, const void* layer) {
  return layers.count != 0 && &net[net.items(layers).back()] == layer;
}

// The pitches as push words. The staging buffer holds every value, but the pitch of an axis of
// one item may pass an int32 all the same: such a caller is refused.
Result narrowPitches(const std::array<int64_t, 5>& pitches, std::array<int32_t, 5>& words) {
  for (size_t i = 0; i < pitches.size(); ++i) QENN_TRY(vulkanPushWord(pitches[i], words[i]));
  return Result::kOk;
}

}  // namespace

template <class Record>
Result VkIoEnv<Record>::makeStaging(const CallerBuffer& planned, QenN_DataType type,
                                    Direction direction) {
  QENN_TRY(checkLayout(planned, type, direction));
  VulkanDestroyTensor(this->staging);
  this->staging = nullptr;
  if (bytesOf(planned) > UINT32_MAX || !VulkanBindsWhole(bytesOf(planned))) {
    return Result::kNoMemory;
  }
  this->staging = VulkanCreateBuffer(bytesOf(planned), true);
  if (this->staging.get() == nullptr || this->staging.get()->map() == nullptr) {
    return Result::kNoMemory;
  }
  return Result::kOk;
}

template <class Record>
Result VkIoEnv<Record>::makePipeline(const QenN_Net& net, const QenN_Tensor& tensor,
                                     Direction direction) {
  // Rows of pixels to each group; the download's as wide as a group may be.
  const VulkanSize request = direction == Direction::kIn
                                 ? VulkanSize{16, 16, 1}
                                 : VulkanSize{32, std::max(1U, VulkanGetMaxInvocations() / 32), 1};
  return vulkanCreateHeldPipeline(
      this->pipeline, net, shaderOf(tensor, direction), tensor.dataType, {},
      direction == Direction::kIn ? std::span(kUploadBindings) : std::span(kDownloadBindings),
      VulkanLimitLocalSize(request, vulkanLimits()));
}

template <class Record>
Result VkIoEnv<Record>::record(const CallerBuffer& caller, const QenN_Tensor& tensor,
                               Direction direction) {
  QENN_TRY(checkLayout(caller, callerTypeFor(tensor), direction));
  if (this->staging.get() == nullptr || bytesOf(caller) > this->staging.get()->byteSize())
    QENN_TRY(makeStaging(caller, callerTypeFor(tensor), direction));
  const Dims& dims = tensor.dims;
  VulkanTensor* device = vulkanTensorOf(tensor);
  VulkanTensor* host = this->staging.get();
  VkArguments arguments(this->pipeline.get());
  if (direction == Direction::kIn) {
    arguments.tensors({host, device});
  } else {
    arguments.tensors({device, host});
  }
  arguments.words<4>({dims.w, dims.h, dims.c, dims.d});
  if (const YuvPitches y = yuvPitchesOf(caller); y.form != kNoYuv) {
    bool swap = false;
    QENN_TRY(chromaSwap(caller, tensor, direction, &swap));
    // Frames take the row, slice and channel words for their planes and the spare ones for the
    // chroma pitch, the form and the exchange of pairs.
    std::array<int32_t, 5> words{};
    QENN_TRY(narrowPitches({y.luma, y.first, y.second, y.frame, y.chroma}, words));
    return arguments.words<4>({words[0], words[1], words[2], words[3]})
        .words<4>({dims.n, words[4], y.form, swap ? 1 : 0})
        .over(tensor);
  }
  const BufferPitches p = pitchesOf(caller);
  std::array<int32_t, 5> words{};
  QENN_TRY(narrowPitches({p.row, p.slice, p.channel, p.batch, p.column}, words));
  return arguments.words<4>({words[0], words[1], words[2], words[3]})
      .words<4>({dims.n, words[4], kNoYuv, 0})
      .over(tensor);
}

template <class Record>
void VkIoEnv<Record>::releaseStaging() {
  vulkanDestroyHeldPipeline(this->pipeline);
  VulkanDestroyTensor(this->staging);
  this->staging = nullptr;
}

template <ClassId Id, class Record>
Result InputVkEnvOf<Id, Record>::init(const Op<Layer>& op) {
  // The layer's rule lets a stored one name no tensor; here there would be nothing to fill.
  if (op.outputs.empty()) return Result::kBadArgument;
  // Planned for the tensor, as its prepare will ask for the caller's dims to be the tensor's.
  CallerBuffer planned = op.layer.caller;
  planned.dims = op.output().dims;
  QENN_TRY(this->makeStaging(planned, callerTypeFor(op.output()), Direction::kIn));
  return this->makePipeline(op.net, op.output(), Direction::kIn);
}

template <ClassId Id, class Record>
Result InputVkEnvOf<Id, Record>::prepare(const Op<Layer>& op) {
  const CallerBuffer& caller = op.layer.caller;
  if (caller.dims != op.output().dims) return Result::kShapeMismatch;
  if (isFirst(op.net, op.net.layers.inputs, &op.layer)) {
    QENN_TRY(VulkanBeginCommands(VulkanGetContextIndex(&op.net)));
  }
  return this->record(caller, op.output(), Direction::kIn);
}

template <ClassId Id, class Record>
Result InputVkEnvOf<Id, Record>::forward(const Op<Layer>& op) {
  const CallerBuffer& caller = op.layer.caller;
  if (caller.data.get() != nullptr) {
    void* words = this->staging.get()->map();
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

template <ClassId Id, class Record>
Result OutputVkEnvOf<Id, Record>::init(const Op<Layer>& op) {
  if (op.inputs.empty()) return Result::kBadArgument;
  CallerBuffer planned = op.layer.caller;
  planned.dims = op.input().dims;
  QENN_TRY(this->makeStaging(planned, callerTypeFor(op.input()), Direction::kOut));
  return this->makePipeline(op.net, op.input(), Direction::kOut);
}

template <ClassId Id, class Record>
Result OutputVkEnvOf<Id, Record>::prepare(const Op<Layer>& op) {
  QENN_TRY(this->record(op.layer.caller, op.input(), Direction::kOut));
  if (!isLast(op.net, op.net.layers.outputs, &op.layer)) return Result::kOk;
  return VulkanEndCommands(VulkanGetContextIndex(&op.net));
}

template <ClassId Id, class Record>
Result OutputVkEnvOf<Id, Record>::forward(const Op<Layer>& op) {
  const CallerBuffer& caller = op.layer.caller;
  if (caller.data.get() == nullptr) return Result::kOk;
  const void* words = this->staging.get()->map();
  // Only the values: what the caller keeps in its padding stays.
  if (holdsCodes(op.input())) {
    // The shader wrote whole codes, so the narrowing keeps them.
    const auto* from = static_cast<const uint32_t*>(words);
    auto* to = static_cast<uint8_t*>(caller.data.get());
    forEachStretch(caller, [&](int64_t at, int64_t count) {
      std::copy_n(from + at, std::max<int64_t>(count, 0), to + at);
    });
  } else {
    const auto* from = static_cast<const float*>(words);
    auto* to = static_cast<float*>(caller.data.get());
    forEachStretch(caller, [&](int64_t at, int64_t count) {
      std::copy_n(from + at, std::max<int64_t>(count, 0), to + at);
    });
  }
  return Result::kOk;
}

template struct VkIoEnv<VkIoPlainRecord>;
template struct VkIoEnv<VkIoQuantRecord>;
template struct InputVkEnvOf<QenN_InputVkEnv::kClassId, VkIoPlainRecord>;
template struct OutputVkEnvOf<QenN_OutputVkEnv::kClassId, VkIoPlainRecord>;
template struct InputVkEnvOf<QenN_InputQuantVkEnv::kClassId, VkIoQuantRecord>;
template struct OutputVkEnvOf<QenN_OutputQuantVkEnv::kClassId, VkIoQuantRecord>;

}  // namespace zephyl::nn
