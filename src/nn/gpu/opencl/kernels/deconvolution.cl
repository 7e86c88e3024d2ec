// Transposed convolution, plain and grouped, as a gather: result column X takes the kernel columns
// X mod stride, + stride, ... from the source columns X / stride, - 1, ... A work item computes
// 4 x STRIDE_W columns, one quad of source columns for each such phase, in TILE_H rows of TILE_C
// channels.
//
// The source carries a border of PRE_PAD_W and PRE_PAD_H on each side, filled with the layer's pad
// value. No input pixel stands there, so the border adds nothing: it only spares the loads their
// edge tests. Programs with PAD_LEFT and PAD_TOP leave out that many columns and rows of the full
// result. Weights are
// [result channel][source channel of the group][row][column].

#include "filter_frame.cl"

#if VARIANT == 0

#ifndef PAD_LEFT
#define PAD_LEFT 0
#define PAD_TOP 0
#endif

// The source quads that a tile reads in a row.
#define ROW_QUADS CEIL_DIV(4 + PRE_PAD_W + CEIL_DIV(PAD_LEFT, STRIDE_W), 4)

// A tile of whole strides meets every kernel row, in places known when compiling. A lower one
// meets the rows of its own phase, and loads only these.
#define WHOLE_STRIDES (TILE_H % STRIDE_H == 0)

// A quad of source row y with the border read as zeros, whatever value fills it.
INLINE float4 loadInnerQuad(TensorIn source, int2 pitch, int2 size, int quad, int y, int plane) {
  if (y < PRE_PAD_H || y >= size.y - PRE_PAD_H) return 0.0f;
  const float4 values = loadQuadOrZero(source, pitch, size, quad, y, plane);
  const int4 columns = columnsOf(quad);
  return select((float4)0.0f, values, (columns >= PRE_PAD_W) & (columns < size.x - PRE_PAD_W));
}

// Adds what one source row gives to one result row through one kernel row.
INLINE void accumulateRow(const float* row, const float* taps, float4* phases) {
  UNROLL for (int phase = 0; phase < STRIDE_W; ++phase) {
    const int x = phase + PAD_LEFT;
    UNROLL for (int kx = x % STRIDE_W; kx < KERNEL_W; kx += STRIDE_W) {
      const float4 columns = packQuad(row + PRE_PAD_W + (x - kx) / STRIDE_W, 1);
      phases[phase] = MAD(columns, (float4)taps[kx], phases[phase]);
    }
  }
}

// Quad number `quad` of the row that the phases interleave to.
INLINE float4 interleave(const float4* phases, int quad) {
  float values[4];
  UNROLL for (int lane = 0; lane < 4; ++lane) {
    const int x = 4 * quad + lane;
    values[lane] = laneOf(phases[x % STRIDE_W], x / STRIDE_W);
  }
  return packQuad(values, 1);
}

#endif

__kernel void KERNEL_NAME(TensorIn source, TensorOut result, MatrixIn weights, VectorIn bias,
                          VectorIn slopes, float bound, int16 words) {
  const FilterShape shape = filterShape(words);
  const TileOrigin tile = tileOrigin(TILE_W, TILE_H, TILE_C, shape.resultChannels);
  const int firstQuad = tile.x / TILE_W;
  const int firstRow = tile.y / STRIDE_H + PRE_PAD_H;
  const int firstPhase = WHOLE_STRIDES ? 0 : tile.y % STRIDE_H;
  const int firstPlane = firstSourcePlane(shape, tile.image, tile.channel);

  float4 sums[TILE_C][TILE_H][STRIDE_W] = {{{0.0f}}};
  const int groupChannels = shape.sourceChannels / shape.groups;
  for (int k = 0; k < groupChannels; ++k) {
    const int offset = k * shape.weightPitch.x;
    UNROLL for (int c = 0; c < TILE_C; ++c) {
      const int channel = min(tile.channel + c, shape.resultChannels - 1);
#if WHOLE_STRIDES
      float allTaps[KERNEL_H * KERNEL_W];
      loadWeights(weights, shape.weightPitch, offset, channel, KERNEL_H * KERNEL_W, allTaps);
#endif
      UNROLL for (int r = 0; r < TILE_H; ++r) {
        const int y = firstPhase + r + PAD_TOP;
        UNROLL for (int back = 0; back <= PRE_PAD_H; ++back) {
          const int ky = y % STRIDE_H + back * STRIDE_H;
          if (ky >= KERNEL_H) continue;
#if WHOLE_STRIDES
          const float* taps = allTaps + ky * KERNEL_W;
#else
          float taps[KERNEL_W];
          loadWeights(weights, shape.weightPitch, offset + ky * KERNEL_W, channel, KERNEL_W, taps);
#endif
          // The compiler merges the loads that rows and channels have in common.
          float row[4 * ROW_QUADS];
          UNROLL for (int q = 0; q < ROW_QUADS; ++q) {
            unpackQuad(loadInnerQuad(source, shape.sourcePitch, shape.sourceSize, firstQuad + q,
                                     firstRow + y / STRIDE_H - back, firstPlane + k),
                       row + 4 * q);
          }
          accumulateRow(row, taps, sums[c][r]);
        }
      }
    }
  }

  float4 quads[TILE_C][TILE_H][STRIDE_W];
  UNROLL for (int c = 0; c < TILE_C; ++c) {
    UNROLL for (int r = 0; r < TILE_H; ++r) {
      UNROLL for (int q = 0; q < STRIDE_W; ++q) quads[c][r][q] = interleave(sums[c][r], q);
    }
  }
  for (int c = 0; c < TILE_C; ++c) {
    for (int r = 0; r < TILE_H; ++r) {
      for (int q = 0; q < STRIDE_W; ++q) {
        finishQuad(quads[c][r][q], tile.x + 4 * q, tile.y + r, tile.channel + c, tile.image, result,
                   bias, slopes, bound, shape);
      }
    }
  }
}
