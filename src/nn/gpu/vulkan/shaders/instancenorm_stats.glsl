// What the passes of instance normalisation share: the push words, and the loads of the two
// statistics blocks, each of one texel a slice (N, C, 1, 1).
layout(push_constant) uniform Push {
  int inW;
  int inH;
  int inSlices;  // ceil(C / 4) of one batch item
  int inPlane;
  int outW;
  int outH;
  int outSlices;
  int outPlane;
  int batch;
  float inverseCount;  // 1 / (inH inW)
  float eps;
  int channels;  // lanes at or past it are written zero
} pc;

#define LOAD_STATISTIC(name, slice) LOAD(name, ivec3(0, 0, slice), ivec2(1, 1))
