// The mean of every group of a batch item over its channels and positions: one work-group for each
// four groups, its invocations spread over the plane. Over the input it gives the groups' means,
// over the squared differences their variances.
#include "prelude.glsl"
#include "groupnorm.glsl"
#include "workgroup_sum.glsl"

ACTIVATION_IN(0, source);
ACTIVATION_OUT(1, target);

void main() {
  int slice = int(gl_WorkGroupID.z);
  if (slice >= pc.batch * groupSlices()) return;  // the whole work-group
  int n = slice / groupSlices();
  int firstGroup = 4 * (slice % groupSlices());
  ivec2 size = ivec2(pc.inW, pc.inH);
  ivec2 first = ivec2(gl_LocalInvocationID.xy);
  // Converted at run time: as a constant expression of the local size, the vector's conversion is
  // specialised by some validation layers into an invalid module whenever its x and y differ.
  uvec2 step = gl_WorkGroupSize.xy;
  vec4 sums = vec4(0.0);  // groups past G stay 0
  for (int lane = 0; lane < 4 && firstGroup + lane < pc.groups; ++lane) {
    int texels = texelsPerGroup();
    int from = n * pc.inSlices + (firstGroup + lane) * texels;
    float sum = 0.0;
    for (int t = from; t < from + texels; ++t) {
      for (int y = first.y; y < pc.inH; y += int(step.y)) {
        for (int x = first.x; x < pc.inW; x += int(step.x)) {
          sum += dot(LOAD(source, ivec3(x, y, t), size), vec4(1.0));
        }
      }
    }
    sums[lane] = sum;
  }
  vec4 mean = groupSum(sums, countMembers()) * pc.inverseCount;
  if (gl_LocalInvocationIndex == 0) STORE(target, ivec3(0, 0, slice), ivec2(1, 1), mean);
}
