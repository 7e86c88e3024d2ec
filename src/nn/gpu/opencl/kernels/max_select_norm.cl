// Step 0 (KEEP): for each of the kept channels, the source over the pixel's largest value among
// them and epsilon, or 0 where that ratio is not above the threshold. Step 1: each kept ratio
// over the pixel's sum of them and epsilon.

#ifdef KEEP
__kernel void KERNEL_NAME(TensorIn source, TensorOut kept, float threshold, float epsilon,
                          int8 words) {
  const int sourceChannels = words.s0, channels = words.s3, depth = words.s6;
  const int2 sourcePitch = words.s12, keptPitch = words.s45;
  const int quad = get_global_id(0), y = get_global_id(1), plane = get_global_id(2);
  const int d = plane % depth, c = plane / depth % sourceChannels;
  const int n = plane / depth / sourceChannels;
  if (c >= channels) return;
  const int first = n * sourceChannels * depth + d;
  float4 top = -FLT_MAX;
  for (int k = 0; k < channels; ++k) {
    top = fmax(top, loadQuad(source, sourcePitch, quad, y, first + k * depth));
  }
  const float4 ratio = loadQuad(source, sourcePitch, quad, y, first + c * depth) / (top + epsilon);
  storeQuad(kept, keptPitch, quad, y, (n * channels + c) * depth + d,
            select((float4)0.0f, ratio, ratio > threshold));
}
#else
__kernel void KERNEL_NAME(TensorIn kept, TensorOut result, float epsilon, int8 words) {
  const int channels = words.s0, depth = words.s6;
  const int2 keptPitch = words.s12, resultPitch = words.s45;
  const int quad = get_global_id(0), y = get_global_id(1), plane = get_global_id(2);
  const int d = plane % depth, c = plane / depth % channels, n = plane / depth / channels;
  const int first = n * channels * depth + d;
  float4 sum = 0.0f;
  for (int k = 0; k < channels; ++k) sum += loadQuad(kept, keptPitch, quad, y, first + k * depth);
  storeQuad(result, resultPitch, quad, y, plane,
            loadQuad(kept, keptPitch, quad, y, first + c * depth) / (sum + epsilon));
}
#endif
