// Each source element repeated over a 2 x 2 x 2 block. An item makes two quads in two rows of two
// slices from one source quad.

__kernel void KERNEL_NAME(TensorIn source, TensorOut result, int16 shape) {
  const int2 sourcePitch = shape.s45, resultPitch = shape.sab;
  const int sourceDepth = shape.s2, width = shape.s6, depth = shape.s8;
  const int pair = get_global_id(0), rowPair = get_global_id(1), z = get_global_id(2);
  const int slices = CEIL_DIV(depth, 2);
  const int slicePair = z % slices, volume = z / slices;

  const float4 value = loadQuad(source, sourcePitch, pair, rowPair, volume * sourceDepth + slicePair);
  for (int k = 0; k < 2; ++k) {
    const int plane = volume * depth + 2 * slicePair + k;
    for (int row = 2 * rowPair; row < 2 * rowPair + 2; ++row) {
      storeQuad(result, resultPitch, 2 * pair, row, plane, value.xxyy);
      if (8 * pair + 4 < width) storeQuad(result, resultPitch, 2 * pair + 1, row, plane, value.zzww);
    }
  }
}
