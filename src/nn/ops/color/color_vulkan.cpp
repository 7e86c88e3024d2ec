#include "nn/ops/color/color_vulkan.h"

#include "nn/core/net.h"

namespace zephyl::nn {
namespace {

constexpr QenN_DataType kBytes = QenN_DataType::kUint8;

bool isFloat(QenN_DataType type) {
  return type == QenN_DataType::kFloat32 || type == QenN_DataType::kFloat16;
}

bool isSemiPlanarFrame(Layout layout) { return layout == Layout::kNv21 || layout == Layout::kNv12; }

// One invocation for each 2 x 2 block of the frame or planes, one slice: a single batch item of
// at most four channels.
VulkanSize blocksOf(const Dims& dims) {
  return {static_cast<uint32_t>((dims.w + 1) / 2), static_cast<uint32_t>((dims.h + 1) / 2), 1};
}

// Where the program finds a frame's chroma (see yuv_to_rgb.glsl), and the rows and columns of
// luma that the frame holds. Starts and pitches count texels of the chroma's channel.
struct FrameReading {
  int32_t lumaRows = 0;
  int32_t lumaColumns = 0;
  int32_t lane = 1;
  int32_t step = 1;
  int32_t uStart = 0;
  int32_t vStart = 0;
  int32_t pitch = 0;
  int32_t chromaRows = 0;
  int32_t samples = 0;  // chroma samples in a row
};

Result readingOf(int code, const QenN_Tensor& frame, FrameReading& reading) {
  const Dims& dims = frame.dims;
  reading.lumaColumns = dims.w;
  reading.samples = dims.w / 2;  // an odd last column has no sample of its own
  if (code == 38) {
    if (!isSemiPlanarFrame(frame.layout)) return Result::kUnsupported;
    // One channel: its rows count luma and chroma, two thirds of them luma.
    const bool oneChannel = dims.c == 1;
    reading.lumaRows = oneChannel ? 2 * dims.h / 3 : dims.h;
    reading.chromaRows = oneChannel ? dims.h - reading.lumaRows : dims.h / 2;
    reading.lane = oneChannel ? 0 : 1;
    reading.uStart = reading.vStart = oneChannel ? reading.lumaRows * dims.w : 0;
    reading.pitch = dims.w;
    reading.step = 2;
  } else {
    // The U plane, then the V plane a quarter of the luma's on, W / 2 samples a row, in the second
    // channel: as the Input leaves a frame and the CPU reads one tensor.
    if (dims.c < 2) return Result::kBadArgument;
    reading.lumaRows = dims.h;
    reading.chromaRows = dims.h / 2;
    reading.pitch = reading.samples;
    reading.vStart = dims.w * dims.h / 4;
  }
  if (reading.chromaRows < 1 || reading.samples < 1) return Result::kBadArgument;
  return Result::kOk;
}

uint32_t orderFlag(int32_t order) { return order == 1 ? 1 : 0; }

// No batch item: nothing to convert, and nothing recorded.
bool isEmpty(const QenN_Tensor& input, const QenN_Tensor& output) {
  return input.dims.n < 1 || output.dims.n < 1;
}

}  // namespace

template <ClassId Id, int Code, bool Codes>
Result FrameToRgbVkEnv<Id, Code, Codes>::checkTypes(const LayerView& op) {
  const QenN_DataType out = op.output().dataType;
  for (const QenN_Tensor& tensor : op.inputs) {
    if (tensor.dataType != kBytes) return Result::kUnsupported;
  }
  if constexpr (Code == 76)
    return isFloat(out) || out == kBytes ? Result::kOk : Result::kUnsupported;
  return (Codes ? out == kBytes : isFloat(out)) ? Result::kOk : Result::kUnsupported;
}

template <ClassId Id, int Code, bool Codes>
std::string_view FrameToRgbVkEnv<Id, Code, Codes>::shaderFor(const LayerView& op) {
  const bool bytesOut = op.output().dataType == kBytes;
  if constexpr (Code == 38) return bytesOut ? "nv21_to_rgb_quant" : "nv21_to_rgb";
  return bytesOut ? "I420_to_rgb_quant" : "I420_to_rgb";
}

template <ClassId Id, int Code, bool Codes>
auto FrameToRgbVkEnv<Id, Code, Codes>::optionsFor(const Op<Layer>& op) -> Options {
  const uint32_t order = orderFlag(op.layer.params().channelOrder);
  if constexpr (Code == 38) {
    return {op.input().layout == Layout::kNv12 ? 1U : 0U, order};
  } else {
    return {order};
  }
}

template <ClassId Id, int Code, bool Codes>
Result FrameToRgbVkEnv<Id, Code, Codes>::prepare(const Op<Layer>& op) {
  const QenN_Tensor& frame = op.input();
  const QenN_Tensor& planes = op.output();
  const Dims& out = planes.dims;
  if (isEmpty(frame, planes)) return Result::kOk;
  // The program reads one frame of one tensor: lone planes bound apart and further batch items
  // would go unread, or be read past their end.
  if (op.inputs.size() != 1 || frame.dims.n != 1 || out.n != 1) return Result::kUnsupported;
  const int32_t order = op.layer.params().channelOrder;
  if (order != 0 && order != 1) return Result::kUnsupported;
  FrameReading r;
  QENN_TRY(readingOf(Code, frame, r));
  if (out.c != 3 || out.h > r.lumaRows || out.w > r.lumaColumns) return Result::kBadArgument;
  return VkArguments(step)
      .tensors({vulkanTensorOf(frame), vulkanTensorOf(planes)})
      .words<4>({out.w, out.h, (out.c + 3) / 4, 0})
      .words<4>({frame.dims.w, frame.dims.h, r.lane, r.step})
      .words<4>({r.uStart, r.vStart, r.chromaRows - 1, r.samples - 1})
      .words<4>({r.pitch, 0, 0, 0})
      .over(blocksOf(out));
}

template <ClassId Id, int Code, bool Codes>
std::string_view RgbToFrameVkEnv<Id, Code, Codes>::shaderFor(const LayerView& /*op*/) {
  if constexpr (Code == 77) return "rgb_to_I420";
  return Codes ? "rgb_to_nv21_quant" : "rgb_to_nv21";
}

template <ClassId Id, int Code, bool Codes>
Result RgbToFrameVkEnv<Id, Code, Codes>::prepare(const Op<Layer>& op) {
  const QenN_Tensor& source = op.input();
  const QenN_Tensor& frame = op.output();
  const Dims& out = frame.dims;
  if (isEmpty(source, frame)) return Result::kOk;
  if (source.dims.n != 1 || out.n != 1) return Result::kUnsupported;  // one batch item is written
  if constexpr (Code == 42) {
    if (!isSemiPlanarFrame(frame.layout)) return Result::kUnsupported;
    // As the CPU: whole 2 x 2 blocks only, else the last pixel's chroma would lie past the row.
    if (out.h % 2 != 0 || out.w % 2 != 0) return Result::kUnsupported;
  } else {
    if (out.h % 2 != 0 || out.w % 2 != 0) return Result::kBadArgument;
  }
  const int32_t order = op.layer.params().channelOrder;
  if (order != 0 && order != 1) return Result::kUnsupported;
  if (out.c < 2 || source.dims.c < 3 || source.dims.h < out.h || source.dims.w < out.w) {
    return Result::kBadArgument;
  }
  const int32_t uFirst = frame.layout == Layout::kNv12 ? 1 : 0;
  return VkArguments(step)
      .tensors({vulkanTensorOf(source), vulkanTensorOf(frame)})
      .words<4>({out.w, out.h, (out.c + 3) / 4, static_cast<int32_t>(orderFlag(order))})
      .words<4>({uFirst, 0, source.dims.w, source.dims.h})
      .over(blocksOf(out));
}

template struct FrameToRgbVkEnv<0x390, 38, false>;
template struct FrameToRgbVkEnv<0x42A, 38, true>;
template struct FrameToRgbVkEnv<0x40F, 76, false>;
template struct RgbToFrameVkEnv<0x391, 42, false>;
template struct RgbToFrameVkEnv<0x42B, 42, true>;
template struct RgbToFrameVkEnv<0x413, 77, false>;

}  // namespace zephyl::nn
