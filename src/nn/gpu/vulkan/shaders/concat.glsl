// Concatenation of up to five activations and a constant along W, H, C or the batch (n D + d):
// each output element takes the element of the part it falls in, then the fused activation.
// Unused input bindings repeat the first input. The constant is a param of dense elements in
// N, C, H, W order, in the net's precision (halves two to a word). An 8-bit form (BYTES) turns each part's codes into real values with its
// scale and zero point and writes codes of the output's.
#extension GL_GOOGLE_include_directive : require
#include "prelude.glsl"

ACTIVATION_IN(0, part0);
ACTIVATION_IN(1, part1);
ACTIVATION_IN(2, part2);
ACTIVATION_IN(3, part3);
ACTIVATION_IN(4, part4);
#if HALF || BYTES
layout(std430, binding = 5) readonly buffer constantBlock { uint constantWords[]; };
float constantAt(int i) { return unpackHalf2x16(constantWords[i / 2] >> (16 * (i % 2))).x; }
#else
FLOATS_IN(5, constantValues);
float constantAt(int i) { return constantValues[i]; }
#endif
PARAM_TEXELS(6, slopes);
ACTIVATION_OUT(7, target);

const int kParts = 6;

layout(push_constant) uniform Push {
  ivec4 size;  // output W, H, C, batch
  int axis;    // 0 W, 1 H, 2 C, 3 batch
  int parts;   // the inputs, then the constant if there is one
  int constantPart;  // the part that the constant is, or -1
  int activation;    // 0 none, 1 relu, 2 relu6, 3 prelu
  int lengths[kParts];  // along the axis
  vec2 quant[kParts + 1];  // 8-bit: each part's scale and zero point, then the output's
} pc;

float partElement(int part, ivec4 at) {
  ivec4 own = pc.size;
  own[pc.axis] = pc.lengths[part];
  int c4 = divideUp(own.z, 4);
  ivec3 p = ivec3(at.x, at.y, at.w * c4 + at.z / 4);
  int lane = at.z % 4;
  float v = 0.0;
  switch (part) {
    case 0: v = LOAD(part0, p, own.xy)[lane]; break;
    case 1: v = LOAD(part1, p, own.xy)[lane]; break;
    case 2: v = LOAD(part2, p, own.xy)[lane]; break;
    case 3: v = LOAD(part3, p, own.xy)[lane]; break;
    case 4: v = LOAD(part4, p, own.xy)[lane]; break;
  }
  if (part == pc.constantPart) v = constantAt(((at.w * own.z + at.z) * own.y + at.y) * own.x + at.x);
#if BYTES
  v = (v - pc.quant[part].y) * pc.quant[part].x;
#endif
  return v;
}

void main() {
  ivec3 g = ivec3(gl_GlobalInvocationID);
  int c4 = divideUp(pc.size.z, 4);
  if (g.x >= pc.size.x || g.y >= pc.size.y || g.z >= pc.size.w * c4) return;
  int first = 4 * (g.z % c4);
  vec4 v = vec4(0.0);
  for (int lane = 0; lane < 4 && first + lane < pc.size.z; ++lane) {
    ivec4 at = ivec4(g.xy, first + lane, g.z / c4);
    int part = 0;
    while (part + 1 < pc.parts && at[pc.axis] >= pc.lengths[part]) {
      at[pc.axis] -= pc.lengths[part];
      ++part;
    }
    v[lane] = partElement(part, at);
  }
  v = activate(v, pc.activation, pc.activation == 3 ? PARAM(slopes, g.z % c4) : vec4(0.0));
#if BYTES
  v = quantize(v, pc.quant[kParts].x, pc.quant[kParts].y);
#endif
  STORE(target, g, pc.size.xy, keepChannels(v, first, pc.size.z));
}
