#version 450
// A float input with its border around it, so that the windows that read it test no bounds. For a
// pooling layer's maximum the border repeats the nearest edge texel, which never beats the input's
// own values; for its mean it holds the layer's pad value, which the divisor counts. For a
// convolution (no pool type) the border is of the layer's pad type: the pad value, or the input's
// own pixels reflected, mirrored or repeated. An invocation writes one texel; lanes at or past the
// channel count are written zero.
#extension GL_GOOGLE_include_directive : require
#include "prelude.glsl"

ACTIVATION_IN(0, source);
ACTIVATION_OUT(1, target);

// A convolution's pad type; a pooling layer gives how its pads were chosen, which is not read.
layout(constant_id = 3) const int kPadType = 0;
layout(constant_id = 4) const uint kPadValueBits = 0;  // the pad value's float bits
layout(constant_id = 5) const int kPoolType = -1;      // 0 maximum, 1 mean, -1 a convolution

layout(push_constant) uniform Push {
  int inDims;  // 3
  int inW;
  int inH;
  int inSlices;  // ceil(C / 4)
  int inPlane;
  int outDims;
  int outW;
  int outH;
  int outSlices;
  int outPlane;
  int padLeft;
  int padTop;
  int batch;  // N D
  int channels;
} pc;

void main() {
  ivec3 g = ivec3(gl_GlobalInvocationID);
  if (g.x >= pc.outW || g.y >= pc.outH || g.z >= pc.outSlices * pc.batch) return;
  ivec2 p = g.xy - ivec2(pc.padLeft, pc.padTop);
  bool inside = all(greaterThanEqual(p, ivec2(0))) && all(lessThan(p, ivec2(pc.inW, pc.inH)));
  vec4 v;
  if (kPoolType < 0) {
    ivec2 q = ivec2(borderIndex(p.x, pc.inW, kPadType), borderIndex(p.y, pc.inH, kPadType));
    v = any(lessThan(q, ivec2(0))) ? vec4(uintBitsToFloat(kPadValueBits))
                                   : LOAD(source, ivec3(q, g.z), ivec2(pc.inW, pc.inH));
  } else if (inside || kPoolType == 0) {
    ivec2 edge = clamp(p, ivec2(0), ivec2(pc.inW, pc.inH) - 1);
    v = LOAD(source, ivec3(edge, g.z), ivec2(pc.inW, pc.inH));
  } else {
    v = vec4(uintBitsToFloat(kPadValueBits));
  }
  int first = 4 * (g.z % pc.outSlices);
  STORE(target, g, ivec2(pc.outW, pc.outH), keepChannels(v, first, pc.channels));
}
