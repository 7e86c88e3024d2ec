#version 450
// The statistics of instance normalisation: one work-group for each four channels of a batch item
// walks the plane twice (the mean, then the squared deviations) and stores the mean in one block
// and 1 / sqrt(variance + eps) in the other. Its local size may be any, up to the device's limit.
#extension GL_GOOGLE_include_directive : require
#include "prelude.glsl"
#include "instancenorm_stats.glsl"
#include "workgroup_sum.glsl"

ACTIVATION_IN(0, source);
ACTIVATION_OUT(1, means);
ACTIVATION_OUT(2, scales);

// Room for the invocations of any work-group of the devices in use (1024 on this kind).
void main() {
  int slice = int(gl_WorkGroupID.z);
  if (slice >= pc.batch * pc.inSlices) return;  // the whole work-group
  ivec2 size = ivec2(pc.inW, pc.inH);
  ivec2 first = ivec2(gl_LocalInvocationID.xy);
  // Converted at run time: as a constant expression of the local size, the vector's conversion is
  // specialised by some validation layers into an invalid module whenever its x and y differ.
  uvec2 step = gl_WorkGroupSize.xy;
  vec4 sum = vec4(0.0);
  for (int y = first.y; y < pc.inH; y += int(step.y)) {
    for (int x = first.x; x < pc.inW; x += int(step.x)) {
      sum += LOAD(source, ivec3(x, y, slice), size);
    }
  }
  uint count = countMembers();
  vec4 mean = groupSum(sum, count) * pc.inverseCount;
  vec4 squares = vec4(0.0);
  for (int y = first.y; y < pc.inH; y += int(step.y)) {
    for (int x = first.x; x < pc.inW; x += int(step.x)) {
      vec4 d = LOAD(source, ivec3(x, y, slice), size) - mean;
      squares += d * d;
    }
  }
  vec4 variance = groupSum(squares, count) * pc.inverseCount;
  if (gl_LocalInvocationIndex == 0) {
    int first4 = 4 * (slice % pc.inSlices);
    STORE(means, ivec3(0, 0, slice), ivec2(1, 1), keepChannels(mean, first4, pc.channels));
    STORE(scales, ivec3(0, 0, slice), ivec2(1, 1),
          keepChannels(inversesqrt(variance + vec4(pc.eps)), first4, pc.channels));
  }
}
