// Planes R, G, B (or B, G, R) to a camera frame in the form the Output operator reads: the luma in
// lane 0, the chroma in lane 1, one batch item. The chroma of each 2 x 2 block is that of its last
// pixel, the odd column of the odd row, as on the CPU. Semi-planar frames hold H / 2 rows of
// pairs (V first unless the U-first flag is set); planar 4:2:0 ones U in rows 0 to H / 2 - 1 and
// V in rows H / 2 to H - 1, W / 2 samples a row. Lanes that hold no sample are 0.
//
// An invocation writes the texels of a 2 x 2 block of the frame. An entry defines Q16_RULE as 1
// for the 16.16 rule on codes (BYTES 1) and 0 for the float rule on the 0..255 scale, clamped and
// truncated, and PLANAR as 1 for a planar 4:2:0 frame.
#include "prelude.glsl"
#include "nn/core/yuv_factors.h"

ACTIVATION_IN(0, source);
ACTIVATION_OUT(1, target);

layout(push_constant) uniform Push {
  ivec4 outSize;  // W, H, ceil(C / 4), B, G, R order flag of the source
  ivec4 flags;    // U before V, 0, the source's W and H
} pc;

vec3 rgbAt(ivec2 p) {
  vec3 planes = LOAD(source, ivec3(p, 0), pc.flags.zw).xyz;
  return pc.outSize.w != 0 ? planes.bgr : planes;
}

#if Q16_RULE
int saturated(int sum) { return clamp(sum >> 16, 0, 255); }
float lumaOf(vec3 rgb) {
  ivec3 p = ivec3(rgb);
  return float(saturated(kQ16LumaR * p.r + kQ16LumaG * p.g + kQ16LumaB * p.b + kQ16Half));
}
vec2 chromaOf(vec3 rgb) {
  ivec3 p = ivec3(rgb);
  return vec2(saturated(kQ16UR * p.r + kQ16UG * p.g + kQ16UB * p.b + kQ16ChromaOffset),
              saturated(kQ16VR * p.r + kQ16VG * p.g + kQ16VB * p.b + kQ16ChromaOffset));
}
#else
// In the CPU's order of operations, one rounding each, then clamped and truncated.
float truncated(float sum) { return floor(clamp(sum, 0.0, 255.0)); }
float lumaOf(vec3 p) {
  precise float sum = kFloatLumaR * p.r + kFloatLumaG * p.g + kFloatLumaB * p.b;
  return truncated(sum);
}
vec2 chromaOf(vec3 p) {
  precise float u = kFloatChromaOffset + kFloatUR * p.r + kFloatUG * p.g + kFloatUB * p.b;
  precise float v = kFloatChromaOffset + kFloatVR * p.r + kFloatVG * p.g + kFloatVB * p.b;
  return vec2(truncated(u), truncated(v));
}
#endif

// The chroma byte of texel p, or 0 where the frame keeps none.
float chromaByteAt(ivec2 p) {
  ivec2 size = pc.outSize.xy;
  int pairRows = size.y / 2;
#if PLANAR
  int row = p.y < pairRows ? p.y : p.y - pairRows;
  if (p.x >= size.x / 2 || p.y >= 2 * pairRows) return 0.0;
  vec2 uv = chromaOf(rgbAt(ivec2(2 * p.x + 1, 2 * row + 1)));
  return p.y < pairRows ? uv.x : uv.y;
#else
  if (p.y >= pairRows) return 0.0;
  vec2 uv = chromaOf(rgbAt(ivec2(p.x | 1, 2 * p.y + 1)));
  bool first = (p.x & 1) == 0;
  return first == (pc.flags.x != 0) ? uv.x : uv.y;
#endif
}

void main() {
  ivec3 g = ivec3(gl_GlobalInvocationID);
  if (g.z != 0) return;
  ivec2 size = pc.outSize.xy;
  for (int dy = 0; dy < 2; ++dy) {
    for (int dx = 0; dx < 2; ++dx) {
      ivec2 p = 2 * g.xy + ivec2(dx, dy);
      if (p.x >= size.x || p.y >= size.y) continue;
      STORE(target, ivec3(p, 0), size, vec4(lumaOf(rgbAt(p)), chromaByteAt(p), 0.0, 0.0));
    }
  }
}
