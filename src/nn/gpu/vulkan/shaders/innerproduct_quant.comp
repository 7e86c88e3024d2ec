#version 450
// The 8-bit inner product of a whole input item: an invocation computes the four output channels
// of one output texel, each the requantised sum over every input value of its code times its
// weight less the weights' zero point, plus the bias. Output element k of an item, in C, H, W
// order, reads weight row k, whose elements follow the input's C, H, W order.
#extension GL_GOOGLE_include_directive : require
#define BYTES 1
#include "prelude.glsl"

ACTIVATION_IN(0, source);
ACTIVATION_OUT(1, target);
layout(std430, binding = 2) readonly buffer weightsBlock { uint weights[]; };
layout(std430, binding = 3) readonly buffer biasBlock { int bias[]; };

layout(push_constant) uniform Push {
  ivec4 inSize;   // W, H, C, N
  ivec4 outSize;  // W, H, C, output zero point
  ivec4 flags;    // has bias, multiplier, shift, weight zero point
} pc;

int weightAt(int index) { return int((weights[index >> 2] >> (8 * (index & 3))) & 0xFFu); }

void main() {
  ivec3 g = ivec3(gl_GlobalInvocationID);
  int outC4 = divideUp(pc.outSize.z, 4);
  int inC4 = divideUp(pc.inSize.z, 4);
  if (g.x >= pc.outSize.x || g.y >= pc.outSize.y || g.z >= outC4 * pc.inSize.w) return;
  int n = g.z / outC4;
  int o4 = g.z % outC4;
  int length = pc.inSize.x * pc.inSize.y * pc.inSize.z;
  vec4 result = vec4(0.0);
  for (int j = 0; j < 4 && 4 * o4 + j < pc.outSize.z; ++j) {
    int k = ((4 * o4 + j) * pc.outSize.y + g.y) * pc.outSize.x + g.x;
    int weightZero = pc.flags.w;
    int sum = pc.flags.x != 0 ? bias[k] : 0;
    for (int c = 0; c < pc.inSize.z; ++c) {
      for (int y = 0; y < pc.inSize.y; ++y) {
        for (int x = 0; x < pc.inSize.x; ++x) {
          int code = int(LOAD(source, ivec3(x, y, n * inC4 + c / 4), pc.inSize.xy)[c % 4]);
          int w = weightAt(k * length + (c * pc.inSize.y + y) * pc.inSize.x + x);
          sum += code * (w - weightZero);
        }
      }
    }
    result[j] = float(requantize(sum, pc.flags.y, pc.flags.z, pc.outSize.w));
  }
  STORE(target, g, pc.outSize.xy, result);
}
