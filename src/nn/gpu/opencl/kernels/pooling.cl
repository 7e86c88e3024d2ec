// Maximum or, with AVERAGE, mean of a window. A work item computes one quad in each of TILE_H rows:
// first down the columns, then along the row.
//
// The source is the input with the built pads around it. An average takes the cells of the input
// and of the counted pads, and divides by their number. A maximum takes the whole window, since its
// border repeats the edge.

#define ROW_QUADS CEIL_DIV(3 * STRIDE_W + KERNEL_W, 4)

#ifdef AVERAGE
#define NEUTRAL 0.0f
#define COMBINE(a, b) ((a) + (b))
#else
#define NEUTRAL (-FLT_MAX)
#define COMBINE max
#endif

__kernel void KERNEL_NAME(TensorIn source, TensorOut result, int16 words) {
  const int2 inputSize = words.s01;
  const int2 sourcePitch = words.s23;
  const int2 resultPitch = words.s45;
  // Both sets of pads come as left, right, top, bottom.
  const int2 countedBefore = words.s68, countedAfter = words.s79;
  const int2 builtBefore = words.sac, builtAfter = words.sbd;
  const int2 sourceSize = builtBefore + inputSize + builtAfter;
#ifdef AVERAGE
  const int2 begin = builtBefore - countedBefore;
  const int2 end = builtBefore + inputSize + countedAfter;
#else
  const int2 begin = 0;
  const int2 end = sourceSize;
#endif
  const int quad = get_global_id(0);
  const int plane = get_global_id(2);

  for (int r = 0; r < TILE_H; ++r) {
    const int y = get_global_id(1) * TILE_H + r;
    if (r > 0 && y * STRIDE_H + KERNEL_H > sourceSize.y) return;
    const int top = max(y * STRIDE_H, begin.y);
    const int bottom = min(y * STRIDE_H + KERNEL_H, end.y);

    float columns[4 * ROW_QUADS];
    UNROLL for (int q = 0; q < ROW_QUADS; ++q) {
      const int sourceQuad = quad * STRIDE_W + q;
      float4 down = NEUTRAL;
      for (int row = top; row < bottom; ++row) {
        down = COMBINE(down, loadQuadClamped(source, sourcePitch, sourceSize, sourceQuad, row, plane));
      }
      const int4 x = columnsOf(sourceQuad);
      unpackQuad((x >= begin.x && x < end.x) ? down : NEUTRAL, columns + 4 * q);
    }

    float4 value = packQuad(columns, STRIDE_W);
    UNROLL for (int kx = 1; kx < KERNEL_W; ++kx) {
      value = COMBINE(value, packQuad(columns + kx, STRIDE_W));
    }
#ifdef AVERAGE
    const int4 left = columnsOf(quad) * STRIDE_W;
    const int4 across = min(left + KERNEL_W, (int4)end.x) - max(left, (int4)begin.x);
    value /= convert_float4(max(across * (bottom - top), (int4)1));
#endif
    storeQuad(result, resultPitch, quad, y, plane, value);
  }
}
