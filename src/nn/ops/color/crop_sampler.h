// The one sampler behind every crop, resize and rotation of a camera image: where each output
// pixel reads its source, as two columns and two rows with their weights.
//
//   - bilinear: Q22 tables over the crop, built once per forward;
//   - nearest: 16.16 steps from the crop origin, clamped to the last source column and row; the
//     steps and positions are held in 64 bits, where a crop of any stored size fits;
//   - rotation: 16.16 stepping along the turned row; points outside the source, or on its last row
//     or column, are black.
#pragma once

#include <algorithm>
#include <cstdint>

#include "imgcore/numeric.h"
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
  explicit CropSampler(const QenN_CropResizeArgs& args)
      : args_(args), stepX_(nearestStep(args.scaleX)), stepY_(nearestStep(args.scaleY)) {}
  Source at(int column, int row) const;

  // Bilinear only: one axis of the source, the same for a whole output column or row.
  struct Axis {
    Tap luma;
    Tap chroma;
  };
  Axis across(int column) const {
    const QenN_BilinearTap<int32_t>& tap = args_.columns[column];
    const int first = within(tap.first, args_.cropWidth);
    const int second = within(tap.second, args_.cropWidth);
    const int32_t weight = fraction(tap.weight);
    return {{args_.cropX + first, args_.cropX + second, weight},
            {chromaColumn(first), chromaColumn(second), weight}};
  }
  Axis down(int row) const {
    const QenN_BilinearTap<int32_t>& tap = args_.rows[row];
    const int top = within(tap.first, args_.cropHeight);
    const int bottom = within(tap.second, args_.cropHeight);
    const int32_t weight = fraction(tap.weight);
    return {{args_.cropY + top, args_.cropY + bottom, weight},
            {chromaRow(top), chromaRow(bottom), weight}};
  }
  bool bilinear() const { return args_.resizeMode == 0; }

 private:
  // The tables lie in scratch at a stored offset, which a damaged image may let the output's
  // writes reach: a tap is held to the crop as it is read.
  static int within(uint32_t tap, int32_t extent) {
    return static_cast<int>(std::min<int64_t>(tap, std::max(extent - 1, 0)));
  }
  int32_t fraction(int32_t weight) const {
    return std::clamp(weight, 0, int32_t{1} << args_.tableShift);
  }
  int chromaColumn(int offset) const {
    return args_.pairedChromaColumns ? (args_.cropX & ~1) + (offset & ~1) : args_.cropX + offset;
  }
  int chromaRow(int offset) const {
    return args_.halvedChromaRows ? (args_.cropY & ~1) + (offset & ~1) : args_.cropY + offset;
  }

  // The scale times 65536, truncated: a crop 32768 times the output's size passes an int32.
  static int64_t nearestStep(float scale) {
    return saturateCast<int64_t>(static_cast<double>(scale) * 65536.0);
  }
  // Sample `index` of an axis that starts at `origin`, clamped to the source's last one.
  static int nearestPosition(int32_t origin, int index, int64_t step, int32_t length) {
    return static_cast<int>(
        std::min<int64_t>(origin + ((index * step) >> kStepShift), int64_t{length} - 1));
  }

  QenN_CropResizeArgs args_;
  int64_t stepX_;
  int64_t stepY_;
};

// The turned and zoomed mapping, in 16.16 fixed point.
struct RotationSteps {
  int32_t x0, y0;            // source position of output pixel (0, 0)
  int32_t columnX, columnY;  // per output column: x += columnX, y -= columnY
  int32_t rowX, rowY;        // per output row
};

RotationSteps rotationSteps(const QenN_RotateParams& params, int outHeight, int outWidth);

// Two's-complement steps, as 32-bit registers wrap.
inline int32_t wrapped(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

// Inline: they run once for every output pixel.
inline Source CropSampler::at(int column, int row) const {
  Source source{true, kTableShift, {}, {}, {}, {}};
  if (bilinear()) {
    const Axis x = across(column);
    const Axis y = down(row);
    source.x = x.luma;
    source.y = y.luma;
    source.chromaX = x.chroma;
    source.chromaY = y.chroma;
    return source;
  }
  // Nearest: absolute positions, clamped to the source rather than to the crop.
  const int x = nearestPosition(args_.cropX, column, stepX_, args_.inputWidth);
  const int y = nearestPosition(args_.cropY, row, stepY_, args_.inputHeight);
  source.x = source.chromaX = {x, x, 0};
  source.y = source.chromaY = {y, y, 0};
  return source;
}

// The source of output pixel (column, row) of a source of `width` x `height` pixels.
inline Source rotatedSource(const RotationSteps& steps, int column, int row, int width,
                            int height) {
  const int32_t x =
      wrapped(int64_t{steps.x0} + int64_t{row} * steps.rowX + int64_t{column} * steps.columnX);
  const int32_t y =
      wrapped(int64_t{steps.y0} + int64_t{row} * steps.rowY - int64_t{column} * steps.columnY);
  Source source{false, kStepShift, {}, {}, {}, {}};
  const int xi = x >> kStepShift;
  const int yi = y >> kStepShift;
  if (x < 0 || y < 0 || xi >= width - 1 || yi >= height - 1) return source;
  const int32_t fx = x & 0xFFFF;
  const int32_t fy = y & 0xFFFF;
  source.inside = true;
  source.x = source.chromaX = {xi, xi + 1, fx};
  source.y = source.chromaY = {yi, yi + 1, fy};
  return source;
}

}  // namespace zephyl::nn::color
