#version 450
// Bilinear resizing of 8-bit tensors: an invocation blends the four input texels around its
// sampling position in real values and writes the output's codes.
#extension GL_GOOGLE_include_directive : require
#define BYTES 1
#include "prelude.glsl"

ACTIVATION_IN(0, source);
ACTIVATION_OUT(1, target);

layout(push_constant) uniform Push {
  ivec4 inSize;   // W, H, C, batch (N times D)
  ivec4 outSize;  // W, H, C, half-pixel flag
  vec4 ratio;     // input positions per output position, across and down
  vec4 quant;     // input scale and zero point, output scale and zero point
} pc;

// The input position that output position `at` samples, held inside the input.
float sourceOf(int at, float ratio, int length) {
  float position = pc.outSize.w != 0 ? (float(at) + 0.5) * ratio - 0.5 : float(at) * ratio;
  return clamp(position, 0.0, float(length - 1));
}

void main() {
  ivec3 g = ivec3(gl_GlobalInvocationID);
  int c4 = divideUp(pc.outSize.z, 4);
  if (g.x >= pc.outSize.x || g.y >= pc.outSize.y || g.z >= c4 * pc.inSize.w) return;
  vec2 at = vec2(sourceOf(g.x, pc.ratio.x, pc.inSize.x), sourceOf(g.y, pc.ratio.y, pc.inSize.y));
  ivec2 low = ivec2(floor(at));
  ivec2 high = min(low + 1, pc.inSize.xy - 1);
  vec2 f = at - vec2(low);
  vec4 a = LOAD(source, ivec3(low.x, low.y, g.z), pc.inSize.xy);
  vec4 b = LOAD(source, ivec3(high.x, low.y, g.z), pc.inSize.xy);
  vec4 c = LOAD(source, ivec3(low.x, high.y, g.z), pc.inSize.xy);
  vec4 d = LOAD(source, ivec3(high.x, high.y, g.z), pc.inSize.xy);
  vec4 codes = mix(mix(a, b, f.x), mix(c, d, f.x), f.y);
  vec4 result = quantize((codes - pc.quant.y) * pc.quant.x, pc.quant.z, pc.quant.w);
  STORE(target, g, pc.outSize.xy, keepChannels(result, 4 * (g.z % c4), pc.outSize.z));
}
