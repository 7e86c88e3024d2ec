// The merge itself: colour conversion, the weight of a frame, its accumulation and the final image.
//
// Y = (B + 2G + R) / 4, U = B - G and V = R - G: sixteen bits hold them, and they convert back
// exactly. The UV plane interleaves U and V by pixel. The YUV image and the accumulator interleave
// by row: a row's pitch is shared in thirds by its Y, its U and its V values.

INLINE void convertPair(global const short* pSrcB, global const short* pSrcG,
                        global const short* pSrcR, int src_pitch, global short* pDstY,
                        global short* pDstUV, global short* pDstYUV, int dst_pitch0, int dst_pitch1,
                        int dst_pitch2, bool isReference) {
  const coord x = 2 * itemX(), y = itemY(), at = y * src_pitch + x;
  const int blue = loadPair(pSrcB + at), green = loadPair(pSrcG + at), red = loadPair(pSrcR + at);
  const int y0 = (firstOf(blue) + 2 * firstOf(green) + firstOf(red) + 2) >> 2;
  const int y1 = (secondOf(blue) + 2 * secondOf(green) + secondOf(red) + 2) >> 2;
  const int u0 = firstOf(blue) - firstOf(green), u1 = secondOf(blue) - secondOf(green);
  const int v0 = firstOf(red) - firstOf(green), v1 = secondOf(red) - secondOf(green);
  if (isReference) {
    global short* yuv = pDstYUV + y * dst_pitch2 + x;
    const coord third = dst_pitch2 / 3;
    storePair(yuv, y0, y1);
    storePair(yuv + third, u0, u1);
    storePair(yuv + 2 * third, v0, v1);
  } else {
    global short* uv = pDstUV + y * dst_pitch1 + 2 * x;
    storePair(pDstY + y * dst_pitch0 + x, y0, y1);
    storePair(uv, u0, v0);
    storePair(uv + 2, u1, v1);
  }
}

// pDstY may be pSrcG. Each kernel is compiled for the one value that its ref_flag always has.
#define YUV_KERNEL(name, isReference)                                                           \
  kernel void name(global const short* pSrcB, global const short* pSrcG,                        \
                   global const short* pSrcR, int src_pitch, global short* pDstY,               \
                   global short* pDstUV, global short* pDstYUV, int dst_pitch0, int dst_pitch1, \
                   int dst_pitch2, int ref_flag) {                                              \
    convertPair(pSrcB, pSrcG, pSrcR, src_pitch, pDstY, pDstUV, pDstYUV, dst_pitch0, dst_pitch1, \
                dst_pitch2, isReference);                                                       \
  }

YUV_KERNEL(Knl_BGR2YUV, false)
YUV_KERNEL(Knl_BGR2YUV2, true)

// The 7 x 7 window is summed along the rows, then down the columns, four columns to a work item.
// Edges repeat. Pitches are multiples of four, so the last item of a row may run into the padding.
#define WINDOW_RADIUS 3
#define WINDOW_AREA 49

#define ROW_SUM_KERNEL(name, Sample)                                                        \
  kernel void name(global const Sample* pSrc, int src_step, global int* pDst, int dst_step, \
                   int cols, int rows) {                                                    \
    const int x = 4 * itemX();                                                              \
    global const Sample* row = pSrc + itemY() * src_step;                                   \
    int4 sums = 0;                                                                          \
    if (x >= WINDOW_RADIUS && x + 3 + WINDOW_RADIUS < cols) {                               \
      _Pragma("unroll") for (int dx = -WINDOW_RADIUS; dx <= WINDOW_RADIUS; ++dx) {          \
        sums += convert_int4(vload4(0, row + x + dx));                                      \
      }                                                                                     \
    } else {                                                                                \
      for (int dx = -WINDOW_RADIUS; dx <= WINDOW_RADIUS; ++dx) {                            \
        const int4 at = clamp(x + dx + (int4)(0, 1, 2, 3), (int4)(0), (int4)(cols - 1));    \
        sums += (int4)(row[at.x], row[at.y], row[at.z], row[at.w]);                         \
      }                                                                                     \
    }                                                                                       \
    vstore4(sums, 0, pDst + itemY() * dst_step + x);                                        \
  }

ROW_SUM_KERNEL(Knl_Box0_7x7_step1, short)
ROW_SUM_KERNEL(Knl_Box_7x7_step1, int)

INLINE float4 windowMeans(global const int* rowSums, int pitch, int rows) {
  int4 sums = 0;
#pragma unroll
  for (int dy = -WINDOW_RADIUS; dy <= WINDOW_RADIUS; ++dy) {
    sums += vload4(itemX(), rowSums + (coord)limit(itemY() + dy, 0, rows - 1) * pitch);
  }
  return convert_float4(sums) * (1.0f / WINDOW_AREA);
}

