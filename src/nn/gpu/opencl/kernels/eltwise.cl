// Combines `a`, which has the result's size, with `b`. Each channel of `b` serves a run of the
// result's: with a whole plane, or with one value under VECTOR. Under SCALAR `b` is a single value.

#define OPERATION_SUM 1
#define OPERATION_MAX 2

INLINE float4 combine(float4 a, float4 b, int operation) {
  if (operation == OPERATION_SUM) return a + b;
  return operation == OPERATION_MAX ? max(a, b) : a * b;
}

// All three operations commute, so word 14, which says that the operands were exchanged, is idle.
__kernel void KERNEL_NAME(TensorIn a, TensorIn b, TensorOut result, VectorIn slopes, float bound,
                          int16 words) {
  const int2 aPitch = words.s23, bPitch = words.s67, resultPitch = words.sab;
  const int depth = words.s8, channels = words.s9;
  const int slopePitch = words.sc, activation = words.sd, operation = words.sf;
  const int quad = get_global_id(0), plane = get_global_id(2);

  // Batch and channel together: dividing by the run's length keeps the batch.
  const int channel = plane / depth;
#if defined(SCALAR)
  const float4 other = loadElement(b, bPitch, 0, 0, 0);
#else
  const int bChannel = channel / (channels / words.s5);
#endif
#if defined(VECTOR)
  const float4 other = loadElement(b, bPitch, 0, 0, bChannel);
#endif

  UNROLL for (int row = 0; row < TILE_H; ++row) {
    const int y = get_global_id(1) * TILE_H + row;
    if (y * resultPitch.x >= resultPitch.y) return;  // the row would lie in the next plane
#if !defined(SCALAR) && !defined(VECTOR)
    const float4 other = loadQuad(b, bPitch, quad, y, bChannel * depth + plane % depth);
#endif
    const float4 value = combine(loadQuad(a, aPitch, quad, y, plane), other, operation);
    storeQuad(result, resultPitch, quad, y, plane,
              activate(value, activation, bound, slopes, slopePitch, channel % channels));
  }
}
