// Maximum or, with AVERAGE, mean of a whole channel; with AXIS_W, the maximum of each row.

#ifdef AVERAGE
#define NEUTRAL 0.0f
#define COMBINE(a, b) ((a) + (b))
#else
#define NEUTRAL (-FLT_MAX)
#define COMBINE max
#endif

// Joins a quad to the running result, without the lanes beyond the width.
INLINE float4 combineQuad(float4 running, TensorIn source, int2 pitch, int width, int quad, int y,
                          int plane) {
  const float4 value = loadQuad(source, pitch, quad, y, plane);
  return COMBINE(running, columnsOf(quad) < width ? value : NEUTRAL);
}

INLINE float combineLanes(float4 quad) {
  const float2 pair = COMBINE(quad.lo, quad.hi);
  return COMBINE(pair.x, pair.y);
}

#ifdef AXIS_W

__kernel void KERNEL_NAME(TensorIn source, TensorOut result, int16 words) {
  const int width = words.s0;
  const int y = get_global_id(1);
  const int plane = get_global_id(2);
  float4 running = NEUTRAL;
  for (int quad = 0; 4 * quad < width; ++quad) {
    running = combineQuad(running, source, words.s23, width, quad, y, plane);
  }
  storeQuad(result, words.s45, 0, y, plane, (float4)combineLanes(running));
}

#else

#define LARGEST_GROUP 256

// One work-group, whose size is a power of two, reduces one channel. `scale` is one over the number
// of its elements.
__kernel void KERNEL_NAME(TensorIn source, TensorOut result, float scale, int8 words) {
  __local float partial[LARGEST_GROUP];
  const int width = words.s0, height = words.s1, depth = words.s2;
  const int item = get_local_id(0);
  const int items = get_local_size(0);
  const int channel = get_global_id(1);

  const int rowQuads = CEIL_DIV(width, 4);
  float4 running = NEUTRAL;
  for (int d = 0; d < depth; ++d) {
    for (int i = item; i < rowQuads * height; i += items) {
      running = combineQuad(running, source, words.s45, width, i % rowQuads, i / rowQuads,
                            channel * depth + d);
    }
  }
  partial[item] = combineLanes(running);
  barrier(CLK_LOCAL_MEM_FENCE);
  for (int distance = items / 2; distance > 0; distance /= 2) {
    if (item < distance) partial[item] = COMBINE(partial[item], partial[item + distance]);
    barrier(CLK_LOCAL_MEM_FENCE);
  }
  if (item != 0) return;
#ifdef AVERAGE
  storeQuad(result, words.s67, 0, 0, channel, (float4)(partial[0] * scale));
#else
  storeQuad(result, words.s67, 0, 0, channel, (float4)partial[0]);
#endif
}

#endif
