#version 450
// Mean, sum, maximum or minimum over the channels, or over the rows, the columns or both of each
// plane. An invocation writes one output texel: over the channels it folds every channel into
// lane 0, otherwise each lane keeps its own channel.
#extension GL_GOOGLE_include_directive : require
#include "prelude.glsl"

ACTIVATION_IN(0, source);
ACTIVATION_OUT(1, target);

layout(constant_id = 3) const int kType = 0;  // 0 mean, 1 sum, 5 max, 6 min
layout(constant_id = 4) const int kOverC = 0;
layout(constant_id = 5) const int kOverH = 0;
layout(constant_id = 6) const int kOverW = 0;

layout(push_constant) uniform Push {
  int inW;
  int inH;
  int inC;
  int batch;  // N x D
} pc;

vec4 combine(vec4 a, vec4 b) {
  if (kType == 5) return max(a, b);
  if (kType == 6) return min(a, b);
  return a + b;
}

void main() {
  ivec3 g = ivec3(gl_GlobalInvocationID);
  int inC4 = divideUp(pc.inC, 4);
  int outC4 = kOverC != 0 ? 1 : inC4;
  int outW = kOverW != 0 ? 1 : pc.inW;
  int outH = kOverH != 0 ? 1 : pc.inH;
  if (g.x >= outW || g.y >= outH || g.z >= pc.batch * outC4) return;
  int n = g.z / outC4;
  int c4 = g.z % outC4;
  int rows = kOverH != 0 ? pc.inH : 1;
  int columns = kOverW != 0 ? pc.inW : 1;
  int channels = kOverC != 0 ? inC4 : 1;
  vec4 start = kType == 5 ? vec4(-3.4028235e38) : kType == 6 ? vec4(3.4028235e38) : vec4(0.0);
  vec4 folded = start;
  for (int i = 0; i < channels; ++i) {
    int c = kOverC != 0 ? i : c4;
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < columns; ++x) {
        ivec3 p = ivec3(kOverW != 0 ? x : g.x, kOverH != 0 ? y : g.y, n * inC4 + c);
        vec4 v = LOAD(source, p, ivec2(pc.inW, pc.inH));
        // Lanes beyond C take the starting value, which changes nothing.
        bvec4 inside = lessThan(ivec4(4 * c) + ivec4(0, 1, 2, 3), ivec4(pc.inC));
        folded = combine(folded, mix(start, v, inside));
      }
    }
  }
  if (kOverC != 0) {
    float one = folded.x;
    for (int j = 1; j < 4; ++j) {
      one = kType == 5 ? max(one, folded[j]) : kType == 6 ? min(one, folded[j]) : one + folded[j];
    }
    folded = vec4(one, 0.0, 0.0, 0.0);
  }
  int count = rows * columns * (kOverC != 0 ? pc.inC : 1);
  if (kType == 0) folded /= float(count);
  STORE(target, g, ivec2(outW, outH), keepChannels(folded, 4 * c4, kOverC != 0 ? 1 : pc.inC));
}
