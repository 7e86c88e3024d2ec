#version 450
// Softmax along the channels, the rows or the columns: an invocation walks one line of the axis
// three times (maximum, sum, result). Along C it covers every channel of one pixel, along H or W
// the four channels of one texel, lane by lane.
#extension GL_GOOGLE_include_directive : require
#include "prelude.glsl"

ACTIVATION_IN(0, source);
ACTIVATION_OUT(1, target);

layout(push_constant) uniform Push {
  int inDims;  // 3
  int inW;
  int inH;
  int inC;
  int inPlane;  // inH x inW
  int outDims;  // 3
  int outW;
  int outH;
  int outC4;
  int outPlane;
  int batch;  // N x D
  int axis;   // 1 channels, 2 rows, 3 columns
} pc;

// Below any value that a tensor holds, yet finite, so that differences stay numbers.
const float kLowest = -3.4028235e38;

void main() {
  ivec3 g = ivec3(gl_GlobalInvocationID);
  ivec2 size = ivec2(pc.inW, pc.inH);
  int c4 = pc.outC4;
  if (pc.axis == 1) {
    if (g.x >= pc.inW || g.y >= pc.inH || g.z >= pc.batch) return;
    int base = g.z * c4;
    float m = kLowest;
    for (int i = 0; i < c4; ++i) {
      vec4 v = LOAD(source, ivec3(g.xy, base + i), size);
      for (int j = 0; j < 4 && 4 * i + j < pc.inC; ++j) m = max(m, v[j]);
    }
    float s = 0.0;
    for (int i = 0; i < c4; ++i) {
      vec4 v = LOAD(source, ivec3(g.xy, base + i), size);
      for (int j = 0; j < 4 && 4 * i + j < pc.inC; ++j) s += exp(v[j] - m);
    }
    for (int i = 0; i < c4; ++i) {
      vec4 e = exp(LOAD(source, ivec3(g.xy, base + i), size) - vec4(m)) / s;
      STORE(target, ivec3(g.xy, base + i), size, keepChannels(e, 4 * i, pc.inC));
    }
    return;
  }
  // One line of the rows (axis 2) or of the columns (axis 3) for each texel column or row.
  bool rows = pc.axis == 2;
  int length = rows ? pc.inH : pc.inW;
  if ((rows ? g.x >= pc.inW : g.y >= pc.inH) || g.z >= pc.batch * c4) return;
  if ((rows ? g.y : g.x) != 0) return;
  int first = 4 * (g.z % c4);
  ivec3 step = rows ? ivec3(0, 1, 0) : ivec3(1, 0, 0);
  vec4 m = vec4(kLowest);
  for (int i = 0; i < length; ++i) {
    m = max(m, keepChannels(LOAD(source, g + i * step, size), first, pc.inC));
  }
  vec4 s = vec4(0.0);
  for (int i = 0; i < length; ++i) {
    s += exp(keepChannels(LOAD(source, g + i * step, size), first, pc.inC) - m);
  }
  for (int i = 0; i < length; ++i) {
    vec4 e = exp(keepChannels(LOAD(source, g + i * step, size), first, pc.inC) - m) / s;
    STORE(target, g + i * step, size, keepChannels(e, first, pc.inC));
  }
}
