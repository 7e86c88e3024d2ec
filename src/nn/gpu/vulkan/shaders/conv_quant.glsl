// An 8-bit 2-D convolution of one group, or a depthwise one (one input channel and one output
// channel to each group), strided, dilated and padded with the pad code. An invocation computes
// PIXELS pixels of a row for the four output channels of one texel.
//
// Sums are exact in 32 bits: codes times weights less their zero point, plus the bias, which
// holds the input's zero point folded in. A sum becomes a code as multiplier * sum / 2^shift,
// rounded to the nearest with ties upward, plus the output's zero point, held to 0 .. 255.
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

// multiplier * sum / 2^shift, to the nearest with ties upward, then offset and held to a code.
// The product is taken in 64 bits as two words; shifts of 63 and more act as 63.
int requantize(int sum, int multiplier, int shift, int zeroPoint) {
  int high;
  int low;
  imulExtended(sum, multiplier, high, low);
  if (shift <= 0) {
    // Only products that fit in 32 bits keep their value; the others are beyond any code.
    bool fits = high == (low >> 31);
    int value = fits ? low : (high < 0 ? -1000 : 1000);
    return clamp(value + zeroPoint, 0, 255);
  }
  // twice = product >> (shift - 1), arithmetic, in two words; then halve with rounding.
  int s = min(shift, 63) - 1;
  int twiceHigh;
  uint twiceLow;
  if (s == 0) {
    twiceHigh = high;
    twiceLow = uint(low);
  } else if (s < 32) {
    twiceHigh = high >> s;
    twiceLow = (uint(low) >> s) | (uint(high) << (32 - s));
  } else {
    twiceHigh = high >> 31;
    twiceLow = uint(high >> (s - 32));
  }
  // (twice >> 1) + (twice & 1) held to the range that can give a code.
  int resultHigh = twiceHigh >> 1;
  uint resultLow = (twiceLow >> 1) | (uint(twiceHigh) << 31);
  bool fits = (resultHigh == 0 && resultLow < 0x40000000u) ||
              (resultHigh == -1 && resultLow >= 0xC0000000u);
  int value = fits ? int(resultLow) + int(twiceLow & 1u) : (resultHigh < 0 ? -1000 : 1000);
  return clamp(value + zeroPoint, 0, 255);
}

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
