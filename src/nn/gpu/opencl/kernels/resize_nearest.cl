// Nearest-neighbour resize; an item makes one quad in each of two rows. Word 5 is the mode (any
// nonzero one rounds to the nearest index), words 6 and 7 the source's width and height, to which
// the indices are clamped.

INLINE int4 sourceIndices(int4 position, float ratio, bool rounds, int length) {
  const float4 p = convert_float4(position) * ratio;
  const int4 index = convert_int4(rounds ? floor(p + 0.5f) : floor(p));
  return clamp(index, (int4)0, (int4)(length - 1));
}

__kernel void KERNEL_NAME(TensorIn source, TensorOut result, int8 words, float2 ratio) {
  const int2 sourcePitch = words.s01, resultPitch = words.s23;
  const bool rounds = words.s5 != 0;
  const int quad = get_global_id(0), rowPair = get_global_id(1), plane = get_global_id(2);

  const int4 columns = sourceIndices(columnsOf(quad), ratio.x, rounds, words.s6);
  const int4 rows = sourceIndices(2 * rowPair + (int4)(0, 1, 0, 1), ratio.y, rounds, words.s7);
  // The second row may lie in the plane's padding, which holds anything.
  storeQuad(result, resultPitch, quad, 2 * rowPair, plane,
            gatherQuad(source, sourcePitch, columns, rows.x, plane));
  storeQuad(result, resultPitch, quad, 2 * rowPair + 1, plane,
            gatherQuad(source, sourcePitch, columns, rows.y, plane));
}
