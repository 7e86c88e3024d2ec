// Adaptive homogeneity-directed demosaic: one candidate image interpolated along the rows, one
// along the columns, and for each pixel the candidate with the more uniform neighbourhood.

#define AHD_BORDER 5

// Puts each sample of a pixel pair into its colour's plane of both candidates and completes the
// border band. It touches nothing else, so a second launch only restores the band.
kernel void Knl_Merge2(global const short* pSrc, global short* pBval0, global short* pGval0,
                       global short* pRval0, global short* pBval1, global short* pGval1,
                       global short* pRval1, int width, int height, int row_pitch, int pat) {
  global short* horizontal[3] = {pBval0, pGval0, pRval0};
  global short* vertical[3] = {pBval1, pGval1, pRval1};
  const int y = itemY();
  for (int x = 2 * itemX(); x < 2 * itemX() + 2; ++x) {
    const int at = y * row_pitch + x;
    for (int colour = BLUE; colour <= RED; ++colour) {
      if (colour != colourAt(pat, y, x) && !inBorder(x, y, width, height, AHD_BORDER)) continue;
      horizontal[colour][at] = vertical[colour][at] =
          borderSample(pSrc, x, y, width, height, row_pitch, pat, colour);
    }
  }
}

// Green at the red and blue sites: along the row into pSrcG, along the column into pSrcG2.
kernel void Knl_InterGG2(global const short* pSrcB, global short* pSrcG, global const short* pSrcR,
                         global short* pSrcG2, int src_width, int src_pitch, int hstart, int wstart,
                         int pat) {
  const coord y = hstart + itemY();
  const int first = firstChromaSite(pat, y, wstart);
  const coord at = y * src_pitch + first + 2 * itemX();
  global const short* own = (colourAt(pat, y, first) == BLUE ? pSrcB : pSrcR) + at;
  pSrcG2[at] = greenAlong(own, pSrcG + at, src_pitch);
  pSrcG[at] = greenAlong(own, pSrcG + at, 1);
}

INLINE int ahdChromaAtOpposite(global const short* colour, global const short* green, coord pitch) {
  const int excess = excessAlong(colour, green, pitch + 1) + excessAlong(colour, green, pitch - 1);
  return green[0] + ((excess + 1) >> 2);
}

INLINE void ahdChromaPass(global short* colour, global const short* green, int pitch, CellSites at,
                          int lo, int hi) {
  colour[at.besideOwn] =
      limit(chromaAtGreen(colour + at.besideOwn, green + at.besideOwn, 1), lo, hi);
  colour[at.belowOwn] =
      limit(chromaAtGreen(colour + at.belowOwn, green + at.belowOwn, pitch), lo, hi);
  colour[at.opposite] =
      limit(ahdChromaAtOpposite(colour + at.opposite, green + at.opposite, pitch), lo, hi);
}

#define AHD_CHROMA_KERNEL(pass, plane, ownRow, ownCol)                                             \
  kernel void Knl_AHD_Inter##pass(global short* pSrcB, global const short* pSrcG,                  \
                                  global short* pSrcR, int src_width, int src_height,              \
                                  int src_pitch, int slice_pitch, int hstart, int wstart, int pat, \
                                  int lo, int hi) {                                                \
    ahdChromaPass(plane, pSrcG, src_pitch, cellSites(src_pitch, hstart, wstart, ownRow, ownCol),   \
                  lo, hi);                                                                         \
  }

FOR_EACH_CHROMA_PASS(AHD_CHROMA_KERNEL)

// The CIELab response to one of X, Y and Z, whose matrix row weighs red, green and blue.
INLINE float labResponse(float4 row, float red, float green, float blue) {
  const int level = limit((int)(row.x * red + 0.5f + row.y * green + row.z * blue), 0, 65535);
  const float ratio = level / 65535.0f;
  return ratio > 0.008856f ? cbrt(ratio) : 7.787f * ratio + 16.0f / 116.0f;
}

