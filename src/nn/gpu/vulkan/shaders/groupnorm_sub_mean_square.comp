#version 450
// Every value's squared difference from the mean of its group, in a block of the input's shape.
#extension GL_GOOGLE_include_directive : require
#include "prelude.glsl"
#include "groupnorm.glsl"

ACTIVATION_IN(0, source);
ACTIVATION_IN(1, means);
ACTIVATION_OUT(2, target);

void main() {
  ivec3 g = ivec3(gl_GlobalInvocationID);
  if (g.x >= pc.inW || g.y >= pc.inH || g.z >= pc.batch * pc.inSlices) return;
  ivec2 size = ivec2(pc.inW, pc.inH);
  vec4 d = LOAD(source, g, size) - GROUP_STATISTIC(means, g.z / pc.inSlices, g.z % pc.inSlices);
  STORE(target, g, size, d * d);
}
