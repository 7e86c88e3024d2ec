// Three-dimensional convolution over a source padded beforehand. A work item computes one quad
// in each of TILE_H rows of TILE_C channels, at one result depth.
//
// The weights are a plain buffer, [result channel][source channel of the group][depth][row]
// [column], `step` elements apart; so are bias and slopes.

#define TAPS (KERNEL_D * KERNEL_H * KERNEL_W)

// Four results' taps along a row; lanes past the row's end repeat its last element and feed only
// results that are not stored.
INLINE float4 loadTaps(TensorIn source, int2 pitch, int width, int4 x, int y, int plane) {
  if (STRIDE_W == 1 && x.s3 < width) return loadQuadAt(source, pitch, x.s0, y, plane);
  return gatherQuad(source, pitch, min(x, (int4)(width - 1)), y, plane);
}

__kernel void KERNEL_NAME(TensorIn source, TensorOut result, VectorIn weights, VectorIn bias,
                          VectorIn slopes, float bound, int16 words, int8 params) {
  const int4 sourceSize = words.s0123;  // W, H, D, C
  const int2 sourcePitch = words.s45;
  const int4 resultSize = words.s6789;
  const int2 resultPitch = words.sab;
  const int weightStep = params.s1;
  const int biasStep = params.s3;
  const int slopeStep = params.s5;
  const int groups = params.s6;
  const int activation = params.s7;

  const int quad = get_global_id(0);
  const int firstRow = get_global_id(1) * TILE_H;
  const int channelTiles = CEIL_DIV(resultSize.w, TILE_C);
  uint order = get_global_id(2);
  const int depth = order % resultSize.z;
  order /= resultSize.z;
  const int firstChannel = order % channelTiles * TILE_C;
  const int image = order / channelTiles;

  const int groupInputs = sourceSize.w / groups;
  const int groupOutputs = resultSize.w / groups;
  const int4 columns = columnsOf(quad) * STRIDE_W;

  UNROLL for (int c = 0; c < TILE_C; ++c) {
    // A tile that hangs over the last channel repeats it.
    const int channel = min(firstChannel + c, resultSize.w - 1);
    const int firstInput = channel / groupOutputs * groupInputs;
    float4 sums[TILE_H];
    UNROLL for (int r = 0; r < TILE_H; ++r) sums[r] = 0.0f;
    for (int k = 0; k < groupInputs; ++k) {
      const int weightBase = (channel * groupInputs + k) * TAPS;
      UNROLL for (int kd = 0; kd < KERNEL_D; ++kd) {
        const int plane =
            (image * sourceSize.w + firstInput + k) * sourceSize.z + depth * STRIDE_D +
            kd * DILATION_D;
        UNROLL for (int kh = 0; kh < KERNEL_H; ++kh) {
          UNROLL for (int kw = 0; kw < KERNEL_W; ++kw) {
            const float w = loadVector(weights, weightStep,
                                       weightBase + (kd * KERNEL_H + kh) * KERNEL_W + kw);
            UNROLL for (int r = 0; r < TILE_H; ++r) {
              const int y = min((firstRow + r) * STRIDE_H + kh * DILATION_H, sourceSize.y - 1);
              sums[r] = MAD(loadTaps(source, sourcePitch, sourceSize.x,
                                     columns + kw * DILATION_W, y, plane),
                            (float4)w, sums[r]);
            }
          }
        }
      }
    }
    if (firstChannel + c >= resultSize.w || 4 * quad >= resultSize.x) continue;
    const float offset = loadVector(bias, biasStep, channel);
    UNROLL for (int r = 0; r < TILE_H; ++r) {
      const int y = firstRow + r;
      if (y >= resultSize.y) continue;
      storeQuad(result, resultPitch, quad, y, (image * resultSize.w + channel) * resultSize.z + depth,
                activate(sums[r] + offset, activation, bound, slopes, slopeStep, channel));
    }
  }
}
