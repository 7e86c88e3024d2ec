// Softmax along AXIS_C, AXIS_H or, without either, the width.
//
// The launch has an item for every quad, but only the first along the axis works, and it does the
// whole axis: otherwise each item would repeat the maximum and the sum. Under GROUP_PER_ROW a
// work-group shares one long row instead.

#if defined(AXIS_C) || defined(AXIS_H)

__kernel void KERNEL_NAME(TensorIn source, TensorOut result, int16 shape) {
  const int2 sourcePitch = shape.s45, resultPitch = shape.sab;
  const int quad = get_global_id(0), y = get_global_id(1), plane = get_global_id(2);
#ifdef AXIS_C
  const int length = shape.s3, rowStep = 0, planeStep = shape.s2;
  if (plane / planeStep % length != 0) return;
#else
  const int length = shape.s1, rowStep = 1, planeStep = 0;
  if (y != 0) return;
#endif
#define AT(i) quad, y + (i)*rowStep, plane + (i)*planeStep

  float4 maximum = -FLT_MAX;
  for (int i = 0; i < length; ++i) maximum = max(maximum, loadQuad(source, sourcePitch, AT(i)));
  float4 sum = 0.0f;
  for (int i = 0; i < length; ++i) sum += exp(loadQuad(source, sourcePitch, AT(i)) - maximum);
  for (int i = 0; i < length; ++i) {
    storeQuad(result, resultPitch, AT(i), exp(loadQuad(source, sourcePitch, AT(i)) - maximum) / sum);
  }
}

#else

#ifdef GROUP_PER_ROW
#define LARGEST_GROUP 256

// The maximum or the sum of one value from each item. The group's size is a power of two.
INLINE float reduceGroup(__local float* shared, float value, bool sum) {
  const int item = get_local_id(0);
  barrier(CLK_LOCAL_MEM_FENCE);  // everyone has read the last result
  shared[item] = value;
  barrier(CLK_LOCAL_MEM_FENCE);
  for (int distance = get_local_size(0) / 2; distance > 0; distance /= 2) {
    if (item < distance) {
      const float a = shared[item], b = shared[item + distance];
      shared[item] = sum ? a + b : max(a, b);
    }
    barrier(CLK_LOCAL_MEM_FENCE);
  }
  return shared[0];
}
#endif

__kernel void KERNEL_NAME(TensorIn source, TensorOut result, int16 shape) {
  const int2 sourcePitch = shape.s45, resultPitch = shape.sab;
  const int width = shape.s0;
  const int first = get_global_id(0), y = get_global_id(1), plane = get_global_id(2);
#ifdef GROUP_PER_ROW
  __local float shared[LARGEST_GROUP];
  const int step = get_local_size(0);
#define REDUCE(value, sum) reduceGroup(shared, value, sum)
#else
  if (first != 0) return;
  const int step = 1;
#define REDUCE(value, sum) (value)
#endif

  float4 maxima = -FLT_MAX;
  for (int quad = first; 4 * quad < width; quad += step) {
    const float4 value = loadQuad(source, sourcePitch, quad, y, plane);
    maxima = max(maxima, columnsOf(quad) < width ? value : -FLT_MAX);
  }
  const float maximum = REDUCE(max(max(maxima.x, maxima.y), max(maxima.z, maxima.w)), false);

  float4 sums = 0.0f;
  for (int quad = first; 4 * quad < width; quad += step) {
    const float4 value = loadQuad(source, sourcePitch, quad, y, plane);
    sums += columnsOf(quad) < width ? exp(value - maximum) : 0.0f;
  }
  const float sum = REDUCE(sums.x + sums.y + sums.z + sums.w, true);

  for (int quad = first; 4 * quad < width; quad += step) {
    const float4 value = loadQuad(source, sourcePitch, quad, y, plane);
    storeQuad(result, resultPitch, quad, y, plane, exp(value - maximum) / sum);
  }
}

#endif