// The noise variance that the model expects at the reference's local mean luminance.
kernel void Knl_Box0_7x7_step2(global const int* src, int src_step, global float* pDst,
                               int dst_step, int cols, int rows, float rawA, float rawB) {
  vstore4(rawA * windowMeans(src, src_step, rows) + rawB, itemX(), pDst + itemY() * dst_step);
}

// Mean squared differences, as multiples of the modelled noise, up to which a frame counts in full
// and from which it does not count at all.
#define TRUSTED_MISMATCH 1.5f
#define REJECTED_MISMATCH 4.0f

kernel void Knl_Box_7x7_step2(global const int* src, global const float* ref, int src_step,
                              global short* pDst, int dst_step, int cols, int rows) {
  const float4 noise = vload4(itemX(), ref + itemY() * src_step);
  const float4 mismatch = windowMeans(src, src_step, rows) / noise;
  const float4 trust = (REJECTED_MISMATCH - mismatch) / (REJECTED_MISMATCH - TRUSTED_MISMATCH);
  vstore4(convert_short4(clamp(trust, 0.0f, 1.0f) * WEIGHT_ONE), itemX(),
          pDst + itemY() * dst_step);
}

// Where a coordinate falls between the samples 0..last of an axis.
typedef struct {
  int index;    // 0..last - 1
  float share;  // of the next sample, 0..1
} Between;

INLINE Between locate(float position, int last) {
  const float inside = limitf(position, 0, last);
  const int index = min((int)inside, last - 1);
  const Between between = {index, inside - index};
  return between;
}

// Where this work item's pixel of the reference lies in the frame.
typedef struct {
  float x, y;
} Source;

INLINE Source followFlow(global const float* flow, int pitch, int shift, float scale) {
  const int x = itemX(), y = itemY();
  global const float* motions = flow + (y >> shift) * pitch;
  const int cell = 2 * (x >> shift);
  const Source source = {x + scale * motions[cell], y + scale * motions[cell + 1]};
  return source;
}

INLINE float blendPair(int pair, float share) {
  return blend(firstOf(pair), secondOf(pair), share);
}

// The squared slope across 2 x 2 samples.
INLINE float roughness(int upperPair, int lowerPair) {
  const float falling = secondOf(lowerPair) - firstOf(upperPair);
  const float rising = secondOf(upperPair) - firstOf(lowerPair);
  return 0.5f * (falling * falling + rising * rising);
}

// Cells are too coarse for a sharp edge, so frames differ there by this share of the roughness even
// when they are aligned.
#define ALIASING 0.06f

#define LARGEST_DIFFERENCE (1 << 24)  // a window of them still fits 32 bits

// The squared difference between the reference's cells and the frame's, moved back by the flow.
kernel void Knl_warp_diff(global const short* pimgSrcY, int lPitchSrcY, int lWidthSrc,
                          int lHeightSrc, global const float* flow, int lPitchFlow, int hlimit,
                          int wlimit, int shift, float scale, global const short* pimgSrcY0,
                          global int* pimgOut, int lPitchOut, int lWidthDst, int lHeightDst) {
  const coord x = itemX(), y = itemY();
  const Source source = followFlow(flow, lPitchFlow, shift, scale);
  const Between col = locate(source.x, wlimit), row = locate(source.y, hlimit);
  const int at = row.index * lPitchSrcY + col.index;
  float squares = 0;
#pragma unroll
  for (coord plane = 0; plane < CELL_PLANES; ++plane) {
    const coord first = plane * lHeightSrc * lPitchSrcY;
    const int upperPair = loadPair(pimgSrcY + first + at);
    const int lowerPair = loadPair(pimgSrcY + first + lPitchSrcY + at);
    const float upper = blendPair(upperPair, col.share), lower = blendPair(lowerPair, col.share);
    const float difference = blend(upper, lower, row.share) - pimgSrcY0[first + y * lPitchSrcY + x];
    squares += difference * difference;
    if (plane == 0) squares -= ALIASING * roughness(upperPair, lowerPair);
  }
  pimgOut[y * lPitchOut + x] = toInteger(limitf(squares, 0, LARGEST_DIFFERENCE));
}

// Starts the accumulator with the reference at full weight.
kernel void Knl_Fusion_1(global const short* pimgSrcYUV, int lPitchSrcYUV, global int* pimgOut,
                         int lPitchOut, int lWidthDst, int lHeightDst) {
  global const short* yuv = pimgSrcYUV + itemY() * lPitchSrcYUV + itemX();
  global int* sum = pimgOut + itemY() * lPitchOut + itemX();
#pragma unroll
  for (coord channel = 0; channel < 3; ++channel) {
    sum[channel * (lPitchOut / 3)] = yuv[channel * (lPitchSrcYUV / 3)] * WEIGHT_ONE;
  }
}

