// The one sampler behind every crop, resize and rotation of a camera image: where each output
// pixel reads its source, as two columns and two rows with their weights.
//
//   - bilinear: Q22 tables over the crop, built once per forward;
//   - nearest: 16.16 steps from the crop origin, clamped to the last source column and row;
//   - rotation: 16.16 stepping along the turned row; points outside the source, or on its last row
//     or column, are black.
#pragma once

#include <cstdint>

#include "nn/cpukernels/bilinear.h"
#include "nn/ops/color/color_layers.h"

namespace zephyl::nn::color {

inline constexpr int kTableShift = 22;  // fraction bits of the bilinear tables
inline constexpr int kStepShift = 16;   // of the nearest steps and the rotation

// Two neighbours on one axis and the weight of the second, in Q`shift`.
struct Tap {
  int first;
  int second;
  int32_t weight;
};

// One output pixel's source: luma positions, and the positions at which its chroma is read (in
// luma pixels; the planes halve them as their layout says). `inside` false makes it black.
struct Source {
  bool inside;
  int shift;
  Tap x, y;
  Tap chromaX, chromaY;
};

// The argument record that every crop kernel takes; one per forward, reused for each batch.
struct QenN_CropResizeArgs {
  int32_t inputHeight;  // luma rows
  int32_t inputWidth;   // in pixels
  int32_t outputHeight;
  int32_t outputWidth;
  int32_t channelOrder;
  int32_t cropX;
  int32_t cropY;
  int32_t cropHeight;
  int32_t cropWidth;
  int32_t resizeMode;  // 0 bilinear, 1 nearest
  float scaleY;        // crop height / output height
  float scaleX;
  const QenN_BilinearTap<int32_t>* columns;  // bilinear: output width taps, then the rows
  const QenN_BilinearTap<int32_t>* rows;
  int32_t tableShift;
  bool pairedChromaColumns;  // chroma column of the pair at the crop origin (planes), or of
                             // the pixel itself (packed rows)
  bool halvedChromaRows;     // 4:2:0: rows of pairs counted from the crop origin's, as columns
};

// Bilinear or nearest crop; the tables must hold output width + height taps for bilinear.
class CropSampler {
 public:
  explicit CropSampler(const QenN_CropResizeArgs& args) : args_(args) {
    stepX_ = static_cast<int32_t>(args.scaleX * 65536.0F);
    stepY_ = static_cast<int32_t>(args.scaleY * 65536.0F);
  }
  Source at(int column, int row) const;

 private:
  int chromaColumn(int offset) const {
    return args_.pairedChromaColumns ? (args_.cropX & ~1) + (offset & ~1) : args_.cropX + offset;
  }
  int chromaRow(int offset) const {
    return args_.halvedChromaRows ? (args_.cropY & ~1) + (offset & ~1) : args_.cropY + offset;
  }

  QenN_CropResizeArgs args_;
  int32_t stepX_;
  int32_t stepY_;
};

// The turned and zoomed mapping, in 16.16 fixed point.
struct RotationSteps {
  int32_t x0, y0;            // source position of output pixel (0, 0)
  int32_t columnX, columnY;  // per output column: x += columnX, y -= columnY
  int32_t rowX, rowY;        // per output row
};

RotationSteps rotationSteps(const QenN_RotateParams& params, int outHeight, int outWidth);

// The source of output pixel (column, row) of a source of `width` x `height` pixels.
Source rotatedSource(const RotationSteps& steps, int column, int row, int width, int height);

}  // namespace zephyl::nn::color
