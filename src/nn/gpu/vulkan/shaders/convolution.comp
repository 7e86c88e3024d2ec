#version 450
// A grouped, strided, dilated, padded 2-D convolution: one invocation per pixel and up to BLOCK
// output texels.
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
  ivec4 shape;    // output texels of one invocation (1 to BLOCK)
} pc;

// Output texels that one invocation computes at most, sharing its reads of the input.
#define BLOCK 4

void main() {
  // The local size along z is 1, so the output texels of a work-group are the same, and so are the
  // weights that it reads: the compiler then loads them once for all its invocations.
  ivec3 g = ivec3(gl_GlobalInvocationID.xy, gl_WorkGroupID.z);
  int outC4 = divideUp(pc.outSize.z, 4);
  int inC4 = divideUp(pc.inSize.z, 4);
  int block = pc.shape.x;
  int blocks = divideUp(outC4, block);
  if (g.z >= blocks * pc.inSize.w) return;  // the whole work-group
  // Invocations past the edge compute the last pixel and store nothing, so that every invocation
  // of the work-group runs the same loads.
  bool inside = g.x < pc.outSize.x && g.y < pc.outSize.y;
  g.xy = min(g.xy, pc.outSize.xy - 1);
  int n = g.z / blocks;
  int first = g.z % blocks * block;
  int count = min(block, outC4 - first);
  int groups = pc.outSize.w;
  int perGroupOut = pc.outSize.z / groups;
  int weightC4 = divideUp(pc.inSize.z / groups, 4);

  // Texels past the last are computed from the last one's weights and never stored.
  int o0 = first;
  int o1 = min(first + 1, outC4 - 1);
  int o2 = min(first + 2, outC4 - 1);
  int o3 = min(first + 3, outC4 - 1);
  bool withBias = pc.flags.z != 0;
  vec4 sum[BLOCK] = vec4[BLOCK](withBias ? PARAM(bias, o0) : vec4(0.0),
                                withBias ? PARAM(bias, o1) : vec4(0.0),
                                withBias ? PARAM(bias, o2) : vec4(0.0),
                                withBias ? PARAM(bias, o3) : vec4(0.0));
  for (int ky = 0; ky < pc.window.y; ++ky) {
    int y = borderIndex(g.y * pc.window.w - pc.spread.w + ky * pc.spread.y, pc.inSize.y,
                        pc.flags.y);
    for (int kx = 0; kx < pc.window.x; ++kx) {
      int x = borderIndex(g.x * pc.window.z - pc.spread.z + kx * pc.spread.x, pc.inSize.x,
                          pc.flags.y);
      bool border = x < 0 || y < 0;
      int k = ky * pc.window.x + kx;
      if (groups == 1) {
        int row = k * outC4;
        for (int i4 = 0; i4 < inC4; ++i4) {
          vec4 v = border ? vec4(pc.values.x)
                          : LOAD(source, ivec3(x, y, n * inC4 + i4), pc.inSize.xy);
          // Lanes beyond C may hold anything; their weights are zero, but NaN times zero is not.
          v = keepChannels(v, 4 * i4, pc.inSize.z);
          int a0 = ((row + o0) * weightC4 + i4) * 4;
          int a1 = ((row + o1) * weightC4 + i4) * 4;
          int a2 = ((row + o2) * weightC4 + i4) * 4;
          int a3 = ((row + o3) * weightC4 + i4) * 4;
          sum[0] += mat4(PARAM(weights, a0), PARAM(weights, a0 + 1), PARAM(weights, a0 + 2),
                         PARAM(weights, a0 + 3)) * v;
          sum[1] += mat4(PARAM(weights, a1), PARAM(weights, a1 + 1), PARAM(weights, a1 + 2),
                         PARAM(weights, a1 + 3)) * v;
          sum[2] += mat4(PARAM(weights, a2), PARAM(weights, a2 + 1), PARAM(weights, a2 + 2),
                         PARAM(weights, a2 + 3)) * v;
          sum[3] += mat4(PARAM(weights, a3), PARAM(weights, a3 + 1), PARAM(weights, a3 + 2),
                         PARAM(weights, a3 + 3)) * v;
        }
      } else {
        // One input channel for each group: every lane reads its own. One texel at a time.
        vec4 w = PARAM(weights, (k * outC4 + first) * 4);
        for (int j = 0; j < 4; ++j) {
          int o = 4 * first + j;
          if (o >= pc.outSize.z) break;
          int c = o / perGroupOut;
          float v = border ? pc.values.x
                           : LOAD(source, ivec3(x, y, n * inC4 + c / 4), pc.inSize.xy)[c % 4];
          sum[0][j] += v * w[j];
        }
      }
    }
  }
  for (int b = 0; b < count && inside; ++b) {
    int o4 = first + b;
    vec4 slope = pc.flags.w != 0 ? PARAM(slopes, o4) : vec4(0.0);
    vec4 result = keepChannels(activate(sum[b], pc.flags.x, slope), 4 * o4, pc.outSize.z);
    STORE(target, ivec3(g.xy, n * outC4 + o4), pc.outSize.xy, result);
  }
}
