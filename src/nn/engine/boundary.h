// The geometry of a caller's buffer and of the CPU tensor across from it, and the copy between
// them.
#pragma once

#include <array>
#include <cstdint>

#include "nn/core/io_layers.h"
#include "nn/core/tensor_copy.h"

namespace zephyl::nn {

// For the layouts NCHW, NHWC, NCDHW and NDHWC.
Pitches callerPitches(const CallerBuffer& caller);

// As cpuPitches, but a tensor of the layout NHWC, which only occurs here, is dense and interleaved.
Pitches boundaryPitches(const QenN_Tensor& tensor);

// Whether both put every element at the same place, with the same padding behind it.
bool sameGeometry(const CallerBuffer& caller, const QenN_Tensor& tensor);

template <class T>
TensorView<T> callerView(const CallerBuffer& caller) {
  return {static_cast<T*>(caller.data.get()), caller.dims, callerPitches(caller)};
}

template <class T>
TensorView<T> boundaryView(const QenN_Tensor& tensor) {
  return {tensor.dataAs<T>(), tensor.dims, boundaryPitches(tensor)};
}

// Between a caller and a tensor of the same element type, which is 1, 2 or 4 bytes wide.
enum class Direction { kToTensor, kToCaller };
void copyAcross(const CallerBuffer& caller, const QenN_Tensor& tensor, Direction direction);

// The plane structures of the YUV layouts.
enum class YuvForm { kNone, kSemiPlanar, kPlanar420, kPlanar422, kSinglePlane };
YuvForm yuvForm(Layout layout);

// A batch of YUV frames as planes of bytes.
struct YuvFrames {
  struct Plane {
    ptrdiff_t start = 0;
    ptrdiff_t pitch = 0;
    int rows = 0;
    int rowBytes = 0;
    bool paired = false;  // two rows lie back to back in each pitch

    ptrdiff_t row(int y) const {
      return start + (paired ? y / 2 * pitch + y % 2 * rowBytes : y * pitch);
    }
  };

  uint8_t* data = nullptr;
  int count = 0;
  ptrdiff_t framePitch = 0;
  std::array<Plane, 3> planes{};  // those that the form lacks have no rows

  // Frames lie two luma planes apart, so heavily padded chroma can run into the next one.
  bool overlap() const {
    return count > 1 && planes[2].start + planes[2].rows * planes[2].pitch > framePitch;
  }

  // Whether the rows of one frame lie at the same offsets in both.
  bool sameRows(const YuvFrames& other) const;
};

YuvFrames callerFrames(const CallerBuffer& caller);

// Planar 4:2:0 has two forms in a tensor. An Input packs chroma rows at half the luma pitch;
// operators that make YUV write each at the start of a whole pitch.
enum class ChromaPitch { kHalf, kWhole };
YuvFrames tensorFrames(const QenN_Tensor& tensor, YuvForm form, ChromaPitch chromaPitch);

// `swapChroma` exchanges the bytes of each pair in the second plane.
void copyFrames(const YuvFrames& from, const YuvFrames& to, bool swapChroma = false);

}  // namespace zephyl::nn
