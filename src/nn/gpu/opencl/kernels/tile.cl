// result(n, c, d, y, x) = source(n mod N, c mod C, d mod D, y mod H, x mod W).

__kernel void KERNEL_NAME(TensorIn source, TensorOut result, int16 words) {
  const int4 size = words.s0123;  // W, H, D, C of the source
  const int sourceBatch = words.s4;
  const int2 sourcePitch = words.s56, resultPitch = words.s9a;
  const int depth = words.s7, channels = words.s8;
  const int quad = get_global_id(0), y = get_global_id(1), plane = get_global_id(2);
  const int n = plane / depth / channels, c = plane / depth % channels, d = plane % depth;
  const int sourcePlane = ((n % sourceBatch) * size.w + c % size.w) * size.z + d % size.z;
  float values[4];
  UNROLL for (int lane = 0; lane < 4; ++lane) {
    values[lane] = loadElement(source, sourcePitch, (4 * quad + lane) % size.x, y % size.y,
                               sourcePlane);
  }
  storeQuad(result, resultPitch, quad, y, plane, packQuad(values, 1));
}
