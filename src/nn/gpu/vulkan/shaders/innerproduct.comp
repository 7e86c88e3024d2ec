#version 450
// The float inner product of a whole input item: an invocation computes the four output channels
// of one output texel. Output element k of an item, in C, H, W order, is its bias plus weight row
// k times the item; row k holds one texel of four input channels for each input texel, in the
// input's texel order, with zeros beyond C.
#extension GL_GOOGLE_include_directive : require
#include "prelude.glsl"

ACTIVATION_IN(0, source);
ACTIVATION_OUT(1, target);
PARAM_TEXELS(2, weights);
PARAM_TEXELS(3, bias);
PARAM_TEXELS(4, slopes);

layout(push_constant) uniform Push {
  ivec4 inSize;   // W, H, C, N
  ivec4 outSize;  // W, H, C, activation
  ivec4 flags;    // has bias, has slopes
} pc;

void main() {
  ivec3 g = ivec3(gl_GlobalInvocationID);
  int outC4 = divideUp(pc.outSize.z, 4);
  int inC4 = divideUp(pc.inSize.z, 4);
  if (g.x >= pc.outSize.x || g.y >= pc.outSize.y || g.z >= outC4 * pc.inSize.w) return;
  int n = g.z / outC4;
  int o4 = g.z % outC4;
  int rowTexels = inC4 * pc.inSize.y * pc.inSize.x;
  vec4 result = vec4(0.0);
  for (int j = 0; j < 4 && 4 * o4 + j < pc.outSize.z; ++j) {
    int k = ((4 * o4 + j) * pc.outSize.y + g.y) * pc.outSize.x + g.x;
    vec4 sum = vec4(0.0);
    for (int c4 = 0; c4 < inC4; ++c4) {
      for (int y = 0; y < pc.inSize.y; ++y) {
        for (int x = 0; x < pc.inSize.x; ++x) {
          vec4 v = LOAD(source, ivec3(x, y, n * inC4 + c4), pc.inSize.xy);
          int at = k * rowTexels + (c4 * pc.inSize.y + y) * pc.inSize.x + x;
          sum += PARAM(weights, at) * keepChannels(v, 4 * c4, pc.inSize.z);
        }
      }
    }
    result[j] = sum.x + sum.y + sum.z + sum.w + (pc.flags.x != 0 ? PARAM(bias, k / 4)[k % 4] : 0.0);
  }
  vec4 slope = pc.flags.y != 0 ? PARAM(slopes, o4) : vec4(0.0);
  STORE(target, ivec3(g.xy, n * outC4 + o4), pc.outSize.xy,
        keepChannels(activate(result, pc.outSize.w, slope), 4 * o4, pc.outSize.z));
}