#define LUMA_SHARPNESS 0.75f  // makes up for the flow's small errors

// Luma carries the detail, and bilinear interpolation would soften it. Needs a pixel's margin.
INLINE float sampleLuma(global const short* plane, int pitch, Between col, Between row) {
  const CubicWeights across = cubicWeights(col.share, LUMA_SHARPNESS);
  const CubicWeights down = cubicWeights(row.share, LUMA_SHARPNESS);
  float lines[4];
#pragma unroll
  for (int line = 0; line < 4; ++line) {
    const int at = (row.index + line - 1) * pitch + col.index;
    const int left = loadPair(plane - 1 + at), right = loadPair(plane + 1 + at);
    lines[line] = CUBIC(across, firstOf(left), secondOf(left), firstOf(right), secondOf(right));
  }
  return CUBIC(down, lines[0], lines[1], lines[2], lines[3]);
}

INLINE float bilinear(float a, float b, float c, float d, Between col, Between row) {
  return blend(blend(a, b, col.share), blend(c, d, col.share), row.share);
}

// Like locate, but keeps one sample clear of both ends.
INLINE Between locateWithMargin(float position, int last) {
  Between between = locate(position - 1, last - 2);
  ++between.index;
  return between;
}

// Adds the frame, moved back by the flow, with its weight, and the reference with the rest. So
// every frame adds WEIGHT_ONE, and where it saw something else or nothing the reference stands in.
kernel void Knl_Fusion_25(global const short* pimgSrcY, int lPitchSrcY,
                          global const short* pimgSrcUV, int lPitchSrcUV, int lWidthSrc,
                          int lHeightSrc, global const float* flow, int lPitchFlow, int hlimit,
                          int wlimit, int shift, float scale, global const short* pimgSrcYUV0,
                          int lPitchSrcYUV0, global const short* weight, int lPitchweight,
                          global int* pimgOut, int lPitchOut, int lWidthDst, int lHeightDst) {
  const coord x = itemX(), y = itemY();
  const int cell = (int)x >> shift;
  const Source source = followFlow(flow, lPitchFlow, shift, scale);
  const Between col = locateWithMargin(source.x, wlimit), row = locateWithMargin(source.y, hlimit);

  const int at = row.index * lPitchSrcUV + 2 * col.index;
  global const short* below = pimgSrcUV + lPitchSrcUV;
  const int a = loadPair(pimgSrcUV + at), b = loadPair(pimgSrcUV + 2 + at);
  const int c = loadPair(below + at), d = loadPair(below + 2 + at);
  const float warped[3] = {sampleLuma(pimgSrcY, lPitchSrcY, col, row),
                           bilinear(firstOf(a), firstOf(b), firstOf(c), firstOf(d), col, row),
                           bilinear(secondOf(a), secondOf(b), secondOf(c), secondOf(d), col, row)};

  const bool seen =
      (source.x >= 1) & (source.x <= wlimit - 1) & (source.y >= 1) & (source.y <= hlimit - 1);
  const int weights = loadPair(weight + (y >> shift) * lPitchweight + (cell & ~1));
  const float share = seen ? (cell & 1 ? secondOf(weights) : firstOf(weights)) : 0;
  global const short* reference = pimgSrcYUV0 + y * lPitchSrcYUV0 + x;
  global int* sum = pimgOut + y * lPitchOut + x;
#pragma unroll
  for (coord channel = 0; channel < 3; ++channel) {
    const int own = reference[channel * (lPitchSrcYUV0 / 3)];
    sum[channel * (lPitchOut / 3)] += own * WEIGHT_ONE + (int)(share * (warped[channel] - own));
  }
}

// The mean of the burst as interleaved signed B, G, R. The samples left the sensor's scale with
// their gains, so the limit is FULL_SCALE whatever rawsat says.
kernel void Knl_Normalize(global const int* pimgOut, int lPitchOut, global ushort* output,
                          int lPitchOutput, int rawsat, int norm) {
  global const int* sum = pimgOut + itemY() * lPitchOut + itemX();
  const coord third = lPitchOut / 3;
  const float unit = 1.0f / norm;
  const float u = sum[third] * unit, v = sum[2 * third] * unit;
  // Rounding Y added an eighth on average. Without it one frame comes back bit for bit.
  const float green = sum[0] * unit - 0.25f * (u + v) - 0.125f;
  global ushort* pixel = output + itemY() * lPitchOutput + 3 * itemX();
  pixel[BLUE] = holdSample(toInteger(green + u));
  pixel[GREEN] = holdSample(toInteger(green));
  pixel[RED] = holdSample(toInteger(green + v));
}
