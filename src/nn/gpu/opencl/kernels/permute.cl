// Result axis i is source axis order[i], among C, H and W. Batch and depth stay where they are.

#define AXIS_C 1
#define AXIS_H 2
#define AXIS_W 3

// The coordinate of a result position (c, y, x) that runs along a source axis.
INLINE int along(int axis, int3 order, int3 position) {
  return order.x == axis ? position.x : (order.y == axis ? position.y : position.z);
}

__kernel void KERNEL_NAME(TensorIn source, TensorOut result, int16 words) {
  const int2 sourcePitch = words.s23, resultPitch = words.s67;
  const int sourceChannels = words.s1, depth = words.s4, channels = words.s5;
  const int3 order = words.s9ab;
  const int quad = get_global_id(0), y = get_global_id(1), plane = get_global_id(2);
  const int batch = plane / depth / channels;

  float values[4];
  UNROLL for (int lane = 0; lane < 4; ++lane) {
    // The lanes beyond the result's width are held inside the source.
    const int3 position = (int3)(plane / depth % channels, y, 4 * quad + lane);
    const int c = min(along(AXIS_C, order, position), sourceChannels - 1);
    const int row = min(along(AXIS_H, order, position), sourcePitch.y / sourcePitch.x - 1);
    values[lane] = loadElement(source, sourcePitch, along(AXIS_W, order, position), row,
                               (batch * sourceChannels + c) * depth + plane % depth);
  }
  storeQuad(result, resultPitch, quad, y, plane, packQuad(values, 1));
}
