// Result channel 2c + k is channel c of source k: a join along C with the channels interleaved.
// The param and the two words that are not pitches are the layer's; this join does not read them.

__kernel void KERNEL_NAME(TensorIn first, TensorIn second, TensorOut result, VectorIn param,
                          uint scalar, int8 words, int4 shape) {
  const int2 firstPitch = words.s01, secondPitch = words.s23, resultPitch = words.s45;
  const int firstChannels = shape.s0, secondChannels = shape.s1, depth = shape.s2;
  const int channels = firstChannels + secondChannels;
  const int quad = get_global_id(0), y = get_global_id(1), plane = get_global_id(2);

  const int d = plane % depth, c = plane / depth % channels, n = plane / depth / channels;
  const int from = c >> 1;
  const float4 value =
      (c & 1) == 0
          ? loadQuad(first, firstPitch, quad, y, (n * firstChannels + from) * depth + d)
          : loadQuad(second, secondPitch, quad, y, (n * secondChannels + from) * depth + d);
  storeQuad(result, resultPitch, quad, y, plane, value);
}