// CIELab scaled by 64, as four samples a pixel.
kernel void Knl_CIELab2(global const short* pSrcB, global const short* pSrcG,
                        global const short* pSrcR, int src_width, int src_pitch,
                        global short* pDst0, int dst_width, int dst_height, int dst_pitch,
                        float4 cam0, float4 cam1, float4 cam2) {
  const coord x = itemX(), y = itemY(), at = y * src_pitch + x;
  const float fx = labResponse(cam0, pSrcR[at], pSrcG[at], pSrcB[at]);
  const float fy = labResponse(cam1, pSrcR[at], pSrcG[at], pSrcB[at]);
  const float fz = labResponse(cam2, pSrcR[at], pSrcG[at], pSrcB[at]);
  const float4 lab = (float4)((116 * fy - 16) * 64, (fx - fy) * 32000, (fy - fz) * 12800, 0);
  vstore4(convert_short4(lab), x, pDst0 + y * dst_pitch);
}

// The cheaper alternative to CIELab: YCbCr in Q14. yuv0 holds the upper and the lower limit, the
// chroma offset, the red, green and blue weights of Y and the red and green weights of Cb; yuv1
// the blue weight of Cb and the three weights of Cr.
kernel void Knl_CIEYuv(global const short* pSrcB, global const short* pSrcG,
                       global const short* pSrcR, int src_width, int src_pitch, global short* pDst,
                       int dst_width, int dst_pitch, int8 yuv0, int4 yuv1) {
  const coord x = itemX(), y = itemY(), at = y * src_pitch + x;
  const int red = pSrcR[at], green = pSrcG[at], blue = pSrcB[at];
  const int4 ycc = (int4)(yuv0.s3 * red + yuv0.s4 * green + yuv0.s5 * blue + (1 << 13),
                          yuv0.s6 * red + yuv0.s7 * green + yuv1.s0 * blue + yuv0.s2,
                          yuv1.s1 * red + yuv1.s2 * green + yuv1.s3 * blue + yuv0.s2, 0);
  vstore4(convert_short4(clamp(ycc >> 14, yuv0.s1111, yuv0.s0000)), x, pDst + y * dst_pitch);
}

// How far a pixel lies from its left, right, upper and lower neighbour.
typedef struct {
  long4 lightness;
  long4 chroma;  // squared
} Contrasts;

INLINE Contrasts contrastsAt(read_only image2d_t lab, int2 at) {
  const int4 centre = read_imagei(lab, at);
  const int4 left = read_imagei(lab, at - (int2)(1, 0)) - centre;
  const int4 right = read_imagei(lab, at + (int2)(1, 0)) - centre;
  const int4 up = read_imagei(lab, at - (int2)(0, 1)) - centre;
  const int4 down = read_imagei(lab, at + (int2)(0, 1)) - centre;
  const long4 l = (long4)(left.x, right.x, up.x, down.x);
  const long4 a = (long4)(left.y, right.y, up.y, down.y);
  const long4 b = (long4)(left.z, right.z, up.z, down.z);
  const Contrasts contrasts = {max(l, -l), a * a + b * b};
  return contrasts;
}

INLINE int countSimilar(Contrasts contrasts, long lightnessLimit, long chromaLimit) {
  const long4 similar = contrasts.lightness <= lightnessLimit && contrasts.chroma <= chromaLimit;
  return -(similar.x + similar.y + similar.z + similar.w);
}

// For both candidates, how many of a pixel's four neighbours resemble it; 0 in the margin.
kernel void Knl_HomoMap(read_only image2d_t pSrc0, read_only image2d_t pSrc1, global uchar* pDst0,
                        global uchar* pDst1, int slice_pitch, int width, int height, int pitch,
                        int hstart, int wstart) {
  const int x = itemX(), y = itemY(), at = y * pitch + x;
  if (x < wstart || y < hstart || x >= width - wstart || y >= height - hstart) {
    pDst0[at] = pDst1[at] = 0;
    return;
  }
  const Contrasts rows = contrastsAt(pSrc0, (int2)(x, y));
  const Contrasts cols = contrastsAt(pSrc1, (int2)(x, y));
  const long lightnessLimit =
      min(max(rows.lightness.x, rows.lightness.y), max(cols.lightness.z, cols.lightness.w));
  const long chromaLimit =
      min(max(rows.chroma.x, rows.chroma.y), max(cols.chroma.z, cols.chroma.w));
  pDst0[at] = countSimilar(rows, lightnessLimit, chromaLimit);
  pDst1[at] = countSimilar(cols, lightnessLimit, chromaLimit);
}

