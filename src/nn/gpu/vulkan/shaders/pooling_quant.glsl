// Pooling: the maximum or the mean of a window. An invocation computes one output texel; with
// GLOBAL set the window is the whole plane.
//
// With BYTES set (8-bit tensors) the values are codes of the input, turned into real values and
// back into codes of the output, and windows lie inside the input (the operator refuses layers
// that need a border). The pool type, and for windows the kernel and stride, are specialisation
// options. In float the windows may reach into a border around the input: a maximum repeats the
// nearest edge there, so only input values can win, and a mean adds the pad value for each border
// cell it counts.
#include "prelude.glsl"

ACTIVATION_IN(0, source);
ACTIVATION_OUT(1, target);

#if BYTES
layout(constant_id = 3) const int kPoolType = 0;  // 0 maximum, 1 mean
#if !GLOBAL
layout(constant_id = 4) const int kKernelW = 1;
layout(constant_id = 5) const int kKernelH = 1;
layout(constant_id = 6) const int kStrideW = 1;
layout(constant_id = 7) const int kStrideH = 1;
#endif

layout(push_constant) uniform Push {
  int inDims;    // 3
  int inW;
  int inH;
  int inSlices;  // ceil(C / 4) N
  int inPlane;
  int outDims;
  int outW;
  int outH;
  int outSlices;
  int outPlane;
  int inZero;
  int outZero;
  float inScale;
  float outScale;
  int channels;  // lanes at or past C are written zero
} pc;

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
  // Codes are never negative, and the sum of a plane of them is exact in float up to 2^24 / 255
  // positions.
  vec4 best = vec4(0.0);
  vec4 sum = vec4(0.0);
  for (int y = start.y; y < end.y; ++y) {
    for (int x = start.x; x < end.x; ++x) {
      vec4 v = LOAD(source, ivec3(x, y, g.z), inSize);
      best = max(best, v);
      sum += v;
    }
  }
  int count = max((end.x - start.x) * (end.y - start.y), 1);
  vec4 codes = kPoolType == 0 ? best : sum / float(count);
  vec4 result = quantize((codes - float(pc.inZero)) * pc.inScale, pc.outScale, float(pc.outZero));
  int c4 = divideUp(pc.channels, 4);
  STORE(target, g, ivec2(pc.outW, pc.outH), keepChannels(result, 4 * (g.z % c4), pc.channels));
}
#else

layout(push_constant) uniform Push {
  ivec4 inSize;   // W, H, C, batch (N times D)
  ivec4 outSize;  // W, H, C, pool type (0 maximum, 1 mean)
  ivec4 window;   // kernel W, H; stride W, H
  ivec4 pads;      // border cells left, top, right, bottom; a mean counts all of them
  float padValue;  // the value of a border cell in a mean
} pc;

void main() {
  ivec3 g = ivec3(gl_GlobalInvocationID);
  int c4 = divideUp(pc.outSize.z, 4);
  if (g.x >= pc.outSize.x || g.y >= pc.outSize.y || g.z >= c4 * pc.inSize.w) return;
#if GLOBAL
  ivec4 window = ivec4(pc.inSize.xy, 1, 1);
#else
  ivec4 window = pc.window;
#endif
  ivec2 start = g.xy * window.zw - pc.pads.xy;
  ivec2 end = start + window.xy;
  ivec2 last = pc.inSize.xy - 1;
  vec4 result;
  if (pc.outSize.w == 0) {
    // Edge cells repeated over the border never beat the input's own.
    result = vec4(-3.402823466e38);
    for (int y = start.y; y < end.y; ++y) {
      for (int x = start.x; x < end.x; ++x) {
        ivec3 p = ivec3(clamp(ivec2(x, y), ivec2(0), last), g.z);
        result = max(result, LOAD(source, p, pc.inSize.xy));
      }
    }
  } else {
    // The cells counted are those of the window inside the input and its border.
    ivec2 first = max(start, -pc.pads.xy);
    ivec2 stop = min(end, pc.inSize.xy + pc.pads.zw);
    ivec2 inFirst = max(start, ivec2(0));
    ivec2 inStop = min(end, pc.inSize.xy);
    vec4 sum = vec4(0.0);
    for (int y = inFirst.y; y < inStop.y; ++y) {
      for (int x = inFirst.x; x < inStop.x; ++x) {
        sum += LOAD(source, ivec3(x, y, g.z), pc.inSize.xy);
      }
    }
    ivec2 counted = max(stop - first, ivec2(0));
    ivec2 inside = max(inStop - inFirst, ivec2(0));
    int border = counted.x * counted.y - inside.x * inside.y;
    sum += vec4(pc.padValue * float(border));
    result = sum / float(max(counted.x * counted.y, 1));
  }
  STORE(target, g, pc.outSize.xy, keepChannels(result, 4 * (g.z % c4), pc.outSize.z));
}
#endif
