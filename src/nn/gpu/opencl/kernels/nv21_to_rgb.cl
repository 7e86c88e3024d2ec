// Semi-planar 4:2:0 frames to planes R, G, B (or B, G, R). The frame is bytes as the Input operator
// stores it: luma in one plane, the interleaved chroma pairs at half height in the next; or, in a
// frame of one channel, the pairs in the rows below the luma. A work item converts one quad of one
// output row, with the full-range Q16 rule of the CPU path.
//
// words: frame pitch (row, slice), result pitch, frame width, result rows, RGB order flag, V-first
// flag, the last chroma row and pair that lie inside the frame, as the CPU takes them, and the
// plane and row where the chroma starts.

#include "yuv_factors.h"

#if IMAGE_MODE
#define FrameIn __read_only image2d_array_t
INLINE int frameByte(FrameIn frame, int2 pitch, int x, int y, int plane) {
  const uint4 quad = read_imageui(frame, kSampler, (int4)(x >> 2, y, plane, 0));
  const uint2 pair = (x & 2) ? quad.hi : quad.lo;
  return (int)((x & 1) ? pair.y : pair.x);
}
#else
#define FrameIn __global const uchar*
INLINE int frameByte(FrameIn frame, int2 pitch, int x, int y, int plane) {
  return frame[rowOffset(pitch, y, plane) + x];
}
#endif

// The CPU's rule with its own constants, the rounding half folded into the luma.
INLINE float3 q16ToRgb(int y, int u, int v) {
  const int luma = y * 65536 + kQ16Half;
  u -= 128;
  v -= 128;
  const int3 sums = (int3)(luma + kQ16Red * v, luma - kQ16GreenU * u - kQ16GreenV * v,
                           luma + kQ16Blue * u);
  return convert_float3(clamp(sums >> 16, (int3)(0), (int3)(255)));
}

// One quad of one row.
INLINE void convertQuad(FrameIn frame, TensorOut result, int16 words, int quad, int y) {
  const int2 framePitch = words.s01, resultPitch = words.s23;
  const int width = words.s4, rgbOrder = words.s6, vFirst = words.s7;
  const int chromaPlane = words.sa;
  const int chromaRow = words.sb + min(y >> 1, words.s8);
  float values[3][4];
  UNROLL for (int lane = 0; lane < 4; ++lane) {
    // Lanes past the width fill padding with the last pixel's colour.
    const int x = min(4 * quad + lane, width - 1);
    const int pair = min(x & ~1, words.s9);
    const int first = frameByte(frame, framePitch, pair, chromaRow, chromaPlane);
    const int second = frameByte(frame, framePitch, pair + 1, chromaRow, chromaPlane);
    const float3 rgb = q16ToRgb(frameByte(frame, framePitch, x, y, 0), vFirst ? second : first,
                                vFirst ? first : second);
    values[0][lane] = rgbOrder ? rgb.x : rgb.z;
    values[1][lane] = rgb.y;
    values[2][lane] = rgbOrder ? rgb.z : rgb.x;
  }
  UNROLL for (int plane = 0; plane < 3; ++plane) {
    storeQuad(result, resultPitch, quad, y, plane,
              (float4)(values[plane][0], values[plane][1], values[plane][2], values[plane][3]));
  }
}

// A work item covers TILE_H rows of one quad; rows past the frame are left alone.
__kernel void KERNEL_NAME(FrameIn frame, TensorOut result, int16 words) {
  const int rows = words.s5;
  const int quad = get_global_id(0), top = TILE_H * get_global_id(1);
  UNROLL for (int row = 0; row < TILE_H; ++row) {
    if (top + row < rows) convertQuad(frame, result, words, quad, top + row);
  }
}
