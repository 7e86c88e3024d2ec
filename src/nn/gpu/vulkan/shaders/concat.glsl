// Concatenation along W, H, C or the batch (n D + d): each output element takes the element of
// the part it falls in, then the fused activation. A dispatch covers a range of the output's
// texels along the axis and reads up to five inputs and the constant, the parts that meet that
// range; the first of them begins `partStart` elements into the output. Unused input bindings
// repeat another input. The constant is a param of dense elements in N, C, H, W order, in the
// net's precision (halves two to a word): a table read element by element, so a device-local
// buffer in both modes, where the slopes are texels of the vector layout. An 8-bit form (BYTES) turns each part's codes into real values with its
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
PARAM_GRID(6, slopes);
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
  int rangeStart;   // the first texel along the axis that this dispatch writes (C: of four)
  int rangeLength;  // how many
  int partStart;
} pc;

float partElement(int part, ivec4 at) {
  ivec4 own = pc.size;
  own[pc.axis] = pc.lengths[part];
  int c4 = divideUp(own.z, 4);
  ivec3 p = ivec3(at.x, at.y, at.w * c4 + at.z / 4);
  int lane = at.z % 4;
  float v = 0.0;
  if (part == pc.constantPart) {
    v = constantAt(((at.w * own.z + at.z) * own.y + at.y) * own.x + at.x);
  } else switch (part) {
    case 0: v = LOAD(part0, p, own.xy)[lane]; break;
    case 1: v = LOAD(part1, p, own.xy)[lane]; break;
    case 2: v = LOAD(part2, p, own.xy)[lane]; break;
    case 3: v = LOAD(part3, p, own.xy)[lane]; break;
    case 4: v = LOAD(part4, p, own.xy)[lane]; break;
  }
#if BYTES
  v = (v - pc.quant[part].y) * pc.quant[part].x;
#endif
  return v;
}

// The output texel of invocation g: the dispatch's extent is the output's, with the range in
// place of the axis.
ivec3 outputTexel(ivec3 g, int c4) {
  if (pc.axis == 0) return ivec3(g.x + pc.rangeStart, g.yz);
  if (pc.axis == 1) return ivec3(g.x, g.y + pc.rangeStart, g.z);
  if (pc.axis == 2) {
    return ivec3(g.xy, g.z / pc.rangeLength * c4 + pc.rangeStart + g.z % pc.rangeLength);
  }
  return ivec3(g.xy, g.z + pc.rangeStart * c4);
}

void main() {
  ivec3 invocation = ivec3(gl_GlobalInvocationID);
  int c4 = divideUp(pc.size.z, 4);
  ivec3 extent = ivec3(pc.size.xy, pc.size.w * c4);
  if (pc.axis == 2) {
    extent.z = pc.size.w * pc.rangeLength;
  } else {
    extent[min(pc.axis, 2)] = pc.axis == 3 ? pc.rangeLength * c4 : pc.rangeLength;
  }
  if (any(greaterThanEqual(invocation, extent))) return;
  ivec3 g = outputTexel(invocation, c4);
  int first = 4 * (g.z % c4);
  vec4 v = vec4(0.0);
  for (int lane = 0; lane < 4 && first + lane < pc.size.z; ++lane) {
    ivec4 at = ivec4(g.xy, first + lane, g.z / c4);
    at[pc.axis] -= pc.partStart;
    int part = 0;
    while (part + 1 < pc.parts && at[pc.axis] >= pc.lengths[part]) {
      at[pc.axis] -= pc.lengths[part];
      ++part;
    }
    v[lane] = partElement(part, at);
  }
  v = activate(v, pc.activation, pc.activation == 3 ? PARAM_AT(slopes, g.z % c4) : vec4(0.0));
#if BYTES
  v = quantize(v, pc.quant[kParts].x, pc.quant[kParts].y);
#endif
  STORE(target, g, pc.size.xy, keepChannels(v, first, pc.size.z));
}
