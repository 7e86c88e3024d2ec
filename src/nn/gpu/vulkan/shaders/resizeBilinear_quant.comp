#version 450
// Bilinear resizing of 8-bit tensors, and linear along the depth: an invocation blends the eight
// input texels around its source position in real values and writes the output's codes. The
// half-pixel flag is a specialisation option.
#extension GL_GOOGLE_include_directive : require
#define BYTES 1
#include "prelude.glsl"

layout(constant_id = 3) const int kHalfPixel = 0;  // nonzero: positions are pixel centres

ACTIVATION_IN(0, source);
ACTIVATION_OUT(1, target);

layout(push_constant) uniform Push {
  int inW;
  int inH;
  int inD;
  int inC;
  int inPlane;  // inH x inW
  int outW;
  int outH;
  int outD;
  int outC;
  int outPlane;
  float ratioW;  // source positions per output position
  float ratioH;
  float ratioD;
  int inZero;
  int outZero;
  float inScale;
  float outScale;
  int batch;
} pc;

// The two taps along an axis, clamped to it, and the weight of the second.
struct Taps {
  int first;
  int second;
  float weight;
};

Taps tapsOf(int position, float ratio, int length) {
  float s = kHalfPixel != 0 ? (float(position) + 0.5) * ratio - 0.5 : float(position) * ratio;
  float below = floor(s);
  int i = int(below);
  return Taps(clamp(i, 0, length - 1), clamp(i + 1, 0, length - 1), s - below);
}

void main() {
  ivec3 g = ivec3(gl_GlobalInvocationID);
  int c4 = divideUp(pc.outC, 4);
  if (g.x >= pc.outW || g.y >= pc.outH || g.z >= pc.batch * pc.outD * c4) return;
  int i4 = g.z % c4;
  int d = g.z / c4 % pc.outD;
  int n = g.z / c4 / pc.outD;
  Taps x = tapsOf(g.x, pc.ratioW, pc.inW);
  Taps y = tapsOf(g.y, pc.ratioH, pc.inH);
  Taps z = tapsOf(d, pc.ratioD, pc.inD);
  ivec2 size = ivec2(pc.inW, pc.inH);
  vec4 slices[2];
  for (int k = 0; k < 2; ++k) {
    int slice = (n * pc.inD + (k == 0 ? z.first : z.second)) * c4 + i4;
    vec4 top = mix(LOAD(source, ivec3(x.first, y.first, slice), size),
                   LOAD(source, ivec3(x.second, y.first, slice), size), x.weight);
    vec4 bottom = mix(LOAD(source, ivec3(x.first, y.second, slice), size),
                      LOAD(source, ivec3(x.second, y.second, slice), size), x.weight);
    slices[k] = mix(top, bottom, y.weight);
  }
  vec4 codes = mix(slices[0], slices[1], z.weight);
  vec4 result = quantize((codes - float(pc.inZero)) * pc.inScale, pc.outScale, float(pc.outZero));
  STORE(target, g, ivec2(pc.outW, pc.outH), keepChannels(result, 4 * i4, pc.outC));
}
