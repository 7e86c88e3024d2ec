// Each result element takes the source element of the same rank in N, C, D, H, W order, or with
// CHANNEL_LAST in N, H, W, C order (whose tensors have a depth of 1).

// The position (x, y, plane) of the element of rank `rank` in a tensor of `size` (W, H, D, C).
INLINE int3 positionOf(long rank, int4 size) {
#if defined(CHANNEL_LAST)
  const int c = rank % size.w;
  rank /= size.w;
  const int x = rank % size.x;
  rank /= size.x;
  const int y = rank % size.y;
  return (int3)(x, y, (int)(rank / size.y) * size.w + c);
#else
  const int x = rank % size.x;
  rank /= size.x;
  const int y = rank % size.y;
  return (int3)(x, y, (int)(rank / size.y));
#endif
}

INLINE long rankOf(int x, int y, int plane, int4 size) {
#if defined(CHANNEL_LAST)
  const int batch = plane / size.w, c = plane % size.w;
  return (((long)batch * size.y + y) * size.x + x) * size.w + c;
#else
  return ((long)plane * size.y + y) * size.x + x;
#endif
}

__kernel void KERNEL_NAME(TensorIn source, TensorOut result, int16 words) {
  const int4 sourceSize = words.s0123, resultSize = words.s789a;
  const int2 sourcePitch = words.s56, resultPitch = words.scd;
  const long last = (long)sourceSize.x * sourceSize.y * sourceSize.z * sourceSize.w * words.s4 - 1;
  const int quad = get_global_id(0), y = get_global_id(1), plane = get_global_id(2);

  float values[4];
  UNROLL for (int lane = 0; lane < 4; ++lane) {
    // Lanes beyond the result's width read an element that exists, and are not kept.
    const long rank = min(rankOf(4 * quad + lane, y, plane, resultSize), last);
    const int3 from = positionOf(rank, sourceSize);
    values[lane] = loadElement(source, sourcePitch, from.x, from.y, from.z);
  }
  storeQuad(result, resultPitch, quad, y, plane, packQuad(values, 1));
}
