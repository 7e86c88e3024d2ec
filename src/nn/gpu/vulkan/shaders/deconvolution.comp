#version 450
// A transposed convolution of one group: one invocation per output pixel and up to BLOCK output
// texels. Output pixel (x, y) is pixel (x, y) + crop of the full result; where that lies outside
// the full result, the output holds the pad value. Weights are packed as for the convolution.
#extension GL_GOOGLE_include_directive : require
#include "prelude.glsl"

ACTIVATION_IN(0, source);
ACTIVATION_OUT(1, target);
PARAM_TEXELS(2, weights);
PARAM_TEXELS(3, bias);
PARAM_TEXELS(4, slopes);

layout(push_constant) uniform Push {
  ivec4 inSize;   // W, H, C, batch (N times D)
  ivec4 outSize;  // W, H, C, output texels of one invocation
  ivec4 window;   // kernel W, H; stride W, H
  ivec4 spread;   // dilation W, H; crop left, top (negative where the output reaches beyond)
  ivec4 flags;    // activation, full result W, H, has bias
  vec4 values;    // pad value; has slopes as 1.0
} pc;

#define BLOCK 4

void main() {
  // A work-group shares its output texels, and so the weights that it reads.
  ivec3 g = ivec3(gl_GlobalInvocationID.xy, gl_WorkGroupID.z);
  int outC4 = divideUp(pc.outSize.z, 4);
  int inC4 = divideUp(pc.inSize.z, 4);
  int block = pc.outSize.w;
  int blocks = divideUp(outC4, block);
  if (g.z >= blocks * pc.inSize.w) return;
  bool inside = g.x < pc.outSize.x && g.y < pc.outSize.y;
  g.xy = min(g.xy, pc.outSize.xy - 1);
  int n = g.z / blocks;
  int first = g.z % blocks * block;
  int count = min(block, outC4 - first);
  int o[BLOCK] = int[BLOCK](first, min(first + 1, outC4 - 1), min(first + 2, outC4 - 1),
                            min(first + 3, outC4 - 1));

  ivec2 full = g.xy + pc.spread.zw;
  bool beyond = any(lessThan(full, ivec2(0))) || any(greaterThanEqual(full, pc.flags.yz));
  vec4 sum[BLOCK];
  for (int b = 0; b < BLOCK; ++b) sum[b] = pc.flags.w != 0 ? PARAM(bias, o[b]) : vec4(0.0);
  for (int ky = 0; ky < pc.window.y; ++ky) {
    int from = full.y - ky * pc.spread.y;
    int y = from / pc.window.w;
    if (from < 0 || from % pc.window.w != 0 || y >= pc.inSize.y) continue;
    for (int kx = 0; kx < pc.window.x; ++kx) {
      int fromX = full.x - kx * pc.spread.x;
      int x = fromX / pc.window.z;
      if (fromX < 0 || fromX % pc.window.z != 0 || x >= pc.inSize.x) continue;
      int row = (ky * pc.window.x + kx) * outC4;
      for (int i4 = 0; i4 < inC4; ++i4) {
        vec4 v = LOAD(source, ivec3(x, y, n * inC4 + i4), pc.inSize.xy);
        v = keepChannels(v, 4 * i4, pc.inSize.z);
        for (int b = 0; b < BLOCK; ++b) {
          int at = ((row + o[b]) * inC4 + i4) * 4;
          sum[b] += mat4(PARAM(weights, at), PARAM(weights, at + 1), PARAM(weights, at + 2),
                         PARAM(weights, at + 3)) * v;
        }
      }
    }
  }
  for (int b = 0; b < count && inside; ++b) {
    vec4 slope = pc.values.y != 0.0 ? PARAM(slopes, o[b]) : vec4(0.0);
    vec4 result = beyond ? vec4(pc.values.x) : activate(sum[b], pc.flags.x, slope);
    STORE(target, ivec3(g.xy, n * outC4 + o[b]), pc.outSize.xy,
          keepChannels(result, 4 * o[b], pc.outSize.z));
  }
}
