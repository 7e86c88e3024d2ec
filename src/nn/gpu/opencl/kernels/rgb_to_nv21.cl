// Planes R, G, B (or B, G, R) to a semi-planar 4:2:0 frame in the form that the Output operator
// reads: luma in one plane, the interleaved chroma pairs at half height in the next. The values
// are those of the CPU's rule for float planes: the 0..255 scale, clamped and truncated, and the
// chroma of each 2 x 2 block is that of its last pixel, the odd column of the odd row.
//
// A work item covers a quad of two rows: four luma values in each, and the two chroma pairs of
// the blocks below them. words: source pitch (row, slice), frame pitch, RGB order flag, V-first
// flag.

#include "yuv_factors.h"

INLINE float clampedByte(float value) { return floor(clamp(value, 0.0f, 255.0f)); }

INLINE float lumaOf(float3 rgb) {
  return clampedByte(kFloatLumaR * rgb.x + kFloatLumaG * rgb.y + kFloatLumaB * rgb.z);
}

INLINE float2 chromaOf(float3 rgb) {
  return (float2)(clampedByte(kFloatChromaOffset + kFloatUR * rgb.x + kFloatUG * rgb.y +
                              kFloatUB * rgb.z),
                  clampedByte(kFloatChromaOffset + kFloatVR * rgb.x + kFloatVG * rgb.y +
                              kFloatVB * rgb.z));
}

// A quad of one row as R, G, B, whichever order its planes hold.
INLINE void loadRgb(TensorIn source, int2 pitch, int quad, int y, int rgbOrder, float4* rgb) {
  UNROLL for (int c = 0; c < 3; ++c) {
    rgb[c] = loadQuad(source, pitch, quad, y, rgbOrder ? c : 2 - c);
  }
}

INLINE float4 lumaQuad(const float4* rgb) {
  return (float4)(lumaOf((float3)(rgb[0].s0, rgb[1].s0, rgb[2].s0)),
                  lumaOf((float3)(rgb[0].s1, rgb[1].s1, rgb[2].s1)),
                  lumaOf((float3)(rgb[0].s2, rgb[1].s2, rgb[2].s2)),
                  lumaOf((float3)(rgb[0].s3, rgb[1].s3, rgb[2].s3)));
}

__kernel void KERNEL_NAME(TensorIn source, TensorOut frame, int8 words) {
  const int2 sourcePitch = words.s01, framePitch = words.s23;
  const int rgbOrder = words.s4, vFirst = words.s5;
  const int quad = get_global_id(0), pairRow = get_global_id(1), top = 2 * pairRow;

  float4 upper[3];
  float4 lower[3];
  loadRgb(source, sourcePitch, quad, top, rgbOrder, upper);
  loadRgb(source, sourcePitch, quad, top + 1, rgbOrder, lower);
  storeQuad(frame, framePitch, quad, top, 0, lumaQuad(upper));
  storeQuad(frame, framePitch, quad, top + 1, 0, lumaQuad(lower));

  // (u, v) of the odd pixels of the lower row.
  const float2 left = chromaOf((float3)(lower[0].s1, lower[1].s1, lower[2].s1));
  const float2 right = chromaOf((float3)(lower[0].s3, lower[1].s3, lower[2].s3));
  const float4 pairs = vFirst ? (float4)(left.y, left.x, right.y, right.x)
                              : (float4)(left.x, left.y, right.x, right.y);
  storeQuad(frame, framePitch, quad, pairRow, 1, pairs);
}
