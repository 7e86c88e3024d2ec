// From sensor samples to corrected ones: the shading map, black level and gains, the luminance of
// each Bayer cell and its 8-bit gray.

// Interpolates the grid of four gains a node to the four sites of every Bayer cell. A row of the
// map holds the gains of the cells' upper sample pairs, then those of their lower pairs.
kernel void Knl_lenshade(global const float* table, int tablecols, global short* lscbuf,
                         int lscbuf_step, int cols, int rows, float xmul, float ymul, int border_x,
                         int border_y) {
  const coord x = itemX(), y = itemY();
  const float gridX = (limit((int)x - border_x, 0, cols - 1) + 0.5f) * xmul;
  const float gridY = (limit((int)y - border_y, 0, rows - 1) + 0.5f) * ymul;
  const int nodeX = (int)gridX, nodeY = (int)gridY;
  global const float4* upper = (global const float4*)(table + nodeY * tablecols) + nodeX;
  global const float4* lower = upper + tablecols / 4;

  // Each site at its own place: one gain for both greens would leave them unequal on a slope.
  const float4 shareX = gridX - nodeX + (float4)(-0.25f, 0.25f, -0.25f, 0.25f) * xmul;
  const float4 shareY = gridY - nodeY + (float4)(-0.25f, -0.25f, 0.25f, 0.25f) * ymul;
  const float4 gains =
      mix(mix(upper[0], lower[0], shareY), mix(upper[1], lower[1], shareY), shareX);
  const int4 fixed = convert_int4(clamp(gains * SHADING_ONE + 0.5f, 0.0f, (float)SHRT_MAX));
  global short* cell = lscbuf + y * lscbuf_step + 2 * x;
  storePair(cell, fixed.s0, fixed.s1);
  storePair(cell + lscbuf_step / 2, fixed.s2, fixed.s3);
}

// Noise below the black level stays negative, so that it averages out over the burst.
INLINE int correctSample(int sample, float dark, float gain) {
  return toInteger(limitf(((ushort)sample - dark) * gain, -FULL_SCALE, FULL_SCALE));
}

// Corrects this work item's Bayer cell in place and stores its mean as the luminance. Two contrasts
// between its sites go into the planes below that one. In any pattern they span red against blue
// and green against magenta, so they tell apart what has the same luminance.
INLINE void correctCell(global short* src, int src_step, global short* pDst, int dst_step,
                        float gain0, float gain1, float gain2, float gain3, float dmul,
                        float dark) {
  const coord x = itemX(), y = itemY();
  global short* cell = src + 2 * y * src_step + 2 * x;
  const int upper = loadPair(cell), lower = loadPair(cell + src_step);
  const int a = correctSample(firstOf(upper), dark, gain0);
  const int b = correctSample(secondOf(upper), dark, gain1);
  const int c = correctSample(firstOf(lower), dark, gain2);
  const int d = correctSample(secondOf(lower), dark, gain3);
  storePair(cell, a, b);
  storePair(cell + src_step, c, d);

  global short* summary = pDst + y * dst_step + x;
  const coord plane = get_global_size(1) * dst_step;
  summary[0] = toInteger(max(a + b + c + d, 0) * 0.25f * dmul);
  summary[plane] = toInteger((a + b - c - d) * 0.25f * dmul);
  summary[2 * plane] = toInteger((a - b - c + d) * 0.25f * dmul);
}

INLINE void correctShadedCell(global short* src, int src_step, global const short* lscbuf,
                              int lsc_step, global short* pDst, int dst_step, float dwb0,
                              float dwb1, float dwb2, float dwb3, float dmul, float dark) {
  global const short* shading = lscbuf + itemY() * lsc_step + 2 * itemX();
  const int upper = loadPair(shading), lower = loadPair(shading + lsc_step / 2);
  const float unit = 1.0f / SHADING_ONE;
  correctCell(src, src_step, pDst, dst_step, dwb0 * unit * firstOf(upper),
              dwb1 * unit * secondOf(upper), dwb2 * unit * firstOf(lower),
              dwb3 * unit * secondOf(lower), dmul, dark);
}

#define LUMINARY_KERNEL(name)                                                                  \
  kernel void name(global short* src, int src_step, global const short* lscbuf, int lsc_step,  \
                   global short* pDst, int dst_step, float dwb0, float dwb1, float dwb2,       \
                   float dwb3, float dmul, float dark) {                                       \
    correctShadedCell(src, src_step, lscbuf, lsc_step, pDst, dst_step, dwb0, dwb1, dwb2, dwb3, \
                      dmul, dark);                                                             \
  }

// Both variants must give the same image, and one body serves every device we know.
LUMINARY_KERNEL(Knl_Luminary)
LUMINARY_KERNEL(Knl_Luminary1)

// Without lens shading. The launch alone bounds the work: cols and rows both carry a pitch.
kernel void Knl_Luminary0(global short* src, int src_step, global short* pDst, int dst_step,
                          int cols, int rows, float dwb0, float dwb1, float dwb2, float dwb3,
                          float dmul, float dark) {
  correctCell(src, src_step, pDst, dst_step, dwb0, dwb1, dwb2, dwb3, dmul, dark);
}

// base^exponent for a positive base, to 2 parts in 10,000: ample for 8 bits, and unlike the
// built-in it vectorises. Both polynomials are least-squares fits over one octave.
INLINE float roughPower(float base, float exponent) {
  const int bits = as_int(base);
  const float m = as_float((bits & 0x007FFFFF) | 0x3F800000) - 1.0f;
  const float log2Base = ((bits >> 23) - 127) +
                         m * (1.4385479f + m * (-0.6780895f + m * (0.3236463f - m * 0.0842946f)));
  const float power = exponent * log2Base;
  const float whole = floor(power), f = power - whole;
  const float mantissa = 1.0f + f * (0.6954300f + f * (0.2269400f + f * 0.0773800f));
  return as_float(as_int(mantissa) + (int)whole * (1 << 23));
}

// The transfer curve spends the 8 bits on the shadows, where a night scene has its texture.
kernel void Knl_CalGrayImg(global const ushort* pSrc, int src_width, int src_height, int src_pitch,
                           global uchar* pDst, int dst_width, int dst_height, int dst_pitch,
                           float ddiv, float a0, float b0, float c0, float d0, float g0) {
  const coord x = itemX(), y = itemY();
  const float linear = pSrc[y * src_pitch + x] * ddiv;
  const float curved = linear > d0 ? a0 * roughPower(linear, g0) + b0 : c0 * linear;
  pDst[y * dst_pitch + x] = limit(toInteger(255.0f * curved), 0, 255);
}
