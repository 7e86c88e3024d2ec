#version 450
// x times the channel's scale plus its bias, then the fused activation (prelu with the channel's
// slope). Scale, bias and slopes hold one texel for every four channels.
#extension GL_GOOGLE_include_directive : require
#include "prelude.glsl"

ACTIVATION_IN(0, source);
PARAM_GRID(1, scales);
PARAM_GRID(2, biases);
PARAM_GRID(3, slopes);
ACTIVATION_OUT(4, target);

layout(push_constant) uniform Push {
  ivec4 size;  // W, H, C, batch (N times D)
  int activation;  // 0 none, 1 relu, 2 relu6, 3 prelu
} pc;

void main() {
  ivec3 g = ivec3(gl_GlobalInvocationID);
  int c4 = divideUp(pc.size.z, 4);
  if (g.x >= pc.size.x || g.y >= pc.size.y || g.z >= pc.size.w * c4) return;
  int slice = g.z % c4;
  vec4 y = LOAD(source, g, pc.size.xy) * PARAM_AT(scales, slice) + PARAM_AT(biases, slice);
  y = activate(y, pc.activation, PARAM_AT(slopes, slice));
  STORE(target, g, pc.size.xy, keepChannels(y, 4 * slice, pc.size.z));
}
