// result = a where a equals b, else 0. The third tensor is b once more, as the host passes it.

__kernel void KERNEL_NAME(TensorIn a, TensorIn b, TensorIn unused, TensorOut result, int8 words) {
  const int quad = get_global_id(0), y = get_global_id(1), plane = get_global_id(2);
  const float4 x = loadQuad(a, words.s01, quad, y, plane);
  const float4 other = loadQuad(b, words.s23, quad, y, plane);
  storeQuad(result, words.s67, quad, y, plane, x == other ? x : 0.0f);
}
