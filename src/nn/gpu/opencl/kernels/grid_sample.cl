// Sampling the source at the positions of a grid whose values run from -1 to 1 across it, as
// PyTorch's grid_sample: word 14 picks bilinear (0) or nearest (1), word 15 the padding (0 zeros,
// 1 border, 2 reflection), word 13 aligns the corners. A grid row holds (x, y) or, under FIVE_D,
// (x, y, z) for each result position of a row.

#define PAD_ZEROS 0
#define PAD_BORDER 1
#define PAD_REFLECTION 2

INLINE float reflected(float p, float twiceLow, float twiceHigh) {
  if (twiceLow == twiceHigh) return 0.0f;
  const float low = twiceLow / 2.0f, span = (twiceHigh - twiceLow) / 2.0f;
  const float distance = fabs(p - low);
  const float extra = fmod(distance, span);
  const int flips = (int)floor(distance / span);
  return (flips % 2 == 0) ? extra + low : span - extra + low;
}

// The source position of a grid value along an axis of `length` elements.
INLINE float sourcePosition(float g, int length, bool alignCorners, int padding) {
  float p = alignCorners ? (g + 1.0f) / 2.0f * (length - 1) : ((g + 1.0f) * length - 1.0f) / 2.0f;
  if (padding == PAD_REFLECTION) {
    p = alignCorners ? reflected(p, 0.0f, 2.0f * (length - 1)) : reflected(p, -1.0f, 2.0f * length - 1.0f);
  }
  if (padding != PAD_ZEROS) p = clamp(p, 0.0f, (float)(length - 1));
  return p;
}

// A source element, or 0 outside; the read itself always stays inside.
INLINE float tap(TensorIn source, int2 pitch, int x, int y, int plane, int width, int height) {
  const bool inside = x >= 0 && x < width && y >= 0 && y < height;
  const float value = loadElement(source, pitch, clamp(x, 0, width - 1), clamp(y, 0, height - 1), plane);
  return inside ? value : 0.0f;
}

__kernel void KERNEL_NAME(TensorIn source, TensorOut result, TensorIn grid, int16 words) {
  const int width = words.s0, height = words.s1, depth = words.s2;
  const int resultHeight = words.s6, resultDepth = words.s7, channels = words.s8;
  const int2 sourcePitch = words.s45, resultPitch = words.s9a, gridPitch = words.sbc;
  const bool alignCorners = words.sd != 0, nearest = words.se == 1;
  const int padding = words.sf;
  const int quad = get_global_id(0), y = get_global_id(1), plane = get_global_id(2);
  const int n = plane / (channels * resultDepth), c = plane / resultDepth % channels;
  const int d = plane % resultDepth;
#ifdef FIVE_D
  const int gridPlane = (n * resultDepth + d) * resultHeight + y;
#else
  const int gridPlane = n * resultHeight + y;
#endif

  float values[4];
  for (int lane = 0; lane < 4; ++lane) {
    const int x = 4 * quad + lane;
    const float px = sourcePosition(loadElement(grid, gridPitch, 0, x, gridPlane), width, alignCorners, padding);
    const float py = sourcePosition(loadElement(grid, gridPitch, 1, x, gridPlane), height, alignCorners, padding);
#ifdef FIVE_D
    const float pz = sourcePosition(loadElement(grid, gridPitch, 2, x, gridPlane), depth, alignCorners, padding);
#else
    const float pz = 0.0f;
#endif
    float value = 0.0f;
    if (nearest) {
      const int sx = convert_int_sat(rint(px)), sy = convert_int_sat(rint(py));
      const int sz = convert_int_sat(rint(pz));
      const bool inside = sz >= 0 && sz < depth;
      const float sample = tap(source, sourcePitch, sx, sy, (n * channels + c) * depth + clamp(sz, 0, depth - 1), width, height);
      value = inside ? sample : 0.0f;
    } else {
      const int x0 = convert_int_sat(floor(px)), y0 = convert_int_sat(floor(py));
      const int z0 = convert_int_sat(floor(pz));
      const float fx = px - floor(px), fy = py - floor(py), fz = pz - floor(pz);
#ifdef FIVE_D
      const int layers = 2;
#else
      const int layers = 1;
#endif
      for (int k = 0; k < layers; ++k) {
        const int z = z0 + k;
        if (z < 0 || z >= depth) continue;
        const int from = (n * channels + c) * depth + z;
        const float planeValue =
            (tap(source, sourcePitch, x0, y0, from, width, height) * (1.0f - fx) +
             tap(source, sourcePitch, x0 + 1, y0, from, width, height) * fx) * (1.0f - fy) +
            (tap(source, sourcePitch, x0, y0 + 1, from, width, height) * (1.0f - fx) +
             tap(source, sourcePitch, x0 + 1, y0 + 1, from, width, height) * fx) * fy;
        value += planeValue * (layers == 1 ? 1.0f : (k == 0 ? 1.0f - fz : fz));
      }
    }
    values[lane] = value;
  }
  storeQuad(result, resultPitch, quad, y, plane, packQuad(values, 1));
}
