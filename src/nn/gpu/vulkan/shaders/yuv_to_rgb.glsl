// A camera frame of bytes to planes R, G, B (or B, G, R): the conversion of the CPU's rules, with
// the CPU's sampling. An invocation converts a 2 x 2 block of output pixels.
//
// The frame is one batch item as the Input operator keeps it on the device, codes in texels: the
// luma in lane 0, the chroma in lane `chromaLane` (lane 1 of the second channel, or lane 0 below
// the luma rows of a one-channel frame). Chroma sample (k, r) holds its U at texel
// (step k + uOffset, uRow + r) and its V at (step k + vOffset, vRow + r): pairs of bytes for
// NV21 and NV12 (step 2), two planes one below the other for I420 and YV12 (step 1). Every read
// stays inside the planes: the last chroma row and sample stand for those past them.
//
// An entry defines Q16_RULE as 1 for the 16.16 rule on bytes (saturated), 0 for the float rule
// (neither clamped nor scaled), and BYTES as 1 where the output holds codes.
#include "prelude.glsl"
#include "nn/core/yuv_factors.h"

#if IMAGE_MODE
layout(binding = 0) uniform highp usampler3D frame;
#else
layout(std430, binding = 0) readonly buffer frameBlock { uint frame[]; };
#endif
ACTIVATION_OUT(1, target);

layout(push_constant) uniform Push {
  ivec4 outSize;    // W, H, ceil(C / 4), B, G, R order flag
  ivec4 frameSize;  // texels across, down, the chroma lane, the sample step
  ivec4 rows;       // first row of U, of V, the last chroma row, the last chroma sample
  ivec4 columns;    // U's offset in a sample, V's
} pc;

uvec4 frameTexel(ivec2 p) {
#if IMAGE_MODE
  return texelFetch(frame, ivec3(p, 0), 0);
#else
  uint word = frame[texelIndex(ivec3(p, 0), pc.frameSize.xy)];
  return (uvec4(word) >> uvec4(0, 8, 16, 24)) & 0xFFu;
#endif
}

int lumaAt(ivec2 p) { return int(frameTexel(p).x); }
int chromaAt(ivec2 p) { return int(frameTexel(p)[pc.frameSize.z]); }

vec3 toRgb(int y, int u, int v) {
#if Q16_RULE
  int luma = y * 65536 + kQ16Half;
  u -= 128;
  v -= 128;
  ivec3 sums = ivec3(luma + kQ16Red * v, luma - kQ16GreenU * u - kQ16GreenV * v, luma + kQ16Blue * u);
  return vec3(clamp(sums >> 16, ivec3(0), ivec3(255)));
#else
  // In the CPU's order of operations, one rounding each.
  precise float luma = float(y);
  precise float blue = float(u) - 128.0;
  precise float red = float(v) - 128.0;
  precise float r = luma + kFloatRed * red;
  precise float g = luma - kFloatGreenV * red - kFloatGreenU * blue;
  precise float b = luma + kFloatBlue * blue;
  return vec3(r, g, b);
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
      int k = min(p.x >> 1, pc.rows.w);
      int row = min(p.y >> 1, pc.rows.z);
      int at = pc.frameSize.w * k;
      int u = chromaAt(ivec2(at + pc.columns.x, pc.rows.x + row));
      int v = chromaAt(ivec2(at + pc.columns.y, pc.rows.y + row));
      vec3 rgb = toRgb(lumaAt(p), u, v);
      vec3 planes = pc.outSize.w != 0 ? rgb.bgr : rgb;
      STORE(target, ivec3(p, 0), size, vec4(planes, 0.0));
    }
  }
}
