#include "nn/engine/hvx_tensor_table.h"

#include <cstring>
#include <limits>

namespace zephyl::nn {
namespace {

constexpr int64_t kBatchedItems = 128;  // the batched layout pads N to this many items

enum : uint32_t {
  kPlanar = 0,
  kInterleaved = 4,
  kSemiPlanarVu = 16,
  kSemiPlanarUv = 17,
  kPlanar5d = 18,
  kInterleaved5d = 19,
  kBatched = 22,
  kYv12 = 23,
  kI420 = 24,
  kYuv422 = 25,
  kYuyv = 26,
  kPlaneY = 39,
  kPlaneVu = 43,
  kUyvy = 46,
};

// x rounded up to a multiple of a, by truncating division; an alignment of 0 gives 0.
constexpr int64_t roundUp(int64_t x, int64_t a) { return a == 0 ? 0 : ((x - 1) / a + 1) * a; }

struct Geometry {
  int64_t c, h, w, d, a0, a1, a2, a3;
};

Geometry geometryOf(const QenN_HvxTensorRec& record) {
  return {record.dims[1],  record.dims[2],  record.dims[3],  record.dims[4],
          record.align[0], record.align[1], record.align[2], record.align[3]};
}

bool isPlaneLayout(uint32_t layout) {
  return layout == kPlanar || layout == kYuyv || layout == kUyvy ||
         (layout >= kPlaneY && layout <= kPlaneVu);
}

}  // namespace

int64_t QenN_HvxPlaneElems(const QenN_HvxTensorRec& record) {
  const auto [c, h, w, d, a0, a1, a2, a3] = geometryOf(record);
  const uint32_t layout = record.layout;
  if (isPlaneLayout(layout)) return roundUp(c * roundUp(h * roundUp(w, a0), a1), a2);
  switch (layout) {
    case kInterleaved:
    case kInterleaved5d:
      return roundUp(c, a0);
    case kSemiPlanarVu:
    case kSemiPlanarUv:
      return roundUp(3 * roundUp(h * roundUp(w, a0), a1) / 2, a2);
    case kPlanar5d:
      return roundUp(c * roundUp(d * roundUp(h * roundUp(w, a0), a1), a2), a3);
    case kBatched:
      return c * kBatchedItems;
    case kYv12:
    case kI420:
      return roundUp(roundUp(w, a0) * h + (h / 2) * roundUp(w / 2, a0) * 2, a2);
    case kYuv422:
      return roundUp(h * (roundUp(w, a0) + 2 * roundUp(w / 2, a0)), a2);
    default:
      return 0;
  }
}

int64_t QenN_HvxItemElems(const QenN_HvxTensorRec& record) {
  const auto [c, h, w, d, a0, a1, a2, a3] = geometryOf(record);
  const uint32_t layout = record.layout;
  if (isPlaneLayout(layout)) return QenN_HvxPlaneElems(record);
  switch (layout) {
    case kSemiPlanarVu:
    case kSemiPlanarUv:
    case kPlanar5d:
    case kYv12:
    case kI420:
    case kYuv422:
      return QenN_HvxPlaneElems(record);
    case kInterleaved:
      return roundUp(h * roundUp(w * roundUp(c, a0), a1), a2);
    case kInterleaved5d:
      return roundUp(d * roundUp(h * roundUp(w * roundUp(c, a0), a1), a2), a3);
    case kBatched:
      return h * c * w;
    default:
      return 0;
  }
}

int64_t hvxBufferBytes(const QenN_HvxTensorRec& record) {
  const int64_t n =
      record.layout == kBatched ? roundUp(record.dims[0], kBatchedItems) : int64_t{record.dims[0]};
  return n * QenN_HvxItemElems(record) * static_cast<int64_t>(record.dataType & 15U);
}

std::optional<uint32_t> hvxWireLength(const QenN_HvxTensorRec& record) {
  const int64_t bytes = hvxBufferBytes(record);
  if (bytes < 0 || bytes > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(bytes);
}

int hvxShapeOf(const QenN_HvxTensorRec& record, int32_t* out, int capacity) {
  int count = 1;
  for (int i = 0; i < 5; ++i) {
    if (record.dims[i] >= 2) count = i + 1;
  }
  if (out == nullptr) return count;
  if (count < capacity) {
    std::memcpy(out, record.dims, sizeof(int32_t) * static_cast<size_t>(count));
    out[count] = 0;
    return count;
  }
  const int copied = capacity > 0 ? capacity : 0;
  std::memcpy(out, record.dims, sizeof(int32_t) * static_cast<size_t>(copied));
  return copied;
}

void hvxWidenBytes(const QenN_HvxTensorRec& record, std::span<float> buffer, int64_t rowElements) {
  if (rowElements <= 0) return;
  const float scale = record.scale;
  const float offset = scale * static_cast<float>(record.zeroPoint);
  const auto rows = static_cast<int64_t>(buffer.size()) / rowElements;
  for (int64_t row = 0; row < rows; ++row) {
    float* values = buffer.data() + row * rowElements;
    const auto* bytes = reinterpret_cast<const unsigned char*>(values) + 3 * rowElements;
    // Element i is written to bytes 4i to 4i + 3 and read from byte 3E + i: increasing order
    // never overwrites a byte that is still to be read.
    for (int64_t i = 0; i < rowElements; ++i) {
      const unsigned char q = bytes[i];
      const float value = scale * static_cast<float>(q) - offset;
      std::memcpy(values + i, &value, sizeof value);
    }
  }
}

}  // namespace zephyl::nn
