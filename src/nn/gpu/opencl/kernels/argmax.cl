// The index of the largest value (SMALLEST: the smallest) along the channels, or under VOLUME the
// (d, h, w) of that of each channel's volume. Ties go to the first index. Word 12 says whether
// indices are stored as float values or as the bits of integers.

#ifdef SMALLEST
#define BETTER(a, b) ((a) < (b))
#define WORST FLT_MAX
#else
#define BETTER(a, b) ((a) > (b))
#define WORST (-FLT_MAX)
#endif

INLINE float4 indexQuad(int4 index, bool asFloat) {
  return asFloat ? convert_float4(index) : as_float4(index);
}

#ifdef VOLUME

#define LARGEST_GROUP 256

__kernel void KERNEL_NAME(TensorIn source, TensorOut result, int16 shape) {
  __local float values[LARGEST_GROUP];
  __local int indices[LARGEST_GROUP];
  const int width = shape.s0, height = shape.s1, depth = shape.s2, channels = shape.s3;
  const int item = get_local_id(0), items = get_local_size(0);
  const int c = get_global_id(1), n = get_global_id(2);
  const int rowQuads = CEIL_DIV(width, 4);

  float best = WORST;
  int bestIndex = 0;
  for (int i = item; i < rowQuads * height * depth; i += items) {
    const int quad = i % rowQuads, y = i / rowQuads % height, d = i / rowQuads / height;
    const float4 quadValues = loadQuad(source, shape.s45, quad, y, (n * channels + c) * depth + d);
    for (int lane = 0; lane < 4; ++lane) {
      const int x = 4 * quad + lane;
      const float value = laneOf(quadValues, lane);
      if (x < width && BETTER(value, best)) {  // items visit their indices in rising order
        best = value;
        bestIndex = (d * height + y) * width + x;
      }
    }
  }
  values[item] = best;
  indices[item] = bestIndex;
  barrier(CLK_LOCAL_MEM_FENCE);
  for (int distance = items / 2; distance > 0; distance /= 2) {
    if (item < distance) {
      const float other = values[item + distance];
      const int otherIndex = indices[item + distance];
      if (BETTER(other, values[item]) || (other == values[item] && otherIndex < indices[item])) {
        values[item] = other;
        indices[item] = otherIndex;
      }
    }
    barrier(CLK_LOCAL_MEM_FENCE);
  }
  if (item == 0) {
    const int index = indices[0];
    const int4 where = (int4)(index / width / height, index / width % height, index % width, 0);
    storeQuad(result, shape.sab, 0, 0, n * channels + c, indexQuad(where, shape.sc != 0));
  }
}

#else

__kernel void KERNEL_NAME(TensorIn source, TensorOut result, int16 shape) {
  const int depth = shape.s2, channels = shape.s3;
  const int quad = get_global_id(0), y = get_global_id(1), plane = get_global_id(2);
  const int n = plane / depth, d = plane % depth;

  float4 best = WORST;
  int4 index = 0;
  for (int c = 0; c < channels; ++c) {
    const float4 value = loadQuad(source, shape.s45, quad, y, (n * channels + c) * depth + d);
    const int4 better = BETTER(value, best);
    best = better ? value : best;
    index = better ? (int4)c : index;
  }
  storeQuad(result, shape.sab, quad, y, plane, indexQuad(index, shape.sc != 0));
}

#endif
