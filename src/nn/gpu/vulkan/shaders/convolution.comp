#version 450
// A grouped, strided, dilated, padded 2-D convolution. An invocation computes up to PIXELS pixels
// of a row and BLOCK output texels (one texel and one pixel for layers of several groups).
//
// Weights are texels of four outputs: texel ((k * C4out + o4) * C4in + i4) * 4 + i holds kernel
// position k of input channel 4 i4 + i for outputs 4 o4 .. 4 o4 + 3 of its group, with C4in the
// groups' input channels in fours: the image of the weights layout, pad4(C) x C4out x positions.
// Bias and slopes are texels of four channels.
#extension GL_GOOGLE_include_directive : require
#include "prelude.glsl"

ACTIVATION_IN(0, source);
ACTIVATION_OUT(1, target);
PARAM_GRID(2, weights);
PARAM_GRID(3, bias);
PARAM_GRID(4, slopes);

layout(push_constant) uniform Push {
  ivec4 inSize;   // W, H, C, batch (N times D)
  ivec4 outSize;  // W, H, C, groups
  ivec4 window;   // kernel W, H; stride W, H
  ivec4 spread;   // dilation W, H; pad left, top
  ivec4 flags;    // activation, pad type, has bias, has slopes
  vec4 values;    // pad value
  ivec4 shape;    // output texels and pixels of one invocation (1 to BLOCK, 1 to PIXELS)
} pc;

// Output texels and pixels along a row that one invocation computes at most: it reads each input
// texel once for BLOCK output texels, and each weight once for PIXELS pixels.
#define BLOCK 2
#define PIXELS 16

void main() {
  // The local size along z is 1, so the output texels of a work-group are the same, and so are the
  // weights that it reads.
  ivec3 g = ivec3(gl_GlobalInvocationID.xy, gl_WorkGroupID.z);
  int outC4 = divideUp(pc.outSize.z, 4);
  int inC4 = divideUp(pc.inSize.z, 4);
  int block = pc.shape.x;
  int pixels = pc.shape.y;
  int blocks = divideUp(outC4, block);
  if (g.z >= blocks * pc.inSize.w) return;  // the whole work-group
  // Invocations past the edge compute the last pixel and store nothing, so that every invocation
  // of the work-group runs the same loads.
  int x0 = g.x * pixels;
  bool inside = x0 < pc.outSize.x && g.y < pc.outSize.y;
  int oy = min(g.y, pc.outSize.y - 1);
  int n = g.z / blocks;
  int first = g.z % blocks * block;
  int count = min(block, outC4 - first);
  int groups = pc.outSize.w;
  int perGroupOut = pc.outSize.z / groups;
  int weightC4 = divideUp(pc.inSize.z / groups, 4);

  // Texels past the last are computed from the last one's weights and never stored.
  int o[BLOCK];
  for (int b = 0; b < BLOCK; ++b) o[b] = min(first + b, outC4 - 1);
  vec4 sum[BLOCK * PIXELS];
  for (int b = 0; b < BLOCK; ++b) {
    vec4 start = pc.flags.z != 0 ? PARAM_AT(bias, o[b]) : vec4(0.0);
    for (int p = 0; p < PIXELS; ++p) sum[b * PIXELS + p] = start;
  }
  for (int ky = 0; ky < pc.window.y; ++ky) {
    int y = borderIndex(oy * pc.window.w - pc.spread.w + ky * pc.spread.y, pc.inSize.y,
                        pc.flags.y);
    for (int kx = 0; kx < pc.window.x; ++kx) {
      int x[PIXELS];
      for (int p = 0; p < PIXELS; ++p) {
        int ox = min(x0 + p, pc.outSize.x - 1);
        x[p] = borderIndex(ox * pc.window.z - pc.spread.z + kx * pc.spread.x, pc.inSize.x,
                           pc.flags.y);
      }
      int k = ky * pc.window.x + kx;
      if (groups == 1) {
        for (int i4 = 0; i4 < inC4; ++i4) {
          vec4 v[PIXELS];
          for (int p = 0; p < PIXELS; ++p) {
            v[p] = x[p] < 0 || y < 0 ? vec4(pc.values.x)
                                     : LOAD(source, ivec3(x[p], y, n * inC4 + i4), pc.inSize.xy);
            // Lanes beyond C may hold anything; their weights are zero, but NaN times zero is
            // not.
            v[p] = keepChannels(v[p], 4 * i4, pc.inSize.z);
          }
          for (int b = 0; b < BLOCK; ++b) {
            int across = 4 * weightC4;
            mat4 w = mat4(PARAM_XYZ(weights, 4 * i4, o[b], k, across, outC4),
                          PARAM_XYZ(weights, 4 * i4 + 1, o[b], k, across, outC4),
                          PARAM_XYZ(weights, 4 * i4 + 2, o[b], k, across, outC4),
                          PARAM_XYZ(weights, 4 * i4 + 3, o[b], k, across, outC4));
            for (int p = 0; p < PIXELS; ++p) sum[b * PIXELS + p] += w * v[p];
          }
        }
      } else {
        // One input channel for each group: every lane reads its own. One texel and one pixel.
        vec4 w = PARAM_XYZ(weights, 0, first, k, 4, outC4);
        for (int j = 0; j < 4; ++j) {
          int c = (4 * first + j) / perGroupOut;
          if (4 * first + j >= pc.outSize.z) break;
          float v = x[0] < 0 || y < 0
                        ? pc.values.x
                        : LOAD(source, ivec3(x[0], y, n * inC4 + c / 4), pc.inSize.xy)[c % 4];
          sum[0][j] += v * w[j];
        }
      }
    }
  }
  if (!inside) return;
  for (int b = 0; b < count; ++b) {
    vec4 slope = pc.flags.w != 0 ? PARAM_AT(slopes, o[b]) : vec4(0.0);
    for (int p = 0; p < pixels && x0 + p < pc.outSize.x; ++p) {
      vec4 result = activate(sum[b * PIXELS + p], pc.flags.x, slope);
      STORE(target, ivec3(x0 + p, g.y, n * outC4 + o[b]), pc.outSize.xy,
            keepChannels(result, 4 * o[b], pc.outSize.z));
    }
  }
}
