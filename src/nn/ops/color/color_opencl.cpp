#include "nn/ops/color/color_opencl.h"

#include <algorithm>

#include "nn/gpu/opencl/tensor_memory.h"

namespace zephyl::nn {

Result QenN_Nv21ToRgbOclEnv::prepare(const Op<Layer>& op) {
  const QenN_Tensor& frame = op.input();
  const QenN_Tensor& result = op.output();
  if (frame.dataType != QenN_DataType::kUint8 || result.dims.c != 3) return Result::kBadArgument;
  // The kernel reads one whole frame of one tensor: planes bound apart, other chroma layouts and
  // further batches would go unread or be read past their end.
  if (op.inputs.size() != 1 || !isSemiPlanar(frame.layout) || frame.dims.n != 1 ||
      result.dims.n != 1) {
    return Result::kUnsupported;
  }
  // A frame of two channels keeps H / 2 rows of whole pairs in its second; one of one channel
  // counts luma and chroma in its H, two thirds of them luma, the chroma right below.
  const bool oneChannel = frame.dims.c == 1;
  const int32_t lumaRows = oneChannel ? 2 * frame.dims.h / 3 : frame.dims.h;
  const int32_t chromaRows = oneChannel ? frame.dims.h - lumaRows : frame.dims.h / 2;
  if (result.dims.h > lumaRows || result.dims.w > frame.dims.w) return Result::kUnsupported;

  const DevicePitches in = devicePitches(frame);
  const DevicePitches out = devicePitches(result);
  const int32_t rgbOrder = op.layer.params().channelOrder == 0 ? 1 : 0;
  const int32_t vFirst = frame.layout == Layout::kNv21 ? 1 : 0;
  const int32_t lastChromaRow = std::max(chromaRows - 1, 0);
  const int32_t lastPair = std::max((frame.dims.w - 2) & ~1, 0);
  const int32_t chromaPlane = oneChannel ? 0 : 1;
  const int32_t chromaTop = oneChannel ? lumaRows : 0;
  return OclArguments(kernel)
      .memory(frame, result)
      .words<16>({in.row, in.slice, out.row, out.slice, frame.dims.w, result.dims.h, rgbOrder,
                  vFirst, lastChromaRow, lastPair, chromaPlane, chromaTop})
      .over(OclWorkSize{result.dims.w, result.dims.h});
}

Result QenN_RgbToNv21OclEnv::prepare(const Op<Layer>& op) {
  const QenN_Tensor& source = op.input();
  const QenN_Tensor& frame = op.output();
  if (source.dims.c < 3 || source.dims.h < frame.dims.h || source.dims.w < frame.dims.w) {
    return Result::kBadArgument;
  }
  // Whole 2 x 2 blocks of one frame only: an odd side would read the pixel past it, a further
  // batch would be left unwritten.
  if (!isSemiPlanar(frame.layout) || frame.dims.n != 1 || source.dims.n != 1 ||
      frame.dims.h % 2 != 0 || frame.dims.w % 2 != 0) {
    return Result::kUnsupported;
  }

  const DevicePitches in = devicePitches(source);
  const DevicePitches out = devicePitches(frame);
  const int32_t rgbOrder = op.layer.params().channelOrder == 0 ? 1 : 0;
  const int32_t vFirst = frame.layout == Layout::kNv21 ? 1 : 0;
  return OclArguments(kernel)
      .memory(source, frame)
      .words<8>({in.row, in.slice, out.row, out.slice, rgbOrder, vFirst})
      .over(OclWorkSize{frame.dims.w, frame.dims.h});
}

}  // namespace zephyl::nn
