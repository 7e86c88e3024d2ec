// ln(1 + e^x), in a form that neither overflows nor loses small values.

__kernel void KERNEL_NAME(TensorIn source, TensorOut result, int4 shape) {
  const int quad = get_global_id(0), y = get_global_id(1), plane = get_global_id(2);
  const float4 x = loadQuad(source, shape.s01, quad, y, plane);
  storeQuad(result, shape.s23, quad, y, plane, max(x, (float4)0.0f) + log1p(exp(-fabs(x))));
}
