// What the 3-D layers share on the CPU: one batch item as channels of volumes, the bordered copy
// of one, and the gather of small zero-filled tiles.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "nn/core/padding.h"
#include "nn/core/tensor_view.h"
#include "nn/ops/volume/conv3d.h"

namespace zephyl::nn {

// Channels of D slices of H rows of W elements. A slice of one row is a 4-D tensor, whose slices
// may have gaps behind them.
template <class T>
struct Volume {
  T* data = nullptr;
  int c = 0;
  Extent3 size;
  ptrdiff_t row = 0;
  ptrdiff_t slice = 0;

  ptrdiff_t slicePitch() const { return slice; }
  ptrdiff_t channelPitch() const { return slice * size.d; }
  T* rowAt(int channel, int z, int y) const {
    return data + channel * channelPitch() + z * slice + y * row;
  }
};

// Batch item n of a CPU tensor.
template <class T>
Volume<T> volumeOf(const QenN_Tensor& tensor, int n) {
  const TensorView<T> view = viewOf<T>(tensor);
  return {view.batch(n),
          view.dims.c,
          {view.dims.d, view.dims.h, view.dims.w},
          view.pitches.row,
          view.pitches.slice};
}

// Summed in 64 bits and held to an int32, so that stored pads cannot wrap it; the layer's checks
// refuse an extent that large.
constexpr Extent3 paddedExtent(const Extent3& size, const Pads3& pads) {
  const auto along = [](int32_t length, const PadPair& pair) {
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t{length} + pair.before + pair.after,
                                                    std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
  };
  return {along(size.d, pads.d), along(size.h, pads.h), along(size.w, pads.w)};
}

// The bordered copy of a volume: `padValue` for constant borders, otherwise the element that the
// type's rule points to, also for pads wider than the data. Rows are `rowAlign`-aligned; columns
// past the padded width are left as they were. Without pads the source is returned as it is.
template <class T>
Volume<const T> makeBorder3D(const Volume<const T>& source, const Pads3& pads, QenN_PadType type,
                             T padValue, T* destination, int rowAlign) {
  if (!pads.any()) return source;
  const Extent3 padded = paddedExtent(source.size, pads);
  const ptrdiff_t row = alignUp(padded.w, rowAlign);
  const Volume<T> result{destination, source.c, padded, row, row * padded.h};
  const int width = source.size.w;
  for (int c = 0; c < source.c; ++c) {
    for (int z = 0; z < padded.d; ++z) {
      const int fromZ = borderIndex(z - pads.d.before, source.size.d, type);
      for (int y = 0; y < padded.h; ++y) {
        const int fromY = borderIndex(y - pads.h.before, source.size.h, type);
        T* to = result.rowAt(c, z, y);
        if (fromZ == kConstantBorder || fromY == kConstantBorder) {
          std::fill_n(to, padded.w, padValue);
          continue;
        }
        const T* from = source.rowAt(c, fromZ, fromY);
        for (int x = 0; x < pads.w.before; ++x) {
          const int fromX = borderIndex(x - pads.w.before, width, type);
          to[x] = fromX == kConstantBorder ? padValue : from[fromX];
        }
        std::copy_n(from, std::max(width, 0), to + pads.w.before);
        for (int x = pads.w.before + width; x < padded.w; ++x) {
          const int fromX = borderIndex(x - pads.w.before, width, type);
          to[x] = fromX == kConstantBorder ? padValue : from[fromX];
        }
      }
    }
  }
  return {result.data, result.c, result.size, result.row, result.slice};
}

// One batch item's block as the convolution's border makers take and give it: the float fields
// or the 8-bit ones are used. Pads in the order D begin, D end, W begin, H begin, W end, H end.
struct QenN_Border3DDesc {
  const float* data = nullptr;
  const uint8_t* bytes = nullptr;
  int32_t c = 0, d = 0, h = 0, w = 0;
  int32_t row = 0;  // in elements
  int32_t slice = 0;
  QenN_PadType padType = QenN_PadType::kConstant;
  int32_t padDBegin = 0, padDEnd = 0, padWBegin = 0, padHBegin = 0, padWEnd = 0, padHEnd = 0;
  uint8_t padByte = 0;
  float padValue = 0.0F;
  float* destination = nullptr;
  uint8_t* byteDestination = nullptr;

  Pads3 pads() const { return {{padDBegin, padDEnd}, {padHBegin, padHEnd}, {padWBegin, padWEnd}}; }
};

// The bordered copies of the two types; without pads the argument comes back as it is.
QenN_Border3DDesc mf_QenN_Conv3D_MakeBorder3D_Neon_FL(QenN_Border3DDesc desc);
QenN_Border3DDesc mf_QenN_MakeBorder3D_Neon_U8(QenN_Border3DDesc desc);

// A tile of at most 4 x 4 x 16 values in a zero-filled block of 256, element (i, j, k) at
// i * 64 + j * 16 + k: `rows` runs `rowStride` apart of `columns` runs `columnStride` apart, each
// of `count` consecutive values. Larger counts are clamped to the block. 8-bit values lose
// `zeroPoint`.
inline constexpr int kTileRows = 4;
inline constexpr int kTileColumns = 4;
inline constexpr int kTileCount = 16;
inline constexpr int kTileSize = kTileRows * kTileColumns * kTileCount;

template <class From, class To>
void packTile(const From* source, int rows, int columns, int count, ptrdiff_t rowStride,
              ptrdiff_t columnStride, To* block, To zeroPoint = To{}) {
  std::fill_n(block, kTileSize, To{});
  rows = std::clamp(rows, 0, kTileRows);
  columns = std::clamp(columns, 0, kTileColumns);
  count = std::clamp(count, 0, kTileCount);
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < columns; ++j) {
      const From* from = source + i * rowStride + j * columnStride;
      To* to = block + i * kTileColumns * kTileCount + j * kTileCount;
      for (int k = 0; k < count; ++k) to[k] = static_cast<To>(static_cast<To>(from[k]) - zeroPoint);
    }
  }
}

inline void packFloatTile(const float* source, int rows, int columns, int count,
                          ptrdiff_t rowStride, ptrdiff_t columnStride, float* block) {
  packTile(source, rows, columns, count, rowStride, columnStride, block);
}

inline void packByteTile(const uint8_t* source, int rows, int columns, int count,
                         ptrdiff_t rowStride, ptrdiff_t columnStride, int16_t* block,
                         int16_t zeroPoint) {
  packTile(source, rows, columns, count, rowStride, columnStride, block, zeroPoint);
}

}  // namespace zephyl::nn
