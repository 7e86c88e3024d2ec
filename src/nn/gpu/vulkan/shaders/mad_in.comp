#version 450
// Instance normalisation with a multiply-add: act((norm(x) * weight + bias) * a + b), from the
// stored mean and 1 / sqrt(variance + eps) of each channel of x.
#extension GL_GOOGLE_include_directive : require
#include "prelude.glsl"

ACTIVATION_IN(0, source);
ACTIVATION_IN(1, statistics);
ACTIVATION_IN(2, factor);
ACTIVATION_IN(3, addend);
PARAM_TEXELS(4, weight);
PARAM_TEXELS(5, bias);
PARAM_TEXELS(6, slopes);
ACTIVATION_OUT(7, target);

layout(push_constant) uniform Push {
  int width;
  int height;
  int channels;
  int batch;
  int activation;
} pc;

void main() {
  ivec3 g = ivec3(gl_GlobalInvocationID);
  int c4 = divideUp(pc.channels, 4);
  if (g.x >= pc.width || g.y >= pc.height || g.z >= pc.batch * c4) return;
  int i4 = g.z % c4;
  ivec2 size = ivec2(pc.width, pc.height);
  vec4 mean = LOAD(statistics, ivec3(0, 0, g.z), ivec2(2, 1));
  vec4 scale = LOAD(statistics, ivec3(1, 0, g.z), ivec2(2, 1));
  vec4 v = (LOAD(source, g, size) - mean) * scale * PARAM(weight, i4) + PARAM(bias, i4);
  v = v * LOAD(factor, g, size) + LOAD(addend, g, size);
  vec4 slope = pc.activation == 3 ? PARAM(slopes, i4) : vec4(0.0);
  STORE(target, g, size, keepChannels(activate(v, pc.activation, slope), 4 * i4, pc.channels));
}
