// Where the samples of one batch item of a YUV image lie, in the engine's plane layouts: luma and
// chroma in one tensor or in several, chroma interleaved, planar or packed with the luma.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "nn/core/layer.h"
#include "nn/core/result.h"

namespace zephyl::nn::color {

template <class Byte>
struct YuvPlanes {
  Byte* luma = nullptr;
  ptrdiff_t lumaPitch = 0;
  int lumaStep = 1;  // bytes from one pixel's luma to the next
  Byte* u = nullptr;
  Byte* v = nullptr;
  ptrdiff_t chromaPitch = 0;
  int chromaStep = 1;       // bytes from one chroma sample (a pair of pixels) to the next
  int chromaRowShift = 1;   // 1 where two luma rows share one of chroma
  ptrdiff_t secondRow = 0;  // planar 4:2:2 keeps two chroma rows in a pitch, this far apart
  int chromaRows = 0;       // what the planes hold: samplers stay inside
  int chromaColumns = 0;

  Byte* lumaAt(int x, int y) const { return luma + y * lumaPitch + x * lumaStep; }
  // The chroma of luma pixel (x, y) lies chromaRowStart(y) + chromaColumnOffset(x) into u and v.
  ptrdiff_t chromaRowStart(int y) const {
    const int row = std::min(y >> chromaRowShift, chromaRows - 1);
    return secondRow != 0 ? (row >> 1) * chromaPitch + (row & 1) * secondRow : row * chromaPitch;
  }
  ptrdiff_t chromaColumnOffset(int x) const {
    return ptrdiff_t{std::min(x >> 1, chromaColumns - 1)} * chromaStep;
  }
  ptrdiff_t chromaOffset(int x, int y) const { return chromaRowStart(y) + chromaColumnOffset(x); }
};

// The source families, by how their chroma is stored.
enum class YuvKind : uint8_t {
  kSemiPlanar,  // NV21 / NV12
  kYv12,        // planar 4:2:0, V before U
  kI420,        // planar 4:2:0, U before V
  kPlanar422,   // planar 4:2:2, U before V
  kYuyv,        // packed Y0 U Y1 V
  kUyvy,        // packed U Y0 V Y1
};

// What a kind prints when its inputs do not form an image, as the kind has it: printf formats of
// the chroma and luma dims in pairs (B, C, H, W), of the two layouts, and of the input count. A
// null text is printed in the common form, naming the operator.
struct YuvInputTexts {
  const char* wrongDims = nullptr;
  const char* wrongLayouts = nullptr;
  const char* wrongCount = nullptr;
  // A semi-planar chroma order other than NV21 and NV12 is refused with kUnsupported and no line:
  // the kind prints the lines of a selector it cannot take.
  bool quietOrder = false;
};

// The planes of batch `batch` of the layer's inputs, or the failure (with its line printed) that
// keeps them from being read. `name` names the operator in messages. `lumaRows` receives the luma
// plane's height.
Result findYuvPlanes(YuvKind kind, const LayerView& op, int batch, const char* name,
                     YuvPlanes<const uint8_t>& planes, int& lumaRows, int& lumaColumns,
                     const YuvInputTexts& texts = {});

}  // namespace zephyl::nn::color
