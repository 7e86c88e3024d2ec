// What the passes of group normalisation share: the push words, and where a channel texel finds
// its group's statistics. Each group holds C / G channels, a multiple of four, so a texel lies in
// one group; the statistic blocks hold four groups a texel, ceil(G / 4) texels a batch item.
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
  float inverseCount;  // 1 / (C H W / G), the values of one group
  float eps;
  int groups;
} pc;

int groupSlices() { return divideUp(pc.groups, 4); }

// Channel texels of one group.
int texelsPerGroup() { return pc.inSlices / pc.groups; }

// The statistic of the group of channel texel `texel` of batch item `n`.
#define GROUP_STATISTIC(name, n, texel)                                                        \
  LOAD(name, ivec3(0, 0, (n) * groupSlices() + (texel) / texelsPerGroup() / 4), ivec2(1, 1)) \
      [(texel) / texelsPerGroup() % 4]
