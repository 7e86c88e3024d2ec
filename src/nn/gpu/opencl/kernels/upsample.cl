// Each source element repeated over a 2 x 2 block and multiplied by `scale`. An item makes two
// rows of two quads from one source quad.

__kernel void KERNEL_NAME(TensorIn source, TensorOut result, float scale, int8 words) {
  const int2 sourcePitch = words.s01, resultPitch = words.s45;
  const int width = words.s2, height = words.s3;
  const int pair = get_global_id(0), rowPair = get_global_id(1), plane = get_global_id(2);

  const float4 value = loadQuad(source, sourcePitch, pair, rowPair, plane) * scale;
  const float4 left = value.xxyy, right = value.zzww;
  for (int row = 2 * rowPair; row < min(2 * rowPair + 2, height); ++row) {
    storeQuad(result, resultPitch, 2 * pair, row, plane, left);
    if (8 * pair + 4 < width) storeQuad(result, resultPitch, 2 * pair + 1, row, plane, right);
  }
}
