// Winograd's F(4 x 4, 3 x 3) at the points 0, +-1, +-2 and infinity: Y = A^T [(G g G^T) * (B^T d B)] A
// for each 6 x 6 input tile d and 3 x 3 kernel g. STEP 0 transforms the weights, 1 the input
// tiles, 2 multiplies them at each of the 36 points and sums over the input channels, 3 transforms
// the sums back. Every step works on four channels side by side, one in each lane of a quad, and
// computes in float whatever the storage.
//
// Transformed weights are planes [point] of rows [output] of quads of inputs; transformed tiles
// and products are planes [batch item][point] of rows [tile] of quads of channels. Lanes beyond
// the last input channel hold zeros, so that they add nothing.

#define POINTS 36
#define SIDE 6

// The transformed weights, tiles and products are float in a half net too: the transforms scale
// values by up to a hundred, and half precision would lose the small terms of the sums.
#if IMAGE_MODE
#define WideIn __read_only image2d_array_t
#define WideOut __write_only image2d_array_t
#else
#define WideIn __global const float*
#define WideOut __global float*
#endif

INLINE float4 loadWide(WideIn tensor, int2 pitch, int quad, int y, int plane) {
#if IMAGE_MODE
  return read_imagef(tensor, kSampler, (int4)(quad, y, plane, 0));
#else
  return vload4(0, tensor + rowOffset(pitch, y, plane) + 4 * quad);
#endif
}

INLINE void storeWide(WideOut tensor, int2 pitch, int quad, int y, int plane, float4 value) {
#if IMAGE_MODE
  write_imagef(tensor, (int4)(quad, y, plane, 0), value);
#else
  vstore4(value, 0, tensor + rowOffset(pitch, y, plane) + 4 * quad);
#endif
}

// y[i * yStep] = (B^T x)[i] for a column or a row of a tile.
INLINE void inputPoints(const float* x, int xStep, float* y, int yStep) {
  const float x0 = x[0], x1 = x[xStep], x2 = x[2 * xStep], x3 = x[3 * xStep];
  const float x4 = x[4 * xStep], x5 = x[5 * xStep];
  y[0] = 4.0f * x0 - 5.0f * x2 + x4;
  y[yStep] = -4.0f * x1 - 4.0f * x2 + x3 + x4;
  y[2 * yStep] = 4.0f * x1 - 4.0f * x2 - x3 + x4;
  y[3 * yStep] = -2.0f * x1 - x2 + 2.0f * x3 + x4;
  y[4 * yStep] = 2.0f * x1 - x2 - 2.0f * x3 + x4;
  y[5 * yStep] = 4.0f * x1 - 5.0f * x3 + x5;
}

// y[i * yStep] = (G g)[i] for a column or a row of a kernel.
INLINE void kernelPoints(const float* g, int gStep, float* y, int yStep) {
  const float g0 = g[0], g1 = g[gStep], g2 = g[2 * gStep];
  y[0] = g0 / 4.0f;
  y[yStep] = -(g0 + g1 + g2) / 6.0f;
  y[2 * yStep] = -(g0 - g1 + g2) / 6.0f;
  y[3 * yStep] = g0 / 24.0f + g1 / 12.0f + g2 / 6.0f;
  y[4 * yStep] = g0 / 24.0f - g1 / 12.0f + g2 / 6.0f;
  y[5 * yStep] = g2;
}

// y[i * yStep] = (A^T m)[i]: four outputs from six points.
INLINE void outputValues(const float* m, int mStep, float* y, int yStep) {
  const float m0 = m[0], m1 = m[mStep], m2 = m[2 * mStep], m3 = m[3 * mStep];
  const float m4 = m[4 * mStep], m5 = m[5 * mStep];
  y[0] = m0 + m1 + m2 + m3 + m4;
  y[yStep] = m1 - m2 + 2.0f * (m3 - m4);
  y[2 * yStep] = m1 + m2 + 4.0f * (m3 + m4);
  y[3 * yStep] = m1 - m2 + 8.0f * (m3 - m4) + m5;
}

#if STEP == 0

// words: input channels, weight row and slice pitch, transformed row and slice pitch. An item
// covers four input channels of one output.
__kernel void KERNEL_NAME(MatrixIn weights, WideOut transformed, int8 words) {
  const int inputs = words.s0;
  const int2 weightPitch = words.s12, toPitch = words.s34;
  const int quad = get_global_id(0), output = get_global_id(1);
  float points[4][POINTS];
  UNROLL for (int lane = 0; lane < 4; ++lane) {
    const int input = 4 * quad + lane;
    float g[9];
    for (int tap = 0; tap < 9; ++tap) {
      g[tap] = input < inputs
                   ? loadMatrixElement(weights, weightPitch, input * weightPitch.x + tap, output)
                   : 0.0f;
    }
    float columns[SIDE * 3];  // G g: six rows of three
    for (int x = 0; x < 3; ++x) kernelPoints(g + x, 3, columns + x, 3);
    for (int y = 0; y < SIDE; ++y) kernelPoints(columns + 3 * y, 1, points[lane] + SIDE * y, 1);
  }
  for (int p = 0; p < POINTS; ++p) {
    storeWide(transformed, toPitch, quad, output, p,
              (float4)(points[0][p], points[1][p], points[2][p], points[3][p]));
  }
}

