#version 450
// The 8-bit inner product. An invocation computes one output texel: four requantised sums, each of
// codes times weights less the weights' zero point plus the bias, which holds the input's zero
// point folded in. Relu and relu6 then act on the codes (activate_quant.glsl).
//
// Flattening form: output k of an item, in C, H, W order, is the sum over the whole input item.
// The weights of four outputs 4m to 4m + 3 lie together: for input channel c at plane position p,
// byte p S + 16 ceil(C / 4) m + 4 c + k % 4, S = 16 ceil(C / 4) ceil(N / 4) for N outputs; past
// the channels they hold the weight zero point, so the input's lanes there add nothing.
// Width-axis form: every row of W input values gives out.W values that keep C and H; weight
// (k, x) is byte k W + x.
#extension GL_GOOGLE_include_directive : require
#define BYTES 1
#include "prelude.glsl"
#include "activate_quant.glsl"

// The input's W and H, four unused ones, the bias flag, the activation, the form (1: width axis)
// and one unused.
layout(constant_id = 3) const int kInW = 1;
layout(constant_id = 4) const int kInH = 1;
layout(constant_id = 9) const int kHasBias = 0;
layout(constant_id = 10) const int kActivation = 0;
layout(constant_id = 11) const int kWidthAxis = 0;

ACTIVATION_IN(0, source);
ACTIVATION_OUT(1, target);
// Weights and bias as their layouts made them (images in image mode).
WORDS_GRID(2, weights);
INTS_GRID(3, bias);

layout(push_constant) uniform Push {
  int inDims;  // 3
  int inW;
  int inH;
  int inC4;
  int inPlane;
  int outDims;
  int outW;
  int outH;
  int outC4;
  int outPlane;
  int batch;
  int inZero;
  int weightZero;
  int biasZero;
  int outZero;
  float inScale;
  float weightScale;
  float biasScale;
  float outScale;
  int multiplier;  // the layer's: the real factor is multiplier / 2^shift
  int shift;
  int outChannels;  // lanes at or past this stay zero
} pc;

int byteAt(uint index) {
  return int((PARAM_WORD(weights, int(index >> 2)) >> (8u * (index & 3u))) & 0xFFu);
}

void main() {
  ivec3 g = ivec3(gl_GlobalInvocationID);
  if (g.x >= pc.outW || g.y >= pc.outH || g.z >= pc.outC4 * pc.batch) return;
  int n = g.z / pc.outC4;
  int o4 = g.z % pc.outC4;
  int upper = kActivation == 2 ? relu6Bound(pc.outZero, pc.outScale) : 255;
  vec4 result = vec4(0.0);
  for (int j = 0; j < 4; ++j) {
    int o = 4 * o4 + j;
    if (o >= pc.outChannels) break;
    int sum = 0;
    if (kWidthAxis != 0) {
      // The four lanes are four channels of one row, each with the weights of output g.x.
      if (kHasBias != 0) sum = PARAM_INT(bias, g.x);
      ivec3 row = ivec3(0, g.y, n * pc.inC4 + o4);
      for (int x = 0; x < kInW; ++x) {
        row.x = x;
        int code = int(LOAD(source, row, ivec2(kInW, kInH))[j]);
        sum += code * (byteAt(uint(g.x * kInW + x)) - pc.weightZero);
      }
    } else {
      int k = (o * pc.outH + g.y) * pc.outW + g.x;
      if (kHasBias != 0) sum = PARAM_INT(bias, k);
      uint tapBytes = 16u * uint(pc.inC4) * uint(divideUp(pc.outChannels * pc.outPlane, 4));
      uint group = 16u * uint(pc.inC4) * uint(k / 4) + uint(k % 4);
      for (int y = 0; y < kInH; ++y) {
        for (int x = 0; x < kInW; ++x) {
          uint at = uint(y * kInW + x) * tapBytes + group;
          for (int c4 = 0; c4 < pc.inC4; ++c4) {
            ivec4 codes = ivec4(LOAD(source, ivec3(x, y, n * pc.inC4 + c4), ivec2(kInW, kInH)));
            for (int l = 0; l < 4; ++l) {
              sum += codes[l] * (byteAt(at + 4u * uint(4 * c4 + l)) - pc.weightZero);
            }
          }
        }
      }
    }
    int code = requantize(sum, pc.multiplier, pc.shift, pc.outZero);
    result[j] = float(activateCode(code, kActivation, pc.outZero, upper, 0.0));
  }
  STORE(target, g, ivec2(pc.outW, pc.outH), result);
}
