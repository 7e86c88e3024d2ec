// The index of the first largest (LARGEST 1) or smallest (LARGEST 0) value along the channels
// (mode 1) or along each row (mode 3), written as a number in the output's precision.

ACTIVATION_IN(0, source);
ACTIVATION_OUT(1, target);

layout(push_constant) uniform Push {
  int mode;
  int inW;
  int inH;
  int inC4;
  int outW;
  int outH;
  int outC4;
  int batch;  // N x D
  int channels;
} pc;

// Whether v takes the place of the best so far; ties keep the earlier.
bool better(float v, float best) { return LARGEST != 0 ? v > best : v < best; }
bvec4 better(vec4 v, vec4 best) {
  return LARGEST != 0 ? greaterThan(v, best) : lessThan(v, best);
}

void main() {
  ivec3 g = ivec3(gl_GlobalInvocationID);
  if (g.x >= pc.outW || g.y >= pc.outH || g.z >= pc.batch * pc.outC4) return;
  ivec2 size = ivec2(pc.inW, pc.inH);
  if (pc.mode == 1) {
    int base = g.z * pc.inC4;
    float best = LOAD(source, ivec3(g.xy, base), size).x;
    int index = 0;
    for (int c = 1; c < pc.channels; ++c) {
      float v = LOAD(source, ivec3(g.xy, base + c / 4), size)[c % 4];
      if (better(v, best)) {
        best = v;
        index = c;
      }
    }
    STORE(target, g, ivec2(pc.outW, pc.outH), vec4(float(index), 0.0, 0.0, 0.0));
    return;
  }
  vec4 best = LOAD(source, ivec3(0, g.y, g.z), size);
  vec4 index = vec4(0.0);
  for (int x = 1; x < pc.inW; ++x) {
    vec4 v = LOAD(source, ivec3(x, g.y, g.z), size);
    bvec4 take = better(v, best);
    best = mix(best, v, take);
    index = mix(index, vec4(float(x)), take);
  }
  STORE(target, g, ivec2(pc.outW, pc.outH), keepChannels(index, 4 * (g.z % pc.outC4), pc.channels));
}
