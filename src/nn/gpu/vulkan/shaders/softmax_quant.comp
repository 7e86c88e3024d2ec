#version 450
// Softmax of 8-bit tensors across channels: an invocation takes one texel of one pixel of one batch
// item, finds the pixel's largest code, sums the exponentials of the real values below it and
// writes its four channels' shares as output codes.
#extension GL_GOOGLE_include_directive : require
#define BYTES 1
#include "prelude.glsl"

// The layer's axis, as it stands; the operator runs only the channel axis.
layout(constant_id = 3) const int kAxis = 1;

ACTIVATION_IN(0, source);
ACTIVATION_OUT(1, target);

layout(push_constant) uniform Push {
  int inDims;  // 3
  int inW;
  int inH;
  int inC;  // channels, not slices
  int inPlane;
  int outDims;
  int outW;
  int outH;
  int outC4;
  int outPlane;
  int inZero;
  int outZero;
  float inScale;
  float outScale;
  int batch;  // N times D
} pc;

void main() {
  ivec3 g = ivec3(gl_GlobalInvocationID);
  int c4 = divideUp(pc.inC, 4);
  if (g.x >= pc.outW || g.y >= pc.outH || g.z >= pc.batch * c4) return;
  int first = g.z / c4 * c4;
  ivec2 size = ivec2(pc.inW, pc.inH);
  // Codes are never negative, so lanes beyond C, masked to 0, never raise the maximum; their
  // exponentials are left out of the sum.
  float top = 0.0;
  for (int i = 0; i < c4; ++i) {
    vec4 v = keepChannels(LOAD(source, ivec3(g.xy, first + i), size), 4 * i, pc.inC);
    top = max(top, max(max(v.x, v.y), max(v.z, v.w)));
  }
  float sum = 0.0;
  for (int i = 0; i < c4; ++i) {
    vec4 v = LOAD(source, ivec3(g.xy, first + i), size);
    vec4 e = keepChannels(exp((v - top) * pc.inScale), 4 * i, pc.inC);
    sum += e.x + e.y + e.z + e.w;
  }
  int own = g.z - first;
  vec4 v = LOAD(source, g, size);
  vec4 share = exp((v - top) * pc.inScale) / sum;
  STORE(target, g, ivec2(pc.outW, pc.outH),
        keepChannels(quantize(share, pc.outScale, float(pc.outZero)), 4 * own, pc.inC));
}
