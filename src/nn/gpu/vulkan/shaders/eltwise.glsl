// Two activations combined element by element (sum, product or maximum), then the fused
// activation. An operand has the output's size, or spreads: a side, a batch or a channel count of
// 1 is read for every position along it, and a channel count that divides the output's serves
// C / count output channels from each of its own. The 8-bit form (BYTES) works on the real
// values of the codes and writes codes of the output's scale and zero point.
#extension GL_GOOGLE_include_directive : require
#include "prelude.glsl"

ACTIVATION_IN(0, first);
ACTIVATION_IN(1, second);
PARAM_GRID(2, slopes);
ACTIVATION_OUT(3, target);

layout(push_constant) uniform Push {
  ivec4 size;        // output W, H, C, batch (N times D)
  ivec4 firstSize;   // the same for each operand
  ivec4 secondSize;
  int operation;     // 1 sum, 2 maximum, 0 and 3 product
  int activation;    // 0 none, 1 relu, 2 relu6, 3 prelu
  int unused0;
  int unused1;
  vec4 operandQuant;  // 8-bit: scale and zero point of the first operand, then of the second
  vec4 outputQuant;   // 8-bit: the output's scale and zero point
} pc;

// The operand's texel position and channel for output position g and channel c.
ivec3 operandTexel(ivec4 own, ivec3 g, int batch, int c) {
  int c4 = divideUp(own.z, 4);
  return ivec3(own.x == 1 ? 0 : g.x, own.y == 1 ? 0 : g.y,
               (own.w == 1 ? 0 : batch) * c4 + c / 4);
}

int operandChannel(ivec4 own, int c) { return own.z == pc.size.z ? c : c / (pc.size.z / own.z); }

#define READ_OPERAND(name, own, g, batch, slice)                                          \
  {                                                                                       \
    if (own.z == pc.size.z) {                                                             \
      value = LOAD(name, operandTexel(own, g, batch, 4 * slice), own.xy);                 \
    } else {                                                                              \
      for (int lane = 0; lane < 4; ++lane) {                                              \
        int c = min(operandChannel(own, 4 * slice + lane), own.z - 1);                    \
        value[lane] = LOAD(name, operandTexel(own, g, batch, c), own.xy)[c % 4];          \
      }                                                                                   \
    }                                                                                     \
  }

void main() {
  ivec3 g = ivec3(gl_GlobalInvocationID);
  int c4 = divideUp(pc.size.z, 4);
  if (g.x >= pc.size.x || g.y >= pc.size.y || g.z >= pc.size.w * c4) return;
  int batch = g.z / c4;
  int slice = g.z % c4;
  vec4 value;
  READ_OPERAND(first, pc.firstSize, g, batch, slice);
  vec4 a = value;
  READ_OPERAND(second, pc.secondSize, g, batch, slice);
  vec4 b = value;
#if BYTES
  a = (a - vec4(pc.operandQuant.y)) * pc.operandQuant.x;
  b = (b - vec4(pc.operandQuant.w)) * pc.operandQuant.z;
#endif
  vec4 y = pc.operation == 1 ? a + b : (pc.operation == 2 ? max(a, b) : a * b);
  y = activate(y, pc.activation, pc.activation == 3 ? PARAM_AT(slopes, slice) : vec4(0.0));
#if BYTES
  y = quantize(y, pc.outputQuant.x, pc.outputQuant.y);
#endif
  STORE(target, g, pc.size.xy, keepChannels(y, 4 * slice, pc.size.z));
}
