// Copies each volume into a larger one and makes up what lies around it: the fill value, or the
// mirror image without the edge (BORDER_REFLECT), which goes on folding for pads wider than the
// data. A work item writes one quad of a padded row.

INLINE int4 foldIndex(int4 position, int size) {
  const int period = max(2 * size - 2, 1);
  const int4 folded = as_int4(abs(position)) % period;
  return min(folded, period - folded);
}

__kernel void KERNEL_NAME(TensorIn source, TensorOut result, float fill, int16 words) {
  const int3 size = words.s012;  // W, H, D of the source
  const int2 sourcePitch = words.s34;
  const int paddedDepth = words.s5;
  const int2 resultPitch = words.s67;
  const int3 before = (int3)(words.s8, words.sa, words.sc);  // W, H, D

  const int quad = get_global_id(0);
  const int row = get_global_id(1);
  const int plane = get_global_id(2);
  const int volume = plane / paddedDepth;
  int4 x = columnsOf(quad) - before.x;
  int4 y = (int4)(row - before.y);
  int4 d = (int4)(plane % paddedDepth - before.z);

#ifdef BORDER_REFLECT
  x = foldIndex(x, size.x);
  y = foldIndex(y, size.y);
  d = foldIndex(d, size.z);
  const int4 inside = (int4)(-1);
#else
  const int4 inside = x >= 0 && x < size.x && y >= 0 && y < size.y && d >= 0 && d < size.z;
  x = clamp(x, (int4)0, (int4)(size.x - 1));
  y = clamp(y, (int4)0, (int4)(size.y - 1));
  d = clamp(d, (int4)0, (int4)(size.z - 1));
#endif
  const float4 value =
      gatherQuad(source, sourcePitch, x, y.x, volume * size.z + d.x);
  storeQuad(result, resultPitch, quad, row, plane, inside != 0 ? value : (float4)fill);
}
