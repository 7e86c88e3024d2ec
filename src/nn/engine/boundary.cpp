/*
 * Describes the buffers on both sides of a net's boundary and copies between them. Ordinary
 * layouts are compared by sameGeometry and moved element by element by copyAcross. For YUV
 * layouts, yuvForm picks the form, callerFrames and tensorFrames lay out the same planes on either
 * side, sameRows compares the row offsets, and copyFrames moves the rows. Nothing is kept between
 * calls.
 */
#include "nn/engine/boundary.h"

#include <algorithm>
#include <cstring>

namespace zephyl::nn {
namespace {

Pitches paddedPitches(const Dims& dims, Layout layout, const Alignment& alignment) {
  const BufferPitches p = bufferPitches(dims, layout, alignment);
  return {
      .batch = p.batch, .channel = p.channel, .slice = p.slice, .row = p.row, .column = p.column};
}

template <class T>
void copyAs(const CallerBuffer& caller, const QenN_Tensor& tensor, Direction direction) {
  // The direction only decides which view is the source; both sides are seen as T, so no value is
  // converted.
  if (direction == Direction::kToTensor) {
    copyElements(callerView<const T>(caller), boundaryView<T>(tensor));
  } else {
    copyElements(boundaryView<const T>(tensor), callerView<T>(caller));
  }
}

// The planes of a form, with their sizes but without their places.
YuvFrames emptyFrames(void* data, const Dims& dims, YuvForm form, ptrdiff_t lumaPitch) {
  YuvFrames frames{static_cast<uint8_t*>(data), dims.n};
  frames.planes[0] = {0, lumaPitch, dims.h, dims.w};
  // For 100 x 50 pixels, the semi-planar form has one chroma plane of 25 rows of 100 bytes, planar
  // 4:2:0 two of 25 rows of 50, and planar 4:2:2 two of 50 rows of 50.
  if (form == YuvForm::kSemiPlanar) {
    frames.planes[1] = {0, lumaPitch, dims.h / 2, dims.w};
  } else if (form != YuvForm::kSinglePlane) {
    const int rows = form == YuvForm::kPlanar420 ? dims.h / 2 : dims.h;
    frames.planes[1] = frames.planes[2] = {0, lumaPitch, rows, dims.w / 2};
  }
  return frames;
}

void copySwapped(const uint8_t* __restrict from, uint8_t* __restrict to, int bytes) {
  // Five bytes a b c d e become b a d c e. The buffers must not overlap, as __restrict promises.
  for (int x = 0; x + 1 < bytes; x += 2) {
    to[x] = from[x + 1];
    to[x + 1] = from[x];
  }
  if (bytes % 2 != 0) to[bytes - 1] = from[bytes - 1];  // its partner lies outside the row
}

}  // namespace

Pitches callerPitches(const CallerBuffer& caller) {
  return paddedPitches(caller.dims, caller.layout, paddingWords(caller.alignment));
}

Pitches boundaryPitches(const QenN_Tensor& tensor) {
  // Only NHWC tensors are taken as packed; other layouts have the pitches of CPU tensors.
  if (tensor.layout != Layout::kNhwc) return cpuPitches(tensor);
  return paddedPitches(tensor.dims, Layout::kNhwc, kUnpadded);
}

bool sameGeometry(const CallerBuffer& caller, const QenN_Tensor& tensor) {
  // Compares the element type and the pitches, not the dimensions themselves.
  return caller.dataType == tensor.dataType && callerPitches(caller) == boundaryPitches(tensor);
}

void copyAcross(const CallerBuffer& caller, const QenN_Tensor& tensor, Direction direction) {
  switch (tensor.dataType) {
    case QenN_DataType::kFloat32:
      return copyAs<float>(caller, tensor, direction);
    case QenN_DataType::kInt32:
      return copyAs<int32_t>(caller, tensor, direction);
    case QenN_DataType::kUint16:
      return copyAs<uint16_t>(caller, tensor, direction);
    default:
      // Remaining types are copied as single bytes.
      return copyAs<uint8_t>(caller, tensor, direction);
  }
}

YuvForm yuvForm(Layout layout) {
  switch (layout) {
    case Layout::kNv21:
    case Layout::kNv12:
      // Both orders of the chroma pair share a form; exchanging them is left to the swapChroma
      // argument of copyFrames.
      return YuvForm::kSemiPlanar;
    case Layout::kYv12:
    case Layout::kI420:
      return YuvForm::kPlanar420;
    case Layout::kYuv422Planar:
      return YuvForm::kPlanar422;
    case Layout::kYuyv:
    case Layout::kUyvy:
    case Layout::kPlaneY:
    case Layout::kPlaneU:
    case Layout::kPlaneV:
    case Layout::kPlaneUv:
    case Layout::kPlaneVu:
      return YuvForm::kSinglePlane;
    default:
      return YuvForm::kNone;
  }
}

bool YuvFrames::sameRows(const YuvFrames& other) const {
  // Three rows settle a plane, paired or not.
  for (size_t i = 0; i < planes.size(); ++i) {
    // Looks only at offsets inside one frame; the frame pitch and the number of frames are not
    // compared.
    for (int y = 0; y < std::min(planes[i].rows, 3); ++y) {
      if (planes[i].row(y) != other.planes[i].row(y)) return false;
    }
  }
  return true;
}

YuvFrames callerFrames(const CallerBuffer& caller) {
  const YuvForm form = yuvForm(caller.layout);
  const Dims& dims = caller.dims;
  const Alignment alignment = paddingWords(caller.alignment);
  YuvFrames frames = emptyFrames(caller.data, dims, form, alignUp(dims.w, alignment[0]));
  auto& [luma, first, second] = frames.planes;

  // Take I420 at 100 x 50 with alignments 16, 1 and 1: the luma pitch is 112 and the first chroma
  // plane starts at 5600.
  const ptrdiff_t lumaBytes = alignUp(luma.pitch * dims.h, alignment[1]);
  first.start = lumaBytes;
  if (second.rows != 0) {
    // The chroma pitch is aligned from its own row, not halved from luma: 50 bytes become 64, not
    // 56, and the second plane starts at 5600 + 64 * 25 = 7200. A semi-planar chroma plane skips
    // this and keeps the luma pitch.
    first.pitch = second.pitch = alignUp(first.rowBytes, alignment[0]);
    second.start = first.start + alignUp(first.pitch * first.rows, alignment[1]);
  }
  // Forms with chroma step by two luma planes, so in this example the next frame starts at 11200
  // although the planes end at 8800.
  frames.framePitch = alignUp((form == YuvForm::kSinglePlane ? 1 : 2) * lumaBytes, alignment[2]);
  return frames;
}

YuvFrames tensorFrames(const QenN_Tensor& tensor, YuvForm form, ChromaPitch chromaPitch) {
  const Pitches pitches = cpuPitches(tensor);
  YuvFrames frames = emptyFrames(tensor.data, tensor.dims, form, pitches.row);
  auto& [luma, first, second] = frames.planes;

  // Chroma lives in the tensor's second channel, split in the middle: with a channel pitch of 5600
  // the planes start at 5600 and 8400.
  first.start = pitches.channel;
  second.start = pitches.channel + pitches.channel / 2;
  if (form == YuvForm::kPlanar422) {
    // Each plane has as many rows as luma but only half a channel of room, so two half-width rows
    // share one pitch.
    first.paired = second.paired = true;
  } else if (form == YuvForm::kPlanar420 && chromaPitch == ChromaPitch::kHalf) {
    first.pitch = second.pitch = luma.pitch / 2;
    // At half the pitch, half as many rows fill a quarter of a channel, which puts the second
    // plane at 7000 in the same example.
    second.start = pitches.channel + pitches.channel / 4;
  }
  frames.framePitch = pitches.batch;
  return frames;
}

void copyFrames(const YuvFrames& from, const YuvFrames& to, bool swapChroma) {
  for (int n = 0; n < to.count; ++n) {
    for (size_t i = 0; i < to.planes.size(); ++i) {
      // The target's rows and lengths drive the copy, so the source must have the same form and
      // size. Bytes between rows are not touched.
      const YuvFrames::Plane& plane = to.planes[i];
      for (int y = 0; y < plane.rows; ++y) {
        const uint8_t* source = from.data + n * from.framePitch + from.planes[i].row(y);
        uint8_t* target = to.data + n * to.framePitch + plane.row(y);
        // Exchanges neighbouring bytes of plane 1 alone, which only makes sense where that plane
        // interleaves both chroma channels.
        if (swapChroma && i == 1) {
          copySwapped(source, target, plane.rowBytes);
        } else {
          std::memcpy(target, source, static_cast<size_t>(plane.rowBytes));
        }
      }
    }
  }
}

}  // namespace zephyl::nn
