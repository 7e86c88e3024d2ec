#version 450
// Softmax of 8-bit tensors across channels: an invocation takes one pixel of one batch item,
// finds the largest code, sums the exponentials of the real values below it and writes each one's
// share as an output code.
#extension GL_GOOGLE_include_directive : require
#define BYTES 1
#include "prelude.glsl"

ACTIVATION_IN(0, source);
ACTIVATION_OUT(1, target);

layout(push_constant) uniform Push {
  ivec4 size;  // W, H, C, batch (N times D)
  vec4 quant;  // input scale and zero point, output scale and zero point
} pc;

void main() {
  ivec3 g = ivec3(gl_GlobalInvocationID);
  if (g.x >= pc.size.x || g.y >= pc.size.y || g.z >= pc.size.w) return;
  int c4 = divideUp(pc.size.z, 4);
  int first = g.z * c4;
  // Codes are never negative, so lanes beyond C, masked to 0, never raise the maximum; their
  // exponentials are left out of the sum.
  float top = 0.0;
  for (int i = 0; i < c4; ++i) {
    vec4 v = keepChannels(LOAD(source, ivec3(g.xy, first + i), pc.size.xy), 4 * i, pc.size.z);
    top = max(top, max(max(v.x, v.y), max(v.z, v.w)));
  }
  float sum = 0.0;
  for (int i = 0; i < c4; ++i) {
    vec4 v = LOAD(source, ivec3(g.xy, first + i), pc.size.xy);
    vec4 e = keepChannels(exp((v - top) * pc.quant.x), 4 * i, pc.size.z);
    sum += e.x + e.y + e.z + e.w;
  }
  for (int i = 0; i < c4; ++i) {
    vec4 v = LOAD(source, ivec3(g.xy, first + i), pc.size.xy);
    vec4 share = exp((v - top) * pc.quant.x) / sum;
    STORE(target, ivec3(g.xy, first + i), pc.size.xy,
          keepChannels(quantize(share, pc.quant.z, pc.quant.w), 4 * i, pc.size.z));
  }
}
