// Copies each plane to an offset in a larger one and makes up what lies around it: the fill value,
// the mirror image without the edge (BORDER_REFLECT) or the edge (BORDER_REPLICATE). With REMOVE
// the offset counts the other way, which cuts a window out of the plane.

// The position inside the plane that stands for `position`.
INLINE int4 borderIndex(int4 position, int size) {
#ifdef BORDER_REFLECT
  const int period = max(2 * size - 2, 1);
  const int4 folded = as_int4(abs(position)) % period;
  return min(folded, period - folded);
#else
  return clamp(position, (int4)0, (int4)(size - 1));
#endif
}

__kernel void KERNEL_NAME(TensorIn source, TensorOut result, float fill, int8 words) {
  const int2 size = words.s01;
  const int2 sourcePitch = words.s23;
  const int2 resultPitch = words.s45;
#ifdef REMOVE
  const int2 offset = -words.s67;
#else
  const int2 offset = words.s67;
#endif
  const int quad = get_global_id(0);
  const int plane = get_global_id(2);
  const int4 x = columnsOf(quad) - offset.x;
  const int y = (int)get_global_id(1) - offset.y;

  float4 value;
  if (x.s0 >= 0 && x.s3 < size.x && y >= 0 && y < size.y) {
    value = loadQuadAt(source, sourcePitch, x.s0, y, plane);
  } else {
    const int4 nearX = borderIndex(x, size.x);
    const int nearY = borderIndex((int4)y, size.y).x;
    value = gatherQuad(source, sourcePitch, nearX, nearY, plane);
#if !defined(BORDER_REFLECT) && !defined(BORDER_REPLICATE)
    value = (x == nearX && (int4)y == nearY) ? value : fill;
#endif
  }
  storeQuad(result, resultPitch, quad, get_global_id(1), plane, value);
}
