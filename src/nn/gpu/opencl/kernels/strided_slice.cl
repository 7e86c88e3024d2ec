// result(n, c, d, y, x) = source(begin + step x (n, c, d, y, x)) on each axis. The begins lie
// inside the source. Rows and columns past the source's height and width (window words 10 and
// 11) repeat its edge: a crop may reach past it.

__kernel void KERNEL_NAME(TensorIn source, TensorOut result, int8 geometry, int16 window) {
  const int sourceDepth = geometry.s0, sourceChannels = geometry.s1;
  const int2 sourcePitch = geometry.s23, resultPitch = geometry.s67;
  const int depth = geometry.s4, channels = geometry.s5;
  const int quad = get_global_id(0), y = get_global_id(1), plane = get_global_id(2);
  const int n = plane / depth / channels, c = plane / depth % channels, d = plane % depth;

  const int sourcePlane = ((window.s0 + n * window.s5) * sourceChannels + window.s1 + c * window.s6) *
                              sourceDepth + window.s4 + d * window.s9;
  const int row = min(window.s2 + y * window.s7, window.sb - 1);
  float values[4];
  UNROLL for (int lane = 0; lane < 4; ++lane) {
    // Lanes beyond the result's width stay inside the source's row, and are not kept.
    const int x = min(window.s3 + (4 * quad + lane) * window.s8, window.sa - 1);
    values[lane] = loadElement(source, sourcePitch, x, row, sourcePlane);
  }
  storeQuad(result, resultPitch, quad, y, plane, packQuad(values, 1));
}
