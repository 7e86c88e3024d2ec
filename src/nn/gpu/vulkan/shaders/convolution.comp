#version 450
// A grouped, strided, dilated, padded 2-D convolution: one invocation per output texel.
//
// Weights are texels of four outputs: texel ((k * C4out + o4) * C4in + i4) * 4 + i holds kernel
// position k of input channel 4 i4 + i for outputs 4 o4 .. 4 o4 + 3 of its group, with C4in the
// groups' input channels in fours. Bias and slopes are texels of four channels.
#extension GL_GOOGLE_include_directive : require
#include "prelude.glsl"

ACTIVATION_IN(0, source);
ACTIVATION_OUT(1, target);
PARAM_TEXELS(2, weights);
PARAM_TEXELS(3, bias);
PARAM_TEXELS(4, slopes);

layout(push_constant) uniform Push {
  ivec4 inSize;   // W, H, C, batch (N times D)
  ivec4 outSize;  // W, H, C, groups
  ivec4 window;   // kernel W, H; stride W, H
  ivec4 spread;   // dilation W, H; pad left, top
  ivec4 flags;    // activation, pad type, has bias, has slopes
  vec4 values;    // pad value
} pc;

// The input texel at (x, y) of slice z, or the pad value.
vec4 sampleInput(int x, int y, int z) {
  int bx = borderIndex(x, pc.inSize.x, pc.flags.y);
  int by = borderIndex(y, pc.inSize.y, pc.flags.y);
  if (bx < 0 || by < 0) return vec4(pc.values.x);
  return LOAD(source, ivec3(bx, by, z), pc.inSize.xy);
}

void main() {
  ivec3 g = ivec3(gl_GlobalInvocationID);
  int outC4 = divideUp(pc.outSize.z, 4);
  int inC4 = divideUp(pc.inSize.z, 4);
  if (g.x >= pc.outSize.x || g.y >= pc.outSize.y || g.z >= outC4 * pc.inSize.w) return;
  int n = g.z / outC4;
  int o4 = g.z % outC4;
  int groups = pc.outSize.w;
  int perGroupIn = pc.inSize.z / groups;
  int perGroupOut = pc.outSize.z / groups;
  int weightC4 = divideUp(perGroupIn, 4);

  vec4 sum = pc.flags.z != 0 ? PARAM(bias, o4) : vec4(0.0);
  for (int ky = 0; ky < pc.window.y; ++ky) {
    int y = g.y * pc.window.w - pc.spread.w + ky * pc.spread.y;
    for (int kx = 0; kx < pc.window.x; ++kx) {
      int x = g.x * pc.window.z - pc.spread.z + kx * pc.spread.x;
      int k = ky * pc.window.x + kx;
      if (groups == 1) {
        for (int i4 = 0; i4 < inC4; ++i4) {
          vec4 v = sampleInput(x, y, n * inC4 + i4);
          int base = ((k * outC4 + o4) * weightC4 + i4) * 4;
          int lanes = min(4, pc.inSize.z - 4 * i4);
          sum += v.x * PARAM(weights, base);
          if (lanes > 1) sum += v.y * PARAM(weights, base + 1);
          if (lanes > 2) sum += v.z * PARAM(weights, base + 2);
          if (lanes > 3) sum += v.w * PARAM(weights, base + 3);
        }
      } else {
        // One input channel for each group: every lane reads its own.
        vec4 w = PARAM(weights, (k * outC4 + o4) * 4);
        for (int j = 0; j < 4; ++j) {
          int o = 4 * o4 + j;
          if (o >= pc.outSize.z) break;
          int c = o / perGroupOut;
          sum[j] += sampleInput(x, y, n * inC4 + c / 4)[c % 4] * w[j];
        }
      }
    }
  }
  vec4 slope = pc.flags.w != 0 ? PARAM(slopes, o4) : vec4(0.0);
  vec4 result = keepChannels(activate(sum, pc.flags.x, slope), 4 * o4, pc.outSize.z);
  STORE(target, g, pc.outSize.xy, result);
}
