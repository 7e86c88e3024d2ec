// What convolution and deconvolution share: their arguments, the order in which work items take
// tiles, and the bias and activation on the way out.

#if VARIANT == 0

#ifndef GROUPED
#define GROUPED 0
#endif

typedef struct {
  int2 sourceSize, sourcePitch;
  int2 resultSize, resultPitch;
  int2 weightPitch;
  int sourceChannels, resultChannels;
  int biasPitch, slopePitch;
  int groups, activation;
} FilterShape;

INLINE FilterShape filterShape(int16 words) {
  const FilterShape shape = {words.s01, words.s34, words.s56, words.s89, words.sab, words.s2,
                             words.s7,  words.sc,  words.sd,  words.se,  words.sf};
  return shape;
}

// The top left corner of a tile and its first channel.
typedef struct {
  int x, y, channel, image;
} TileOrigin;

INLINE TileOrigin tileOrigin(int tileW, int tileH, int tileC, int channels) {
  const uint channelTiles = CEIL_DIV(channels, tileC);
  const uint image = (uint)get_global_id(2) / channelTiles;
  uint channelTile = (uint)get_global_id(2) % channelTiles;
  uint row = get_global_id(1);
#if ON_PROCESSOR && !GROUPED
  // A processor runs work items one after the other. Taking all channels of a row before the next
  // row lets them find their common source rows in the cache.
  const uint order = channelTile * (uint)get_global_size(1) + row;
  channelTile = order % channelTiles;
  row = order / channelTiles;
#endif
  const TileOrigin origin = {get_global_id(0) * tileW, row * tileH, channelTile * tileC, image};
  return origin;
}

// The plane of the first source channel that a result channel is computed from.
INLINE int firstSourcePlane(FilterShape shape, int image, int channel) {
  const int group = GROUPED ? channel / (shape.resultChannels / shape.groups) : 0;
  return image * shape.sourceChannels + group * (shape.sourceChannels / shape.groups);
}

// Floats in a buffer are best read one by one: each load then broadcasts for free.
#define WEIGHTS_BY_QUAD (IMAGE_MODE || HALF_STORAGE)

// A run of `count` weights. One of four or more begins at a multiple of four in an image.
INLINE void loadWeights(MatrixIn weights, int2 pitch, int offset, int row, int count,
                        float* values) {
  const int inQuads = WEIGHTS_BY_QUAD ? count / 4 * 4 : 0;
  UNROLL for (int i = 0; i < inQuads; i += 4) {
    unpackQuad(loadMatrixQuad(weights, pitch, offset + i, row), values + i);
  }
  UNROLL for (int i = inQuads; i < count; ++i) {
    values[i] = loadMatrixElement(weights, pitch, offset + i, row);
  }
}

// Completes the sums of the quad at (x, y) and stores them, unless they lie outside the result.
INLINE void finishQuad(float4 sums, int x, int y, int channel, int image, TensorOut result,
                       VectorIn bias, VectorIn slopes, float bound, FilterShape shape) {
  if (x >= shape.resultSize.x || y >= shape.resultSize.y || channel >= shape.resultChannels) return;
  const float4 value = sums + loadVector(bias, shape.biasPitch, channel);
  storeQuad(result, shape.resultPitch, x >> 2, y, image * shape.resultChannels + channel,
            activate(value, shape.activation, bound, slopes, shape.slopePitch, channel));
}

#endif
