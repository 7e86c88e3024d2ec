#version 450
// The statistics of instance normalisation: one work-group of 8 x 8 invocations for each four
// channels of a batch item walks the plane twice (the mean, then the squared deviations) and
// stores the mean at x = 0 and 1 / sqrt(variance + eps) at x = 1 of its slice.
#extension GL_GOOGLE_include_directive : require
#include "prelude.glsl"

ACTIVATION_IN(0, source);
ACTIVATION_OUT(1, statistics);

layout(push_constant) uniform Push {
  int width;
  int height;
  int channels;
  int batch;
  float eps;
} pc;

// The invocations of a work-group, as the host sets its local size.
#define GROUP 64
shared vec4 partial[GROUP];

// The sum of every invocation's value, known to all of them.
vec4 groupSum(vec4 value) {
  uint i = gl_LocalInvocationIndex;
  partial[i] = value;
  barrier();
  for (uint span = GROUP / 2; span > 0; span /= 2) {
    if (i < span) partial[i] += partial[i + span];
    barrier();
  }
  vec4 sum = partial[0];
  barrier();
  return sum;
}

void main() {
  int slice = int(gl_WorkGroupID.z);
  if (slice >= pc.batch * divideUp(pc.channels, 4)) return;  // the whole work-group
  ivec2 size = ivec2(pc.width, pc.height);
  ivec2 first = ivec2(gl_LocalInvocationID.xy);
  ivec2 step = ivec2(gl_WorkGroupSize.xy);
  vec4 sum = vec4(0.0);
  for (int y = first.y; y < pc.height; y += step.y) {
    for (int x = first.x; x < pc.width; x += step.x) sum += LOAD(source, ivec3(x, y, slice), size);
  }
  float count = float(pc.width * pc.height);
  vec4 mean = groupSum(sum) / count;
  vec4 squares = vec4(0.0);
  for (int y = first.y; y < pc.height; y += step.y) {
    for (int x = first.x; x < pc.width; x += step.x) {
      vec4 d = LOAD(source, ivec3(x, y, slice), size) - mean;
      squares += d * d;
    }
  }
  vec4 variance = groupSum(squares) / count;
  if (gl_LocalInvocationIndex == 0) {
    int first4 = 4 * (slice % divideUp(pc.channels, 4));
    STORE(statistics, ivec3(0, 0, slice), ivec2(2, 1), keepChannels(mean, first4, pc.channels));
    STORE(statistics, ivec3(1, 0, slice), ivec2(2, 1),
          keepChannels(inversesqrt(variance + vec4(pc.eps)), first4, pc.channels));
  }
}
