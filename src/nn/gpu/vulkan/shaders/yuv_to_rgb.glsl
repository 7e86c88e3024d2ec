// A camera frame of bytes to planes R, G, B (or B, G, R): the conversion of the CPU's rules, with
// the CPU's sampling. An invocation converts a 2 x 2 block of output pixels.
//
// The frame is one batch item as the Input operator keeps it on the device, codes in texels: the
// luma in lane 0, the chroma in lane `chromaLane` (lane 1 of the second channel, or lane 0 below
// the luma rows of a one-channel frame). The chroma plane is addressed as a run of texels, `across`
// to a row: chroma sample (k, r) holds its U at texel uStart + r pitch + step k + uOffset and its V
// likewise from vStart. NV21 and NV12 keep pairs of bytes (step 2, the pitch a luma row) and
// I420 two planes of W / 2 samples a row packed one after the other (step 1), as the Input and
// the CPU's one-tensor form hold them. Every read stays inside the planes: the last chroma row
// and sample stand for those past them.
//
// An entry defines Q16_RULE as 1 for the 16.16 rule on bytes (saturated), 0 for the float rule
// (neither clamped nor scaled), BYTES as 1 where the output holds codes, and SEMI_PLANAR as 1 for
// NV21 and NV12. The chroma order and the channel order are specialisation constants.
#include "prelude.glsl"
#include "nn/core/yuv_factors.h"

#if IMAGE_MODE
layout(binding = 0) uniform highp usampler3D frame;
#else
layout(std430, binding = 0) readonly buffer frameBlock { uint frame[]; };
#endif
ACTIVATION_OUT(1, target);

#if SEMI_PLANAR
layout(constant_id = 3) const int kUFirst = 0;  // 1 for NV12's pairs, U before V
layout(constant_id = 4) const int kBgr = 0;     // 1 writes B, G, R
#else
const int kUFirst = 1;
layout(constant_id = 3) const int kBgr = 0;
#endif

layout(push_constant) uniform Push {
  ivec4 outSize;    // W, H, ceil(C / 4), 0
  ivec4 frameSize;  // texels across, down, the chroma lane, the sample step
  ivec4 rows;       // texel where U starts, where V starts, the last chroma row, the last sample
  ivec4 columns;    // the chroma row pitch in texels, 0, 0, 0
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
// Chroma texel `i` of the run, `across` texels to a frame row.
int chromaAt(int i) {
  int across = pc.frameSize.x;
  return int(frameTexel(ivec2(i % across, i / across))[pc.frameSize.z]);
}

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
      int at = row * pc.columns.x + pc.frameSize.w * k;
      int pairStep = pc.frameSize.w - 1;  // 1 inside a pair, 0 for planes
      int u = chromaAt(pc.rows.x + at + (kUFirst != 0 ? 0 : pairStep));
      int v = chromaAt(pc.rows.y + at + (kUFirst != 0 ? pairStep : 0));
      vec3 rgb = toRgb(lumaAt(p), u, v);
      vec3 planes = kBgr != 0 ? rgb.bgr : rgb;
      STORE(target, ivec3(p, 0), size, vec4(planes, 0.0));
    }
  }
}