#elif STEP == 1

// words: source channels, row and slice pitch; tile row and slice pitch; source width and height;
// tiles in a row. An item covers one tile of four channels.
__kernel void KERNEL_NAME(TensorIn source, WideOut tiles, int8 words) {
  const int channels = words.s0, tilesPerRow = words.s7;
  const int2 sourcePitch = words.s12, tilePitch = words.s34, size = words.s56;
  const int quads = CEIL_DIV(channels, 4);
  const int tx = get_global_id(0), ty = get_global_id(1);
  const int channelQuad = get_global_id(2) % quads, n = get_global_id(2) / quads;
  float points[4][POINTS];
  UNROLL for (int lane = 0; lane < 4; ++lane) {
    const int channel = 4 * channelQuad + lane;
    float d[SIDE * SIDE];
    for (int y = 0; y < SIDE; ++y) {
      float row[8];
      for (int q = 0; q < 2; ++q) {
        const float4 values = channel < channels
                                  ? loadQuadOrZero(source, sourcePitch, size, tx + q, 4 * ty + y,
                                                   n * channels + channel)
                                  : 0.0f;
        unpackQuad(values, row + 4 * q);
      }
      for (int x = 0; x < SIDE; ++x) d[SIDE * y + x] = row[x];
    }
    float columns[SIDE * SIDE];  // B^T d
    for (int x = 0; x < SIDE; ++x) inputPoints(d + x, SIDE, columns + x, SIDE);
    for (int y = 0; y < SIDE; ++y) inputPoints(columns + SIDE * y, 1, points[lane] + SIDE * y, 1);
  }
  const int tile = ty * tilesPerRow + tx;
  for (int p = 0; p < POINTS; ++p) {
    storeWide(tiles, tilePitch, channelQuad, tile, n * POINTS + p,
              (float4)(points[0][p], points[1][p], points[2][p], points[3][p]));
  }
}

#elif STEP == 2

// words: tile row and slice pitch; product row and slice pitch; weight row and slice pitch; quads
// of input channels; tiles. An item covers four tiles by four outputs at one point.
__kernel void KERNEL_NAME(WideIn tiles, WideOut products, WideIn weights, int8 words) {
  const int2 tilePitch = words.s01, productPitch = words.s23, weightPitch = words.s45;
  const int inputQuads = words.s6, tileCount = words.s7;
  const int first = 4 * get_global_id(0), outputQuad = get_global_id(1);
  const int plane = get_global_id(2), point = plane % POINTS;
  // The tensors' rows are whole quads of four, so rows past the last tile stay inside them.
  float4 sums[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (int k = 0; k < inputQuads; ++k) {
    float4 w[4];
    UNROLL for (int o = 0; o < 4; ++o) {
      w[o] = loadWide(weights, weightPitch, k, 4 * outputQuad + o, point);
    }
    UNROLL for (int t = 0; t < 4; ++t) {
      const float4 x = loadWide(tiles, tilePitch, k, min(first + t, tileCount - 1), plane);
      sums[t] += (float4)(dot(x, w[0]), dot(x, w[1]), dot(x, w[2]), dot(x, w[3]));
    }
  }
  for (int t = 0; t < 4 && first + t < tileCount; ++t) {
    storeWide(products, productPitch, outputQuad, first + t, plane, sums[t]);
  }
}

#else

// words: product row and slice pitch; output channels, row and slice pitch; bias and slope slice
// pitch; the activation code. An item covers one tile of four channels.
__kernel void KERNEL_NAME(WideIn products, TensorOut result, VectorIn bias, VectorIn slopes,
                          float bound, int8 words) {
  const int2 productPitch = words.s01, resultPitch = words.s34;
  const int channels = words.s2;
  const int quads = CEIL_DIV(channels, 4);
  const int tx = get_global_id(0), ty = get_global_id(1), tilesPerRow = get_global_size(0);
  const int channelQuad = get_global_id(2) % quads, n = get_global_id(2) / quads;
  const int tile = ty * tilesPerRow + tx;
  float m[4][POINTS];
  for (int p = 0; p < POINTS; ++p) {
    const float4 values = loadWide(products, productPitch, channelQuad, tile, n * POINTS + p);
    m[0][p] = values.s0;
    m[1][p] = values.s1;
    m[2][p] = values.s2;
    m[3][p] = values.s3;
  }
  for (int lane = 0; lane < 4 && 4 * channelQuad + lane < channels; ++lane) {
    const int channel = 4 * channelQuad + lane;
    float columns[4 * SIDE];  // A^T M
    for (int x = 0; x < SIDE; ++x) outputValues(m[lane] + x, SIDE, columns + x, SIDE);
    float y[16];
    for (int r = 0; r < 4; ++r) outputValues(columns + SIDE * r, 1, y + 4 * r, 1);
    const float offset = loadVector(bias, words.s5, channel);
    for (int r = 0; r < 4; ++r) {
      const float4 row = packQuad(y + 4 * r, 1) + offset;
      storeQuad(result, resultPitch, tx, 4 * ty + r, n * channels + channel,
                activate(row, words.s7, bound, slopes, words.s6, channel));
    }
  }
}

#endif
