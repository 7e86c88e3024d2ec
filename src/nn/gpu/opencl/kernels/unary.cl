// One function of each element, chosen by FUNCTION, as the CPU computes it. RELU also serves prelu:
// the slope of the channel, 0 without slopes, and the result at most `bound`.

#define FUNCTION_RELU 1
#define FUNCTION_SIGMOID 2
#define FUNCTION_TANH 3
#define FUNCTION_HARDSWISH 4
#define FUNCTION_HARDSIGMOID 5
#define FUNCTION_ELU 6
#define FUNCTION_CLAMP 7

// Where exp stays finite, as on the CPU.
#define EXP_LIMIT 88.3762626647949f

#if FUNCTION == FUNCTION_RELU
__kernel void KERNEL_NAME(TensorIn source, TensorOut result, VectorIn slopes, float bound,
                          int8 words) {
#elif FUNCTION == FUNCTION_CLAMP
__kernel void KERNEL_NAME(TensorIn source, TensorOut result, VectorIn upper, VectorIn lower,
                          int8 words) {
#elif FUNCTION == FUNCTION_ELU
__kernel void KERNEL_NAME(TensorIn source, TensorOut result, float alpha, int4 words) {
#elif FUNCTION == FUNCTION_HARDSIGMOID
__kernel void KERNEL_NAME(TensorIn source, TensorOut result, int4 words, float alpha, float beta) {
#else
__kernel void KERNEL_NAME(TensorIn source, TensorOut result, int4 words) {
#endif
  const int quad = get_global_id(0), y = get_global_id(1), plane = get_global_id(2);
#if FUNCTION == FUNCTION_RELU || FUNCTION == FUNCTION_CLAMP
  const int2 sourcePitch = words.s01, resultPitch = words.s45;
  const int channel = plane / words.s2 % words.s3;
#else
  const int2 sourcePitch = words.s01, resultPitch = words.s23;
#endif
  const float4 x = loadQuad(source, sourcePitch, quad, y, plane);

#if FUNCTION == FUNCTION_RELU
  const float slope = slopes ? loadVector(slopes, words.s7, channel) : 0.0f;
  const float4 value = min(x > 0.0f ? x : x * slope, (float4)bound);
#elif FUNCTION == FUNCTION_SIGMOID
  const float4 value = 1.0f / (1.0f + exp(-clamp(x, -EXP_LIMIT, EXP_LIMIT)));
#elif FUNCTION == FUNCTION_TANH
  const float4 value = tanh(x);
#elif FUNCTION == FUNCTION_HARDSWISH
  const float4 value = x * (1.0f / 6.0f) * clamp(x + 3.0f, (float4)0.0f, (float4)6.0f);
#elif FUNCTION == FUNCTION_HARDSIGMOID
  const float4 value = clamp(alpha * x + beta, (float4)0.0f, (float4)1.0f);
#elif FUNCTION == FUNCTION_ELU
  const float4 value = x > 0.0f ? x : alpha * (exp(x) - 1.0f);
#else
  const float4 value = max(min(x, (float4)loadVector(upper, words.s6, channel)),
                           (float4)loadVector(lower, words.s7, channel));
#endif
  storeQuad(result, resultPitch, quad, y, plane, value);
}
