// result(n, c) = source(n, c) for the source's channels, `fill` for the ones added after them.
// A work item writes one quad in each of two rows.

__kernel void KERNEL_NAME(TensorIn source, TensorOut result, float fill, int8 words) {
  const int sourceDepth = words.s0, sourceChannels = words.s1;
  const int2 sourcePitch = words.s23, resultPitch = words.s67;
  const int depth = words.s4, channels = words.s5;
  const int quad = get_global_id(0), plane = get_global_id(2);
  const int n = plane / depth / channels, c = plane / depth % channels, d = plane % depth;
  const int sourcePlane = (n * sourceChannels + c) * sourceDepth + d;
  // The rows of a plane that its slice holds; those past the height are padding.
  const int rows = resultPitch.y / resultPitch.x, sourceRows = sourcePitch.y / sourcePitch.x;
  UNROLL for (int r = 0; r < 2; ++r) {
    const int y = 2 * (int)get_global_id(1) + r;
    if (y < rows) {
      const float4 value =
          c < sourceChannels ? loadQuad(source, sourcePitch, quad, min(y, sourceRows - 1), sourcePlane) : (float4)fill;
      storeQuad(result, resultPitch, quad, y, plane, value);
    }
  }
}
