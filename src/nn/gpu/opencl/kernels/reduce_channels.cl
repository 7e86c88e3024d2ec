// The mean (sum times `scale`), maximum or minimum over the channels, at every position.

#if defined(REDUCE_MAX)
#define NEUTRAL (-FLT_MAX)
#define COMBINE(a, b) max(a, b)
#elif defined(REDUCE_MIN)
#define NEUTRAL FLT_MAX
#define COMBINE(a, b) min(a, b)
#else
#define NEUTRAL 0.0f
#define COMBINE(a, b) ((a) + (b))
#endif

__kernel void KERNEL_NAME(TensorIn source, TensorOut result, float scale, int8 words) {
  const int depth = words.s2, channels = words.s3;
  const int2 sourcePitch = words.s45, resultPitch = words.s67;
  const int quad = get_global_id(0), y = get_global_id(1), plane = get_global_id(2);
  const int n = plane / depth, d = plane % depth;

  float4 running = NEUTRAL;
  for (int c = 0; c < channels; ++c) {
    running = COMBINE(running, loadQuad(source, sourcePitch, quad, y, (n * channels + c) * depth + d));
  }
#if !defined(REDUCE_MAX) && !defined(REDUCE_MIN)
  running *= scale;
#endif
  storeQuad(result, resultPitch, quad, y, plane, running);
}