// The sum, or with normalize the mean, of the 3 x 3 values around each one.
kernel void Knl_Box(global const uchar* pSrc, int src_width, int src_height, int src_pitch,
                    global uchar* pDst, int dst_width, int dst_height, int dst_pitch,
                    int normalize) {
  const int x = itemX(), y = itemY();
  int sum = 0;
  for (int row = y - 1; row <= y + 1; ++row) {
    global const uchar* line = pSrc + limit(row, 0, src_height - 1) * src_pitch;
    sum += line[max(x - 1, 0)] + line[x] + line[min(x + 1, src_width - 1)];
  }
  pDst[y * dst_pitch + x] = min(normalize ? (sum + 4) / 9 : sum, 255);
}

INLINE int chooseCandidate(int horizontal, int vertical, int lean) {
  return lean == 0 ? (horizontal + vertical) >> 1 : lean > 0 ? vertical : horizontal;
}

// Leaves the more homogeneous candidate, or the mean of both, in the first one's planes.
kernel void Knl_HO2BGR(global const uchar* pSrc0, global const uchar* pSrc1, global short* pSrcB0,
                       global short* pSrcG0, global short* pSrcR0, global const short* pSrcB1,
                       global const short* pSrcG1, global const short* pSrcR1, int src_pitch,
                       int width, int height, int pitch, int wstart, int hstart) {
  const coord x = wstart + itemX(), y = hstart + itemY(), at = y * pitch + x;
  const int lean = pSrc1[y * src_pitch + x] - pSrc0[y * src_pitch + x];
  pSrcB0[at] = chooseCandidate(pSrcB0[at], pSrcB1[at], lean);
  pSrcG0[at] = chooseCandidate(pSrcG0[at], pSrcG1[at], lean);
  pSrcR0[at] = chooseCandidate(pSrcR0[at], pSrcR1[at], lean);
}

// The optional median against colour speckles, in three launches: blue and red become differences
// to green, the differences are filtered, and green is added back.
kernel void Knl_MedianFilter0_1(global short* pSrcB, global const short* pSrcG, global short* pSrcR,
                                int src_pitch) {
  const coord at = itemY() * src_pitch + itemX();
  pSrcB[at] -= pSrcG[at];
  pSrcR[at] -= pSrcG[at];
}

INLINE int medianOf3(int a, int b, int c) { return limit(a, min(b, c), max(b, c)); }

// With each row sorted, the median is that of the largest low, the middle middle and the least
// high.
INLINE int medianOf9(global const short* centre, coord pitch) {
  int low = INT_MIN, high = INT_MAX, middles[3];
  for (int row = 0; row < 3; ++row) {
    global const short* line = centre + (row - 1) * pitch;
    const int a = line[-1], b = line[0], c = line[1];
    low = max(low, min(a, min(b, c)));
    high = min(high, max(a, max(b, c)));
    middles[row] = medianOf3(a, b, c);
  }
  return medianOf3(low, medianOf3(middles[0], middles[1], middles[2]), high);
}

kernel void Knl_MedianFilter1_1(global const short* pSrcB, global const short* pSrcR,
                                global short* pDstB, global short* pDstR, int src_width,
                                int src_height, int src_pitch, int wstart, int hstart) {
  const coord x = itemX(), y = itemY(), at = y * src_pitch + x;
  const bool inner =
      x >= wstart && y >= hstart && x < src_width - wstart && y < src_height - hstart;
  pDstB[at] = inner ? medianOf9(pSrcB + at, src_pitch) : pSrcB[at];
  pDstR[at] = inner ? medianOf9(pSrcR + at, src_pitch) : pSrcR[at];
}

kernel void Knl_MedianFilter2_1(global const short* pSrcB, global const short* pSrcG,
                                global const short* pSrcR, global short* pDstB, global short* pDstR,
                                int src_pitch, int lo, int hi) {
  const coord at = itemY() * src_pitch + itemX();
  pDstB[at] = limit(pSrcB[at] + pSrcG[at], lo, hi);
  pDstR[at] = limit(pSrcR[at] + pSrcG[at], lo, hi);
}
