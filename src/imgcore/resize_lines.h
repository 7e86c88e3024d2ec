// The horizontal pass of the resizers in resize.h: one source row through a column map.
//
// Output i mixes source pixels lo[i] and hi[i], the second with weight[i] / 256, and keeps the 8
// bits of fraction. The window kernels serve each group of eight outputs from one load of 8, 16, 24
// or 32 pixels, by table lookup with offsets from the group's first pixel; the gather kernels take
// any map. All give the same values.
#pragma once

#include <cstdint>

namespace zephyl {

inline constexpr int kResizeWeightBits = 8;
inline constexpr int kResizeGroup = 8;

template <typename In, typename Out>
using ResizeLine = void(const In* src, Out* out, int count, const uint16_t* lo, const uint16_t* hi,
                        const uint16_t* weight);
ResizeLine<uint8_t, uint16_t> ResizeLine_BilinearU8;
ResizeLine<uint16_t, uint32_t> ResizeLine_BilinearU16;
ResizeLine<uint8_t, uint8_t> ResizeLine_NearestU8;
ResizeLine<uint16_t, uint16_t> ResizeLine_NearestU16;

using ResizeLumaLine = void(const uint8_t* src, uint16_t* out, int count, const uint16_t* lo,
                            const uint16_t* hi, const uint16_t* weight, int weightBits,
                            const uint8_t* loOffset, const uint8_t* hiOffset);
ResizeLumaLine ResizeLumaLine_Win8, ResizeLumaLine_Win16, ResizeLumaLine_Win24,
    ResizeLumaLine_Win32, ResizeLumaLine_Gather;

// Copies the pair at byte pairOffset[i]; groupOffset counts pairs.
using ResizeChromaPairs = void(const uint8_t* src, uint8_t* out, int count,
                               const uint16_t* pairOffset, const uint8_t* groupOffset);
ResizeChromaPairs ResizeChromaPairs_Win8, ResizeChromaPairs_Win16, ResizeChromaPairs_Win24,
    ResizeChromaPairs_Win32, ResizeChromaPairs_Gather;

// hi is lo + 1 here, and complement is 256 - weight.
using ResizeBgrLine = void(const uint8_t* src, uint16_t* out, int count, const uint16_t* lo,
                           const uint16_t* weight, const uint16_t* complement,
                           const uint8_t* loOffset, const uint8_t* hiOffset);
ResizeBgrLine ResizeBgrLine_Win8, ResizeBgrLine_Win16, ResizeBgrLine_Win24, ResizeBgrLine_Win32,
    ResizeBgrLine_Gather;

struct ResizeWindowKernels {
  ResizeLumaLine* luma;
  ResizeChromaPairs* chroma;
  ResizeBgrLine* bgr;
};

// The kernels of the narrowest window that holds the largest offset of any group.
const ResizeWindowKernels& resizeKernelsFor(int largestOffset);

}  // namespace zephyl
