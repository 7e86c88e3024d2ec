#version 450
// Nearest-neighbour resizing of rows and columns: an invocation copies one texel of four channels
// from the source position that the layer's index rule names.
#extension GL_GOOGLE_include_directive : require
#include "prelude.glsl"

ACTIVATION_IN(0, source);
ACTIVATION_OUT(1, target);

layout(push_constant) uniform Push {
  int inW;
  int inH;
  int outW;
  int outH;
  int channels;
  int batch;  // N x D
  int mode;   // nonzero rounds to the nearest index
  float ratioW;
  float ratioH;
  int unused0;
  int unused1;
} pc;

int sourceIndex(float ratio, int d, int length) {
  float p = ratio * float(d);
  return min(int(pc.mode != 0 ? floor(p + 0.5) : floor(p)), length - 1);
}

void main() {
  ivec3 g = ivec3(gl_GlobalInvocationID);
  int c4 = divideUp(pc.channels, 4);
  if (g.x >= pc.outW || g.y >= pc.outH || g.z >= pc.batch * c4) return;
  ivec3 from = ivec3(sourceIndex(pc.ratioW, g.x, pc.inW), sourceIndex(pc.ratioH, g.y, pc.inH), g.z);
  vec4 v = LOAD(source, from, ivec2(pc.inW, pc.inH));
  STORE(target, g, ivec2(pc.outW, pc.outH), keepChannels(v, 4 * (g.z % c4), pc.channels));
}
