#version 450
// Group normalisation's last pass: (x - mean) / sqrt(variance + eps) of each value's group, then
// the channel's weight and bias when the layer has them, then the fused activation.
#extension GL_GOOGLE_include_directive : require
#include "prelude.glsl"
#include "groupnorm.glsl"

layout(constant_id = 3) const int kActivation = 0;  // as activate() numbers them
layout(constant_id = 4) const int kParamMode = 0;   // 4: the weight and bias are params

ACTIVATION_IN(0, source);
ACTIVATION_IN(1, means);
ACTIVATION_IN(2, variances);
PARAM_GRID(3, weight);
PARAM_GRID(4, bias);
ACTIVATION_OUT(5, target);
PARAM_GRID(6, slopes);

void main() {
  ivec3 g = ivec3(gl_GlobalInvocationID);
  if (g.x >= pc.outW || g.y >= pc.outH || g.z >= pc.batch * pc.outSlices) return;
  int n = g.z / pc.outSlices;
  int i4 = g.z % pc.outSlices;
  float mean = GROUP_STATISTIC(means, n, i4);
  float variance = GROUP_STATISTIC(variances, n, i4);
  vec4 v = (LOAD(source, g, ivec2(pc.inW, pc.inH)) - vec4(mean)) * inversesqrt(variance + pc.eps);
  if (kParamMode == 4) v = v * PARAM_AT(weight, i4) + PARAM_AT(bias, i4);
  vec4 slope = kActivation == 3 ? PARAM_AT(slopes, i4) : vec4(0.0);
  STORE(target, g, ivec2(pc.outW, pc.outH), activate(v, kActivation, slope));
}
