// The boxes of one feature-map position, as the CPU generates them: for each minimum size its
// square, the square between it and its maximum size, and one box for each ratio other than 1.
// The sizes and ratios come from three vectors; the second block holds steps, offset and the
// four variances as float bits.

#define UNIT_RATIO 1e-6f

INLINE void storeElement(TensorOut tensor, int2 pitch, int y, int plane, float value) {
#if IMAGE_MODE
  write_imagef(tensor, (int4)(0, y, plane, 0), (float4)(value, 0.0f, 0.0f, 0.0f));
#else
  WRITE_1(value, tensor + rowOffset(pitch, y, plane));
#endif
}

__kernel void KERNEL_NAME(VectorIn minSizes, VectorIn maxSizes, VectorIn ratios, TensorOut result,
                          int16 words, int8 floatBits) {
  const float8 f = as_float8(floatBits);
  const int minCount = words.s0, maxCount = words.s1, ratioCount = words.s2;
  const int2 pitch = words.s67;
  const int featureW = words.s8;
  const bool clip = words.sd != 0;
  const int perPosition = words.se, vectorPitch = words.sf;
  const float rx = 1.0f / words.sa, ry = 1.0f / words.sb;
  const int w = get_global_id(0), h = get_global_id(1);
  const float cx = (w + f.s2) * f.s0, cy = (h + f.s2) * f.s1;

  int next = (h * featureW + w) * perPosition * 4;
  const int end = next + perPosition * 4;  // the host has checked that the sizes make as many
  for (int i = 0; i < minCount; ++i) {
    const float size = loadVector(minSizes, vectorPitch, i);
    for (int kind = -2; kind < ratioCount; ++kind) {
      float halfW = size / 2, halfH = size / 2;
      if (kind == -1) {
        if (maxCount < 1) continue;
        halfW = halfH = sqrt(size * loadVector(maxSizes, vectorPitch, i)) / 2;
      } else if (kind >= 0) {
        const float ratio = loadVector(ratios, vectorPitch, kind);
        if (fabs(ratio - 1.0f) < UNIT_RATIO) continue;
        halfW = size * sqrt(ratio) / 2;
        halfH = size / sqrt(ratio) / 2;
      }
      if (next >= end) return;
      const float4 box = (float4)((cx - halfW) * rx, (cy - halfH) * ry, (cx + halfW) * rx,
                                  (cy + halfH) * ry);
      const float4 kept = clip ? clamp(box, (float4)0.0f, (float4)1.0f) : box;
      const float4 variances = f.s3456;
      UNROLL for (int k = 0; k < 4; ++k) {
        storeElement(result, pitch, next + k, 0, laneOf(kept, k));
        storeElement(result, pitch, next + k, 1, laneOf(variances, k));
      }
      next += 4;
    }
  }
}
