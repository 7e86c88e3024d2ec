// The operators that only move elements: each output element takes one input element, found by
// an index map that the operator pushes. The output element's place in N, C, D, H, W order (the
// texels' batch coordinate is n D + d) is written in up to eight digits, lowest first; each digit steps one
// input coordinate (W, H, C or batch) by its weight, from the origin. A coordinate outside the
// input is held to its edge (border 3) or gives the fill value (border 0). An 8-bit form (BYTES)
// moves codes; every form copies values unchanged.
#extension GL_GOOGLE_include_directive : require
#include "prelude.glsl"

ACTIVATION_IN(0, source);
ACTIVATION_OUT(1, target);

layout(push_constant) uniform Push {
  ivec4 size;    // output W, H, C, batch
  ivec4 inSize;  // input W, H, C, batch
  ivec4 origin;  // the input coordinates of the output's first element
  int radix[8];  // 0 ends the digits
  int weight[8];
  uint axes;  // four bits for each digit: 0 W, 1 H, 2 C, 3 batch
  int border;
  float fill;
  int depth;  // the output's D
} pc;

float element(int x, int y, int c, int batch) {
  int n = batch / pc.depth;
  int d = batch % pc.depth;
  int index = (((n * pc.size.z + c) * pc.depth + d) * pc.size.y + y) * pc.size.x + x;
  ivec4 at = pc.origin;
  for (int k = 0; k < 8 && pc.radix[k] > 0; ++k) {
    int digit = index % pc.radix[k];
    index /= pc.radix[k];
    at[int((pc.axes >> (4 * k)) & 15u)] += digit * pc.weight[k];
  }
  for (int axis = 0; axis < 4; ++axis) {
    at[axis] = borderIndex(at[axis], pc.inSize[axis], pc.border);
    if (at[axis] < 0) return pc.fill;
  }
  int c4 = divideUp(pc.inSize.z, 4);
  return LOAD(source, ivec3(at.x, at.y, at.w * c4 + at.z / 4), pc.inSize.xy)[at.z % 4];
}

void main() {
  ivec3 g = ivec3(gl_GlobalInvocationID);
  int c4 = divideUp(pc.size.z, 4);
  if (g.x >= pc.size.x || g.y >= pc.size.y || g.z >= pc.size.w * c4) return;
  int batch = g.z / c4;
  int first = 4 * (g.z % c4);
  vec4 v = vec4(0.0);
  for (int lane = 0; lane < 4 && first + lane < pc.size.z; ++lane) {
    v[lane] = element(g.x, g.y, first + lane, batch);
  }
  STORE(target, g, pc.size.xy, v);
}
