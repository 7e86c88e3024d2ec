// x * scale + bias and the fused activation. Either vector may be missing.

// The channel's value, or with `fullShape` the quad's own four.
INLINE float4 loadFactor(VectorIn vector, int2 pitch, bool fullShape, int channel, float missing) {
  if (!vector) return missing;
  if (!fullShape) return loadVector(vector, pitch.y, channel);
  return READ_4(vector + rowOffset(pitch, get_global_id(1), get_global_id(2)) + 4 * get_global_id(0));
}

__kernel void KERNEL_NAME(TensorIn source, TensorOut result, VectorIn scales, VectorIn biases,
                          VectorIn slopes, float bound, int16 words) {
  const int2 sourcePitch = words.s01, resultPitch = words.s45;
  const int depth = words.s2, channels = words.s3;
  const int slopePitch = words.sb, activation = words.sc;
  const bool fullShape = words.sd;
  const int quad = get_global_id(0), y = get_global_id(1), plane = get_global_id(2);
  const int channel = plane / depth % channels;

  const float4 value = MAD(loadQuad(source, sourcePitch, quad, y, plane),
                           loadFactor(scales, words.s67, fullShape, channel, 1.0f),
                           loadFactor(biases, words.s89, fullShape, channel, 0.0f));
  storeQuad(result, resultPitch, quad, y, plane,
            activate(value, activation, bound, slopes, slopePitch, channel));
}
