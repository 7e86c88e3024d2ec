// An 8-bit 2-D convolution of one group, or a depthwise one (one input channel and one output
// channel to each group), strided, dilated and padded with the pad code. An invocation computes
// PIXELS pixels of a row for the four output channels of one texel.
//
// Sums are exact in 32 bits: codes times weights less their zero point, plus the bias, which
// holds the input's zero point folded in; the prelude's requantize turns them into codes.
//
// Weights are bytes in the order [output][input of the group][row][column], four to a word, lane 0
// lowest. The requantisation holds three words for each output channel: multiplier, shift and the
// weights' zero point.
#define BYTES 1
#include "prelude.glsl"

ACTIVATION_IN(0, source);
ACTIVATION_OUT(1, target);
layout(std430, binding = 2) readonly buffer weightsBlock { uint weights[]; };
layout(std430, binding = 3) readonly buffer biasBlock { int bias[]; };
layout(std430, binding = 4) readonly buffer requantBlock { int requant[]; };

layout(push_constant) uniform Push {
  ivec4 inSize;   // W, H, C, batch (N times D)
  ivec4 outSize;  // W, H, C, output zero point
  ivec4 window;   // kernel W, H; stride W, H
  ivec4 spread;   // dilation W, H; pad left, top
  ivec4 codes;    // pad code, has bias
} pc;

int weightAt(int index) { return int((weights[index >> 2] >> (8 * (index & 3))) & 0xFFu); }

void main() {
  ivec3 g = ivec3(gl_GlobalInvocationID);
  int outC4 = divideUp(pc.outSize.z, 4);
  int inC4 = divideUp(pc.inSize.z, 4);
  if (g.y >= pc.outSize.y || g.z >= outC4 * pc.inSize.w) return;
  int x0 = g.x * PIXELS;
  if (x0 >= pc.outSize.x) return;
  int n = g.z / outC4;
  int o4 = g.z % outC4;
#if DEPTHWISE
  int groupInputs = 1;
#else
  int groupInputs = pc.inSize.z;
#endif
  int taps = pc.window.x * pc.window.y;
  for (int p = 0; p < PIXELS && x0 + p < pc.outSize.x; ++p) {
    int ox = x0 + p;
    vec4 result = vec4(0.0);
    for (int j = 0; j < 4 && 4 * o4 + j < pc.outSize.z; ++j) {
      int o = 4 * o4 + j;
      int weightZero = requant[3 * o + 2];
      int sum = pc.codes.y != 0 ? bias[o] : 0;
      for (int i = 0; i < groupInputs; ++i) {
#if DEPTHWISE
        int c = o;
#else
        int c = i;
#endif
        for (int ky = 0; ky < pc.window.y; ++ky) {
          int y = g.y * pc.window.w - pc.spread.w + ky * pc.spread.y;
          for (int kx = 0; kx < pc.window.x; ++kx) {
            int x = ox * pc.window.z - pc.spread.z + kx * pc.spread.x;
            bool inside = x >= 0 && x < pc.inSize.x && y >= 0 && y < pc.inSize.y;
            ivec3 at = ivec3(x, y, n * inC4 + c / 4);
            int code = inside ? int(LOAD(source, at, pc.inSize.xy)[c % 4]) : pc.codes.x;
            int w = weightAt((o * groupInputs + i) * taps + ky * pc.window.x + kx);
            sum += code * (w - weightZero);
          }
        }
      }
      result[j] = float(requantize(sum, requant[3 * o], requant[3 * o + 1], pc.outSize.w));
    }
    STORE(target, ivec3(ox, g.y, g.z), pc.outSize.xy, result);
  }
}
