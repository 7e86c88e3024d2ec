// Depthwise convolution whose kernel is as large as the padded plane: one number for each plane.
// The weights are a tensor with one plane for each channel.

#define GROUPED 1
#include "filter_frame.cl"

__kernel void KERNEL_NAME(TensorIn source, TensorOut result, TensorIn weights, VectorIn bias,
                          VectorIn slopes, float bound, int16 words) {
  const FilterShape shape = filterShape(words);
  const TileOrigin tile = tileOrigin(TILE_W, TILE_H, TILE_C, shape.resultChannels);
  const int plane = firstSourcePlane(shape, tile.image, tile.channel);

  float4 sums = 0.0f;
  for (int y = 0; y < shape.sourceSize.y; ++y) {
    for (int quad = 0; 4 * quad < shape.sourceSize.x; ++quad) {
      sums = MAD(loadQuadOrZero(source, shape.sourcePitch, shape.sourceSize, quad, y, plane),
                 loadQuadOrZero(weights, shape.weightPitch, shape.sourceSize, quad, y, tile.channel),
                 sums);
    }
  }
  finishQuad((float4)dot(sums, 1.0f), tile.x, tile.y, tile.channel, tile.image, result, bias, slopes,
             bound, shape);
}
