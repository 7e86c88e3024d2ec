// Pooling: the maximum or the mean of a window. An invocation computes one output texel; with
// GLOBAL set the window is the whole plane.
//
// With BYTES set (8-bit tensors) the values are codes of the input, turned into real values and
// back into codes of the output, and windows lie inside the input (the operator refuses layers
// that need a border). In float the source is the input or its copy with the border already
// around it, and a window that runs past the source's end takes only what lies inside.
//
// Float planes reduce in two passes instead (PLANE_PASS 1, then 2): each column into one texel of
// a row, then that row into the output texel. A mean sums both times and divides at the end.
//
// The pool type, and for windows the kernel and stride, are specialisation options. Lanes at or
// past the channel count are written zero.
#include "prelude.glsl"

#ifndef PLANE_PASS
#define PLANE_PASS 0
#endif

ACTIVATION_IN(0, source);
ACTIVATION_OUT(1, target);

layout(constant_id = 3) const int kPoolType = 0;  // 0 maximum, 1 mean
#if !GLOBAL && !PLANE_PASS
layout(constant_id = 4) const int kKernelW = 1;
layout(constant_id = 5) const int kKernelH = 1;
layout(constant_id = 6) const int kStrideW = 1;
layout(constant_id = 7) const int kStrideH = 1;
#endif

layout(push_constant) uniform Push {
  int inDims;    // 3
  int inW;
  int inH;
  int inSlices;  // ceil(C / 4) N D, or ceil(C / 4) for the plane passes
  int inPlane;
  int outDims;
  int outW;
  int outH;
  int outSlices;
  int outPlane;
#if BYTES
  int inZero;
  int outZero;
  float inScale;
  float outScale;
  int channels;
#else
  int channels;
  int batch;  // N D
#endif
} pc;

const float kLowest = -3.402823466e38;

#if PLANE_PASS == 1
// (x, 0, z) of the row: column x of slice z of the source, which is inW x inH.
void main() {
  ivec3 g = ivec3(gl_GlobalInvocationID);
  if (g.x >= pc.inW || g.y >= 1 || g.z >= pc.inSlices * pc.batch) return;
  ivec2 size = ivec2(pc.inW, pc.inH);
  vec4 best = vec4(kLowest);
  vec4 sum = vec4(0.0);
  for (int y = 0; y < pc.inH; ++y) {
    vec4 v = LOAD(source, ivec3(g.x, y, g.z), size);
    best = max(best, v);
    sum += v;
  }
  STORE(target, g, ivec2(pc.outW, 1), kPoolType == 0 ? best : sum);
}
#elif PLANE_PASS == 2
// (0, 0, z) of the output: the row of slice z, which stands for a plane of inW x inH.
void main() {
  ivec3 g = ivec3(gl_GlobalInvocationID);
  int c4 = divideUp(pc.channels, 4);
  if (g.x >= pc.outW || g.y >= pc.outH || g.z >= c4 * pc.batch) return;
  ivec2 size = ivec2(pc.inW, 1);
  vec4 best = vec4(kLowest);
  vec4 sum = vec4(0.0);
  for (int x = 0; x < pc.inW; ++x) {
    vec4 v = LOAD(source, ivec3(x, 0, g.z), size);
    best = max(best, v);
    sum += v;
  }
  vec4 pooled = kPoolType == 0 ? best : sum / float(max(pc.inW * pc.inH, 1));
  STORE(target, g, ivec2(pc.outW, pc.outH), keepChannels(pooled, 4 * (g.z % c4), pc.channels));
}
#else
void main() {
  ivec3 g = ivec3(gl_GlobalInvocationID);
  if (g.x >= pc.outW || g.y >= pc.outH || g.z >= pc.outSlices) return;
  ivec2 inSize = ivec2(pc.inW, pc.inH);
#if GLOBAL
  ivec4 window = ivec4(inSize, 1, 1);
#else
  ivec4 window = ivec4(kKernelW, kKernelH, kStrideW, kStrideH);
#endif
  ivec2 start = g.xy * window.zw;
  ivec2 end = min(start + window.xy, inSize);
#if BYTES
  // Codes are never negative, and the sum of a plane of them is exact in float up to 2^24 / 255
  // positions.
  vec4 best = vec4(0.0);
#else
  vec4 best = vec4(kLowest);
#endif
  vec4 sum = vec4(0.0);
  for (int y = start.y; y < end.y; ++y) {
    for (int x = start.x; x < end.x; ++x) {
      vec4 v = LOAD(source, ivec3(x, y, g.z), inSize);
      best = max(best, v);
      sum += v;
    }
  }
  int count = max((end.x - start.x) * (end.y - start.y), 1);
  vec4 pooled = kPoolType == 0 ? best : sum / float(count);
#if BYTES
  pooled = quantize((pooled - float(pc.inZero)) * pc.inScale, pc.outScale, float(pc.outZero));
#endif
  int c4 = divideUp(pc.channels, 4);
  STORE(target, g, ivec2(pc.outW, pc.outH), keepChannels(pooled, 4 * (g.z % c4), pc.channels));
}
#endif
