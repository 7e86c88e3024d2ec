#version 450
// The matrix product of two activations, channel by channel: output (x, y) of channel c is row y
// of the first operand's channel c times column x of the second's. An invocation computes the four
// channels of one output texel; an operand with N of 1 serves every batch item.
#extension GL_GOOGLE_include_directive : require
#include "prelude.glsl"

ACTIVATION_IN(0, left);
ACTIVATION_IN(1, right);
ACTIVATION_OUT(2, target);
PARAM_GRID(3, slopes);

layout(push_constant) uniform Push {
  ivec4 leftSize;   // W, H, C, N
  ivec4 rightSize;  // W, H, C, N
  ivec4 outSize;    // W, H, C, N
  ivec4 flags;      // activation, has slopes
} pc;

void main() {
  ivec3 g = ivec3(gl_GlobalInvocationID);
  int c4s = divideUp(pc.outSize.z, 4);
  if (g.x >= pc.outSize.x || g.y >= pc.outSize.y || g.z >= c4s * pc.outSize.w) return;
  int n = g.z / c4s;
  int c4 = g.z % c4s;
  int leftZ = (pc.leftSize.w == 1 ? 0 : n) * c4s + c4;
  int rightZ = (pc.rightSize.w == 1 ? 0 : n) * c4s + c4;
  vec4 sum = vec4(0.0);
  for (int k = 0; k < pc.leftSize.x; ++k) {
    vec4 a = LOAD(left, ivec3(k, g.y, leftZ), pc.leftSize.xy);
    vec4 b = LOAD(right, ivec3(g.x, k, rightZ), pc.rightSize.xy);
    sum += keepChannels(a, 4 * c4, pc.outSize.z) * keepChannels(b, 4 * c4, pc.outSize.z);
  }
  vec4 slope = pc.flags.y != 0 ? PARAM_AT(slopes, c4) : vec4(0.0);
  vec4 result = activate(sum, pc.flags.x, slope);
  STORE(target, g, pc.outSize.xy, keepChannels(result, 4 * c4, pc.outSize.z));
}
