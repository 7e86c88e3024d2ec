// Services every layer shares: 16-byte aligned float buffers, the bordered copy of a planar map
// and the per-plane bias add.
#pragma once

#include <cstdint>
#include <memory>

#include "cpucnn/net.h"

namespace zephyl::cpucnn {

// The most floats a bordered copy may hold: far above any model, far below overflow.
inline constexpr int64_t kMaxBorderedFloats = int64_t{1} << 26;

inline constexpr uint32_t kBorderNull = 290;
inline constexpr uint32_t kBorderBadPad = 292;

// A block of at least `bytes` bytes at a 16-byte boundary; null when memory is short.
void* dvFastMalloc_Align16Byte(uint64_t bytes);
void dvFastFree_Align16Byte(void* block);

struct AlignedFree {
  void operator()(void* block) const { dvFastFree_Align16Byte(block); }
};
using AlignedFloats = std::unique_ptr<float[], AlignedFree>;
inline AlignedFloats alignedFloats(int64_t count) {
  return AlignedFloats(static_cast<float*>(dvFastMalloc_Align16Byte(uint64_t(count) * 4)));
}

// Writes `channels` planes of (top + height + bottom) x (left + width + right) floats, dstPitch
// apart: the source planes inside a constant or replicated border. All pads 0 writes nothing.
uint32_t dvMakeBorderImg(const float* src, int32_t channels, int32_t height, int32_t width,
                         int32_t srcPitch, const DravikPad* pad, int32_t dstPitch, float* dst);
// The same without log lines.
uint32_t dvMakeBorderImgNoLog(const float* src, int32_t channels, int32_t height, int32_t width,
                              int32_t srcPitch, const DravikPad* pad, int32_t dstPitch, float* dst);

// Adds bias[c] to the first h x w floats of each plane c.
void dvAddPlaneBias(float* data, int32_t channels, int32_t h, int32_t w, int32_t pitch,
                    const float* bias);

// A bordered copy of a whole image that owns its planes; a plain copy when all pads are 0.
struct BorderedImage {
  AlignedFloats data;
  DravikImg img{};
};
// 0, 3 when memory is short, or the border maker's code.
uint32_t makeBordered(const DravikImg& src, const DravikPad& pad, BorderedImage& out,
                      bool log = false);

}  // namespace zephyl::cpucnn
