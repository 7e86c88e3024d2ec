// Plain, grouped and direct depthwise convolution. A work item computes one quad in each of TILE_H
// rows of TILE_C channels. The source is padded beforehand, except for the direct depthwise
// programs, which have PAD_LEFT and PAD_TOP and read zeros around the plane.
//
// Weights are [result channel][source channel of the group][row][column]. Those of a 1 x 1 kernel
// are [source channel of the group][result channel], so that one quad serves a whole tile.

#include "filter_frame.cl"

#if VARIANT == 0

#ifdef PAD_LEFT
#define LOAD_SOURCE loadQuadOrZero
#else
#define LOAD_SOURCE loadQuadClamped
#define PAD_LEFT 0
#define PAD_TOP 0
#endif

#define TAPS (KERNEL_H * KERNEL_W)
// A source row is read in whole quads: LEAD_QUADS left of the tile, ROW_QUADS in all. The first
// window begins at column FIRST_COLUMN of these.
#define LEAD_QUADS CEIL_DIV(PAD_LEFT, 4)
#define FIRST_COLUMN (4 * LEAD_QUADS - PAD_LEFT)
#define ROW_QUADS CEIL_DIV(FIRST_COLUMN + 3 * STRIDE_W + (KERNEL_W - 1) * DILATION_W + 1, 4)

// All rows of a tile share one vector, so that a processor's wide registers are filled.
typedef float4 Rows1;
typedef float8 Rows2;
typedef float16 Rows4;
#define Rows PASTE(Rows, TILE_H)
#define ROW_AT(rows, row, x) packQuad(rows[row] + (x), STRIDE_W)
#define PACK_ROWS1(rows, x) ROW_AT(rows, 0, x)
#define PACK_ROWS2(rows, x) (float8)(ROW_AT(rows, 0, x), ROW_AT(rows, 1, x))
#define PACK_ROWS4(rows, x) (float16)(PACK_ROWS2(rows, x), PACK_ROWS2((rows + 2), x))
#define PACK_ROWS PASTE(PACK_ROWS, TILE_H)
#define QUAD_OF_ROWS1(rows, row) (rows)
#define QUAD_OF_ROWS2(rows, row) ((row) % 2 ? (rows).hi : (rows).lo)
#define QUAD_OF_ROWS4(rows, row) QUAD_OF_ROWS2((row) / 2 ? (rows).hi : (rows).lo, row)
#define QUAD_OF_ROWS PASTE(QUAD_OF_ROWS, TILE_H)

// The kernels that join source channel `k` of the group to each channel of a tile.
INLINE void loadTaps(MatrixIn weights, int2 pitch, int k, const int* channels, int count,
                     float (*taps)[TAPS]) {
#if TAPS == 1 && WEIGHTS_BY_QUAD
  if (count == 4 && channels[3] == channels[0] + 3) {
    unpackQuad(loadMatrixQuad(weights, pitch, channels[0], k), (float*)taps);
    return;
  }
#endif
  UNROLL for (int c = 0; c < count; ++c) {
#if TAPS == 1
    loadWeights(weights, pitch, channels[c], k, 1, taps[c]);
#else
    loadWeights(weights, pitch, k * pitch.x, channels[c], TAPS, taps[c]);
#endif
  }
}

#endif

__kernel void KERNEL_NAME(TensorIn source, TensorOut result, MatrixIn weights, VectorIn bias,
                          VectorIn slopes, float bound, int16 words) {
  const FilterShape shape = filterShape(words);
  const TileOrigin tile = tileOrigin(TILE_W, TILE_H, TILE_C, shape.resultChannels);
  const int firstQuad = tile.x / 4 * STRIDE_W - LEAD_QUADS;
  const int firstRow = tile.y * STRIDE_H - PAD_TOP;

  // A tile that hangs over the last channel repeats it.
  int channels[TILE_C];
  int planes[TILE_C];
  Rows sums[TILE_C];
  UNROLL for (int c = 0; c < TILE_C; ++c) {
    channels[c] = min(tile.channel + c, shape.resultChannels - 1);
    planes[c] = firstSourcePlane(shape, tile.image, channels[c]);
    sums[c] = 0.0f;
  }

  const int groupChannels = shape.sourceChannels / shape.groups;
  for (int k = 0; k < groupChannels; ++k) {
    float taps[TILE_C][TAPS];
    loadTaps(weights, shape.weightPitch, k, channels, TILE_C, taps);

    // Each source channel is summed apart, so that its chain of additions need not wait for that
    // of the channel before.
    Rows partial[TILE_C];
    UNROLL for (int c = 0; c < TILE_C; ++c) partial[c] = 0.0f;

    // The compiler merges the loads that kernel rows and channels have in common.
    UNROLL for (int ky = 0; ky < KERNEL_H; ++ky) {
      float rows[TILE_H][4 * ROW_QUADS];
      UNROLL for (int c = 0; c < TILE_C; ++c) {
        if (c == 0 || GROUPED) {
          UNROLL for (int r = 0; r < TILE_H; ++r) {
            const int y = firstRow + r * STRIDE_H + ky * DILATION_H;
            UNROLL for (int q = 0; q < ROW_QUADS; ++q) {
              unpackQuad(LOAD_SOURCE(source, shape.sourcePitch, shape.sourceSize, firstQuad + q, y,
                                     planes[c] + k),
                         rows[r] + 4 * q);
            }
          }
        }
        UNROLL for (int kx = 0; kx < KERNEL_W; ++kx) {
          partial[c] = MAD(PACK_ROWS(rows, FIRST_COLUMN + kx * DILATION_W),
                           (Rows)taps[c][ky * KERNEL_W + kx], partial[c]);
        }
      }
    }
    UNROLL for (int c = 0; c < TILE_C; ++c) sums[c] += partial[c];
  }

  UNROLL for (int c = 0; c < TILE_C; ++c) {
    UNROLL for (int r = 0; r < TILE_H; ++r) {
      finishQuad(QUAD_OF_ROWS(sums[c], r), tile.x, tile.y + r, tile.channel + c, tile.image, result,
                 bias, slopes, bound, shape);
    }
  }
}
