#version 450
// Instance normalisation with a multiply-add: act((norm(x) * weight + bias) * a + b), from the
// stored mean and 1 / sqrt(variance + eps) of each channel of x.
#extension GL_GOOGLE_include_directive : require
#include "prelude.glsl"
#include "instancenorm_stats.glsl"


layout(constant_id = 3) const int kActivation = 0;  // as activate() numbers them
layout(constant_id = 4) const int kReserved = 0;    // the layer's word that no form reads

ACTIVATION_IN(0, source);
ACTIVATION_IN(1, factor);
ACTIVATION_IN(2, addend);
ACTIVATION_IN(3, means);
ACTIVATION_IN(4, scales);
PARAM_GRID(5, weight);
PARAM_GRID(6, bias);
ACTIVATION_OUT(7, target);
PARAM_GRID(8, slopes);

void main() {
  ivec3 g = ivec3(gl_GlobalInvocationID);
  if (g.x >= pc.outW || g.y >= pc.outH || g.z >= pc.batch * pc.outSlices) return;
  int i4 = g.z % pc.outSlices;
  ivec2 size = ivec2(pc.outW, pc.outH);
  vec4 v = (LOAD(source, g, ivec2(pc.inW, pc.inH)) - LOAD_STATISTIC(means, g.z)) *
               LOAD_STATISTIC(scales, g.z) * PARAM_AT(weight, i4) +
           PARAM_AT(bias, i4);
  v = v * LOAD(factor, g, size) + LOAD(addend, g, size);
  vec4 slope = kActivation == 3 ? PARAM_AT(slopes, i4) : vec4(0.0);
  STORE(target, g, size, keepChannels(activate(v, kActivation, slope), 4 * i4, pc.channels));
}
