// Spreads block x block channels over as many pixels; under BLOCK_OF_TWO, a quad of each of four.

#define ORDER_CRD 1

// The source plane that holds position dy * block + dx of a result plane.
INLINE int sourcePlane(int plane, int channels, int order, int block, int position) {
  if (order == ORDER_CRD) return plane * block * block + position;
  return (plane / channels * block * block + position) * channels + plane % channels;
}

__kernel void KERNEL_NAME(TensorIn source, TensorOut result, int8 words) {
  const int2 sourcePitch = words.s12, resultPitch = words.s45;
  const int channels = words.s3, order = words.s6;
  const int quad = get_global_id(0), y = get_global_id(1), plane = get_global_id(2);

#ifdef BLOCK_OF_TWO
  // Here quad and y are the source's. One OpEnv passes the block size in place of the order,
  // which is then not CRD, as it should be.
  UNROLL for (int dy = 0; dy < 2; ++dy) {
    const float4 even =
        loadQuad(source, sourcePitch, quad, y, sourcePlane(plane, channels, order, 2, 2 * dy));
    const float4 odd =
        loadQuad(source, sourcePitch, quad, y, sourcePlane(plane, channels, order, 2, 2 * dy + 1));
    storeQuad(result, resultPitch, 2 * quad, 2 * y + dy, plane,
              (float4)(even.x, odd.x, even.y, odd.y));
    if (8 * quad + 4 < resultPitch.x) {
      storeQuad(result, resultPitch, 2 * quad + 1, 2 * y + dy, plane,
                (float4)(even.z, odd.z, even.w, odd.w));
    }
  }
#else
  const int block = words.s7;
  float values[4];
  UNROLL for (int lane = 0; lane < 4; ++lane) {
    const int x = 4 * quad + lane;
    values[lane] =
        loadElement(source, sourcePitch, min(x / block, sourcePitch.x - 1), y / block,
                    sourcePlane(plane, channels, order, block, y % block * block + x % block));
  }
  storeQuad(result, resultPitch, quad, y, plane, packQuad(values, 1));
#endif
}
