#version 450
// Instance normalisation from stored statistics: (x - mean) / sqrt(variance + eps), then the
// weight and bias of each channel when the layer has them, then the fused activation.
#extension GL_GOOGLE_include_directive : require
#include "prelude.glsl"
#include "instancenorm_stats.glsl"

layout(constant_id = 3) const int kActivation = 0;  // as activate() numbers them
layout(constant_id = 4) const int kParamMode = 0;   // 4: the weight and bias are params

ACTIVATION_IN(0, source);
ACTIVATION_IN(1, means);
ACTIVATION_IN(2, scales);
PARAM_GRID(3, weight);
PARAM_GRID(4, bias);
ACTIVATION_OUT(5, target);
PARAM_GRID(6, slopes);

void main() {
  ivec3 g = ivec3(gl_GlobalInvocationID);
  if (g.x >= pc.outW || g.y >= pc.outH || g.z >= pc.batch * pc.outSlices) return;
  int i4 = g.z % pc.outSlices;
  vec4 v = (LOAD(source, g, ivec2(pc.inW, pc.inH)) - LOAD_STATISTIC(means, g.z)) *
           LOAD_STATISTIC(scales, g.z);
  if (kParamMode == 4) v = v * PARAM_AT(weight, i4) + PARAM_AT(bias, i4);
  vec4 slope = kActivation == 3 ? PARAM_AT(slopes, i4) : vec4(0.0);
  STORE(target, g, ivec2(pc.outW, pc.outH),
        keepChannels(activate(v, kActivation, slope), 4 * i4, pc.channels));
}
