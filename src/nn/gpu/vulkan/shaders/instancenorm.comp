#version 450
// Instance normalisation from stored statistics: (x - mean) / sqrt(variance + eps), then the
// weight and bias of each channel when the layer has them, then the fused activation.
#extension GL_GOOGLE_include_directive : require
#include "prelude.glsl"

ACTIVATION_IN(0, source);
ACTIVATION_IN(1, statistics);
PARAM_TEXELS(2, weight);
PARAM_TEXELS(3, bias);
PARAM_TEXELS(4, slopes);
ACTIVATION_OUT(5, target);

layout(push_constant) uniform Push {
  int width;
  int height;
  int channels;
  int batch;
  int affine;
  int activation;
} pc;

void main() {
  ivec3 g = ivec3(gl_GlobalInvocationID);
  int c4 = divideUp(pc.channels, 4);
  if (g.x >= pc.width || g.y >= pc.height || g.z >= pc.batch * c4) return;
  int i4 = g.z % c4;
  vec4 mean = LOAD(statistics, ivec3(0, 0, g.z), ivec2(2, 1));
  vec4 scale = LOAD(statistics, ivec3(1, 0, g.z), ivec2(2, 1));
  vec4 v = (LOAD(source, g, ivec2(pc.width, pc.height)) - mean) * scale;
  if (pc.affine != 0) v = v * PARAM(weight, i4) + PARAM(bias, i4);
  vec4 slope = pc.activation == 3 ? PARAM(slopes, i4) : vec4(0.0);
  STORE(target, g, ivec2(pc.width, pc.height),
        keepChannels(activate(v, pc.activation, slope), 4 * i4, pc.channels));
}
