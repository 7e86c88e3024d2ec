#version 450
// The padded copy of an 8-bit input for the convolution: every texel of the larger tensor takes
// the input texel that the border rule names, or the pad code in every lane. An invocation writes
// one texel of four channels; the convolution's weights make the lanes past the channels count for
// nothing, so they need not be zero.
#extension GL_GOOGLE_include_directive : require
#define BYTES 1
#include "prelude.glsl"

ACTIVATION_IN(0, source);
ACTIVATION_OUT(1, target);

layout(push_constant) uniform Push {
  ivec4 inSize;   // W, H, ceil(C / 4), H W
  ivec4 outSize;  // the same of the copy
  int batch;      // N times D
  int padLeft;
  int padTop;
  int padType;  // as borderIndex numbers them
  int padCode;  // the low byte of the layer's pad value
} pc;

void main() {
  ivec3 g = ivec3(gl_GlobalInvocationID);
  if (g.x >= pc.outSize.x || g.y >= pc.outSize.y || g.z >= pc.batch * pc.outSize.z) return;
  int x = borderIndex(g.x - pc.padLeft, pc.inSize.x, pc.padType);
  int y = borderIndex(g.y - pc.padTop, pc.inSize.y, pc.padType);
  int c4 = g.z % pc.outSize.z;
  int n = g.z / pc.outSize.z;
  vec4 v = x < 0 || y < 0 ? vec4(float(pc.padCode & 0xFF))
                          : LOAD(source, ivec3(x, y, n * pc.inSize.z + c4), pc.inSize.xy);
  STORE(target, g, pc.outSize.xy, v);
}
