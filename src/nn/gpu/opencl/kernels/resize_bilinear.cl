// Bilinear resize. `ratio` is source positions per result position, along the width and the height.

INLINE float4 sourcePositions(int4 index, float ratio, bool halfPixel) {
  const float4 position = convert_float4(index);
  return halfPixel ? fma(position + 0.5f, (float4)ratio, (float4)-0.5f) : position * ratio;
}

// One source row, blended at four positions.
INLINE float4 blendRow(TensorIn source, int2 pitch, int4 left, int4 right, float4 weight, int y,
                       int plane) {
  return gatherQuad(source, pitch, left, y, plane) * (1.0f - weight) +
         gatherQuad(source, pitch, right, y, plane) * weight;
}

__kernel void KERNEL_NAME(TensorIn source, TensorOut result, int8 words, float2 ratio) {
  const int2 last = words.s01 - 1, sourcePitch = words.s23, resultPitch = words.s45;
  const bool halfPixel = words.s6;
  const int quad = get_global_id(0), y = get_global_id(1), plane = get_global_id(2);

  const float4 columns = sourcePositions(columnsOf(quad), ratio.x, halfPixel);
  const int4 column = convert_int4(floor(columns));
  const int4 left = clamp(column, (int4)0, last.xxxx);
  const int4 right = clamp(column + 1, (int4)0, last.xxxx);
  const float4 rightWeight = columns - floor(columns);

  const float rows = sourcePositions((int4)y, ratio.y, halfPixel).x;
  const int row = (int)floor(rows);
  const float lowerWeight = rows - floor(rows);

  const float4 upper =
      blendRow(source, sourcePitch, left, right, rightWeight, clamp(row, 0, last.y), plane);
  const float4 lower =
      blendRow(source, sourcePitch, left, right, rightWeight, clamp(row + 1, 0, last.y), plane);
  storeQuad(result, resultPitch, quad, y, plane, upper * (1.0f - lowerWeight) + lower * lowerWeight);
}
