#version 450
// The float inner product: an invocation computes the four output channels of one output texel.
// Flattening form: output element k of an item, in C, H, W order, is its bias plus the dot product
// of the item with the weights of k, which lie as a one-group convolution's whose window is the
// input plane: for each input position, for each four outputs, one texel of those four outputs for
// each input channel (zeros beyond C and beyond the last output). Width-axis form: output x of a
// row is its bias plus weight row x (W plain values, packed four to a texel with the others) times
// the input row, for all four channels at once.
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
  vec4 result = vec4(0.0);
  if (pc.flags.z != 0) {
    result = vec4(kHasBias != 0 ? PARAM_AT(bias, g.x / 4)[g.x % 4] : 0.0);
    for (int x = 0; x < pc.inSize.x; ++x) {
      int at = g.x * pc.inSize.x + x;
      vec4 v = LOAD(source, ivec3(x, g.y, n * inC4 + o4), pc.inSize.xy);
      result += keepChannels(v, 4 * o4, pc.inSize.z) * PARAM_AT(weights, at / 4)[at % 4];
    }
  }
  if (pc.flags.z == 0) {
    int plane = pc.outSize.x * pc.outSize.y;
    int outGroups = divideUp(pc.outSize.z * plane, 4);
    // Texels of four outputs at one input position, and the output elements of this texel's lanes.
    int groupTexels = 4 * inC4;
    ivec4 k = ((4 * o4 + ivec4(0, 1, 2, 3)) * pc.outSize.y + g.y) * pc.outSize.x + g.x;
    vec4 sum = vec4(0.0);
    for (int y = 0; y < pc.inSize.y; ++y) {
      for (int x = 0; x < pc.inSize.x; ++x) {
        int position = y * pc.inSize.x + x;
        for (int c4 = 0; c4 < inC4; ++c4) {
          vec4 v = keepChannels(LOAD(source, ivec3(x, y, n * inC4 + c4), pc.inSize.xy), 4 * c4,
                                pc.inSize.z);
          if (plane == 1) {
            // The texel's four outputs are one group: one weight texel for each input channel.
            int at = (position * outGroups + o4) * groupTexels + 4 * c4;
            sum += v.x * PARAM_AT(weights, at) + v.y * PARAM_AT(weights, at + 1) +
                   v.z * PARAM_AT(weights, at + 2) + v.w * PARAM_AT(weights, at + 3);
          } else {
            // Outputs laid out over H and W: each lane's output has a group of its own.
            for (int j = 0; j < 4 && 4 * o4 + j < pc.outSize.z; ++j) {
              int at = (position * outGroups + k[j] / 4) * groupTexels + 4 * c4;
              int lane = k[j] % 4;
              sum[j] += dot(v, vec4(PARAM_AT(weights, at)[lane], PARAM_AT(weights, at + 1)[lane],
                                    PARAM_AT(weights, at + 2)[lane],
                                    PARAM_AT(weights, at + 3)[lane]));
            }
          }
        }
      }
    }
    for (int j = 0; j < 4 && 4 * o4 + j < pc.outSize.z; ++j) {
      result[j] = sum[j] + (kHasBias != 0 ? PARAM_AT(bias, k[j] / 4)[k[j] % 4] : 0.0);
    }
  }
  vec4 slope = pc.flags.y != 0 ? PARAM_AT(slopes, o4) : vec4(0.0);
  STORE(target, ivec3(g.xy, n * outC4 + o4), pc.outSize.xy,
        keepChannels(activate(result, kActivation, slope), 4 * o4, pc.outSize.z));
}
