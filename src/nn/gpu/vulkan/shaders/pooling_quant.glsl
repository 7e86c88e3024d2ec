// Pooling of 8-bit tensors: the maximum or the mean of a window of real values, as a code of the
// output. An invocation computes one output texel; windows lie inside the input (the operator
// refuses layers that need a border). With GLOBAL set the window is the whole plane.
#define BYTES 1
#include "prelude.glsl"

ACTIVATION_IN(0, source);
ACTIVATION_OUT(1, target);

layout(push_constant) uniform Push {
  ivec4 inSize;   // W, H, C, batch (N times D)
  ivec4 outSize;  // W, H, C, pool type (0 maximum, 1 mean)
  ivec4 window;   // kernel W, H; stride W, H
  vec4 quant;     // input scale and zero point, output scale and zero point
} pc;

void main() {
  ivec3 g = ivec3(gl_GlobalInvocationID);
  int c4 = divideUp(pc.outSize.z, 4);
  if (g.x >= pc.outSize.x || g.y >= pc.outSize.y || g.z >= c4 * pc.inSize.w) return;
#if GLOBAL
  ivec4 window = ivec4(pc.inSize.xy, 1, 1);
#else
  ivec4 window = pc.window;
#endif
  ivec2 start = g.xy * window.zw;
  ivec2 end = min(start + window.xy, pc.inSize.xy);
  // Codes are never negative, and the sum of a plane of them is exact in float up to 2^24 / 255
  // positions.
  vec4 best = vec4(0.0);
  vec4 sum = vec4(0.0);
  for (int y = start.y; y < end.y; ++y) {
    for (int x = start.x; x < end.x; ++x) {
      vec4 v = LOAD(source, ivec3(x, y, g.z), pc.inSize.xy);
      best = max(best, v);
      sum += v;
    }
  }
  int count = max((end.x - start.x) * (end.y - start.y), 1);
  vec4 codes = pc.outSize.w == 0 ? best : sum / float(count);
  vec4 result = quantize((codes - pc.quant.y) * pc.quant.x, pc.quant.z, pc.quant.w);
  STORE(target, g, pc.outSize.xy, keepChannels(result, 4 * (g.z % c4), pc.outSize.z));
}
