// An 8-bit 2-D convolution of one group, or a depthwise one (one input channel and one output
// channel to each group), strided and dilated, with a fused activation. An invocation computes
// PIXELS pixels of a row for the four output channels of one texel. A layer with pads reads the
// padded copy that padding_quant made, so every tap lies inside the source.
//
// Sums are exact in 32 bits: codes times weights less their zero point, plus the bias, which
// holds the input's zero point folded in; the prelude's requantize turns them into codes, and the
// activation of activate_quant.glsl acts on those.
//
// Weights are bytes four to a word, lane 0 lowest. Dense: word (k S + 16 ceil(C / 4) (o / 4) +
// 16 (c / 4)) / 4 + o % 4 holds input channels c to c + 3 of output o at tap k, S being
// 16 ceil(C / 4) ceil(N / 4); past the channels a block holds the weight zero point, so those
// lanes add nothing whatever the input holds there. Depthwise: word k ceil(N / 4) + o / 4 holds
// tap k of outputs 4 (o / 4) to 4 (o / 4) + 3.
#define BYTES 1
#include "prelude.glsl"
#include "activate_quant.glsl"

ACTIVATION_IN(0, source);
ACTIVATION_OUT(1, target);
// Weights, bias and slopes as their layouts made them (images in image mode).
WORDS_GRID(2, weights);
INTS_GRID(3, bias);
FLOATS_GRID(4, slopes);
// The output channel count, then multiplier, shift and weight zero point of each output channel:
// a table of words, a buffer in both modes.
layout(std430, binding = 5) readonly buffer requantBlock { int requant[]; };

layout(push_constant) uniform Push {
  ivec4 inSize;   // W, H, ceil(C / 4), H W of the source (the padded copy when there are pads)
  ivec4 outSize;  // the same of the output
  int batch;      // N times D
  int kernelW;
  int kernelH;
  int dilationW;
  int dilationH;
  int strideW;
  int strideH;
  int padLeft;  // already in the copy
  int padTop;
  int hasBias;
  int activation;  // 0 none, 1 relu, 2 relu6, 3 prelu
  int inZero;
  int weightZero;
  int biasZero;
  int outZero;
  float inScale;
  float weightScale;
  float biasScale;
  float outScale;
} pc;

int dot4(ivec4 a, ivec4 b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }

ivec4 bytesOf(uint word) { return ivec4((uvec4(word) >> uvec4(0u, 8u, 16u, 24u)) & 0xFFu); }

void main() {
  ivec3 g = ivec3(gl_GlobalInvocationID);
  int outC4 = pc.outSize.z;
  int inC4 = pc.inSize.z;
  if (g.y >= pc.outSize.y || g.z >= outC4 * pc.batch) return;
  int x0 = g.x * PIXELS;
  if (x0 >= pc.outSize.x) return;
  int n = g.z / outC4;
  int o4 = g.z % outC4;
  int channels = requant[0];
  int upper = pc.activation == 2 ? relu6Bound(pc.outZero, pc.outScale) : 255;

  ivec4 start = ivec4(0);
  ivec4 weightZero = ivec4(0);
  for (int j = 0; j < 4; ++j) {
    int o = 4 * o4 + j;
    if (o >= channels) continue;
    start[j] = pc.hasBias != 0 ? PARAM_INT(bias, o) : 0;
    weightZero[j] = requant[3 * o + 3];
  }
  int tapWords = inC4 * outC4 * 4;  // S / 4
  // The pixels of this invocation share every weight that they read.
  int count = min(PIXELS, pc.outSize.x - x0);
  ivec4 sums[PIXELS];
  for (int p = 0; p < PIXELS; ++p) sums[p] = start;
  for (int ky = 0; ky < pc.kernelH; ++ky) {
    int y = g.y * pc.strideH + ky * pc.dilationH;
    if (y >= pc.inSize.y) continue;  // only for a malformed layer
    for (int kx = 0; kx < pc.kernelW; ++kx) {
      int k = ky * pc.kernelW + kx;
#if DEPTHWISE
      ivec4 w = PARAM_CODES(weights, k * outC4 + o4) - weightZero;
      for (int p = 0; p < count; ++p) {
        int x = (x0 + p) * pc.strideW + kx * pc.dilationW;
        if (x >= pc.inSize.x) continue;
        sums[p] += ivec4(LOAD(source, ivec3(x, y, n * inC4 + o4), pc.inSize.xy)) * w;
      }
#else
      int base = k * tapWords + 4 * inC4 * o4;
      for (int c4 = 0; c4 < inC4; ++c4) {
        int at = base + 4 * c4;
        ivec4 w0 = bytesOf(PARAM_WORD(weights, at)) - ivec4(weightZero.x);
        ivec4 w1 = bytesOf(PARAM_WORD(weights, at + 1)) - ivec4(weightZero.y);
        ivec4 w2 = bytesOf(PARAM_WORD(weights, at + 2)) - ivec4(weightZero.z);
        ivec4 w3 = bytesOf(PARAM_WORD(weights, at + 3)) - ivec4(weightZero.w);
        for (int p = 0; p < count; ++p) {
          int x = (x0 + p) * pc.strideW + kx * pc.dilationW;
          if (x >= pc.inSize.x) continue;
          ivec4 codes = ivec4(LOAD(source, ivec3(x, y, n * inC4 + c4), pc.inSize.xy));
          sums[p] += ivec4(dot4(codes, w0), dot4(codes, w1), dot4(codes, w2), dot4(codes, w3));
        }
      }
#endif
    }
  }
  for (int p = 0; p < count; ++p) {
    int ox = x0 + p;
    ivec4 sum = sums[p];
    vec4 result = vec4(0.0);
    for (int j = 0; j < 4; ++j) {
      int o = 4 * o4 + j;
      if (o >= channels) continue;  // lanes past the channels stay zero
      int code = requantize(sum[j], requant[3 * o + 1], requant[3 * o + 2], pc.outZero);
      float slope = pc.activation == 3 ? PARAM_FLOAT(slopes, o) : 0.0;
      result[j] = float(activateCode(code, pc.activation, pc.outZero, upper, slope));
    }
    STORE(target, ivec3(ox, g.y, g.z), pc.outSize.xy, result);
  }
}
