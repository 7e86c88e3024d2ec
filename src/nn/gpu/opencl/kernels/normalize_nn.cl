// Every value divided by the p-norm of its position's channels: x / (eps + sum |x|^p)^(1/p).

__kernel void KERNEL_NAME(TensorIn source, TensorOut result, int8 shape1, float2 shape2) {
  const int depth = shape1.s0, channels = shape1.s1;
  const float p = shape2.x, eps = shape2.y;
  const int quad = get_global_id(0), y = get_global_id(1), plane = get_global_id(2);
  const int first = plane / (channels * depth) * channels * depth + plane % depth;

  float4 sum = eps;
  for (int c = 0; c < channels; ++c) {
    const float4 x = loadQuad(source, shape1.s23, quad, y, first + c * depth);
    sum += p == 2.0f ? x * x : pow(fabs(x), p);
  }
  const float4 norm = p == 2.0f ? sqrt(sum) : pow(sum, 1.0f / p);
  storeQuad(result, shape1.s45, quad, y, plane, loadQuad(source, shape1.s23, quad, y, plane) / norm);
}
