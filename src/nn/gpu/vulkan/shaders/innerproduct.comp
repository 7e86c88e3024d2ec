#version 450
// The float inner product: an invocation computes the four output channels of one output texel.
// Flattening form: output element k of an item, in C, H, W order, is its bias plus weight row k
// times the item; row k holds one texel of four input channels for each input texel, in the
// input's texel order, with zeros beyond C. Width-axis form: output x of a row is its bias plus
// weight row x (W plain values, packed four to a texel with the others) times the input row, for
// all four channels at once.
#extension GL_GOOGLE_include_directive : require
#include "prelude.glsl"

ACTIVATION_IN(0, source);
ACTIVATION_OUT(1, target);
PARAM_GRID(2, weights);
PARAM_GRID(3, bias);
PARAM_GRID(4, slopes);

// Constants 3 to 8 hold the input's W and H and four ones, 11 and 12 zeros: what a layer fixes.
layout(constant_id = 9) const int kHasBias = 0;
layout(constant_id = 10) const int kActivation = 0;

layout(push_constant) uniform Push {
  ivec4 inSize;   // W, H, C, N
  ivec4 outSize;  // W, H, C, activation (the constant is read)
  ivec4 flags;    // has bias (the constant is read), has slopes, width-axis form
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
  if (pc.flags.z != 0) {
    result = vec4(kHasBias != 0 ? PARAM_AT(bias, g.x / 4)[g.x % 4] : 0.0);
    for (int x = 0; x < pc.inSize.x; ++x) {
      int at = g.x * pc.inSize.x + x;
      vec4 v = LOAD(source, ivec3(x, g.y, n * inC4 + o4), pc.inSize.xy);
      result += keepChannels(v, 4 * o4, pc.inSize.z) * PARAM_AT(weights, at / 4)[at % 4];
    }
  }
  for (int j = 0; j < 4 && 4 * o4 + j < pc.outSize.z && pc.flags.z == 0; ++j) {
    int k = ((4 * o4 + j) * pc.outSize.y + g.y) * pc.outSize.x + g.x;
    vec4 sum = vec4(0.0);
    for (int c4 = 0; c4 < inC4; ++c4) {
      for (int y = 0; y < pc.inSize.y; ++y) {
        for (int x = 0; x < pc.inSize.x; ++x) {
          vec4 v = LOAD(source, ivec3(x, y, n * inC4 + c4), pc.inSize.xy);
          int at = k * rowTexels + (c4 * pc.inSize.y + y) * pc.inSize.x + x;
          sum += PARAM_AT(weights, at) * keepChannels(v, 4 * c4, pc.inSize.z);
        }
      }
    }
    float biased = kHasBias != 0 ? PARAM_AT(bias, k / 4)[k % 4] : 0.0;
    result[j] = sum.x + sum.y + sum.z + sum.w + biased;
  }
  vec4 slope = pc.flags.y != 0 ? PARAM_AT(slopes, o4) : vec4(0.0);
  STORE(target, ivec3(g.xy, n * outC4 + o4), pc.outSize.xy,
        keepChannels(activate(result, kActivation, slope), 4 * o4, pc.outSize.z));
}
