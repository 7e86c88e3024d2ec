#version 450
// The padded copy of a volume: every texel of the larger tensor takes the input texel that its
// border rule names, or the pad value. An invocation writes one texel of four channels.
#extension GL_GOOGLE_include_directive : require
#include "prelude.glsl"

ACTIVATION_IN(0, source);
ACTIVATION_OUT(1, target);

layout(push_constant) uniform Push {
  int inChannels;  // C of both tensors
  int inW;
  int inH;
  int inD;
  int inC4;
  int inPlane;  // inH x inW
  int outChannels;
  int outW;
  int outH;
  int outD;
  int outC4;
  int outPlane;
  int batch;
  int padW;  // pads before each axis
  int padH;
  int padD;
  int padType;  // as borderIndex numbers them
  float padValue;
} pc;

void main() {
  ivec3 g = ivec3(gl_GlobalInvocationID);
  if (g.x >= pc.outW || g.y >= pc.outH || g.z >= pc.batch * pc.outD * pc.outC4) return;
  int c4 = g.z % pc.outC4;
  int d = g.z / pc.outC4 % pc.outD;
  int n = g.z / pc.outC4 / pc.outD;
  int x = borderIndex(g.x - pc.padW, pc.inW, pc.padType);
  int y = borderIndex(g.y - pc.padH, pc.inH, pc.padType);
  int z = borderIndex(d - pc.padD, pc.inD, pc.padType);
  vec4 v = x < 0 || y < 0 || z < 0
               ? vec4(pc.padValue)
               : LOAD(source, ivec3(x, y, (n * pc.inD + z) * pc.inC4 + c4), ivec2(pc.inW, pc.inH));
  STORE(target, g, ivec2(pc.outW, pc.outH), keepChannels(v, 4 * c4, pc.inChannels));
}
