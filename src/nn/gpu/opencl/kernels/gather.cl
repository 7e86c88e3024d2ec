// result(p) = source(p with its coordinate along the axis replaced by an index). Element-wise,
// the index lies at p in `indices`, which has the result's dims; as a list, at the coordinate
// along the axis in a tensor that runs along it alone. The host has checked the shapes; an index
// outside the axis is clamped into it, so no read leaves the source.
// words: source D, C, pitches; result D, C, pitches; index pitches; channel-last flag; axis;
// float-index flag; 4; index mode; the source's length along the axis.

#define AXIS_N 0
#define AXIS_C 1
#define AXIS_H 2
#define AXIS_W 3
#define INDEX_LIST 1

__kernel void KERNEL_NAME(TensorIn source, TensorOut result, TensorIn indices, int16 words) {
  const int sourceDepth = words.s0, sourceChannels = words.s1;
  const int2 sourcePitch = words.s23, resultPitch = words.s67, indexPitch = words.s89;
  const int depth = words.s4, channels = words.s5;
  const int axis = words.sb, mode = words.se, length = words.sf;
  const int quad = get_global_id(0), y = get_global_id(1), plane = get_global_id(2);
  const int n = plane / depth / channels, c = plane / depth % channels, d = plane % depth;

  float values[4];
  UNROLL for (int lane = 0; lane < 4; ++lane) {
    // Lanes beyond the result's width read inside the rows, and are not kept.
    const int x = 4 * quad + lane;
    const int along = axis == AXIS_N ? n : (axis == AXIS_C ? c : (axis == AXIS_H ? y : x));
    const int lastIndexColumn = indexPitch.x - 1;
    float index;
    if (mode == INDEX_LIST) {
      index = loadElement(indices, indexPitch, axis == AXIS_W ? min(along, lastIndexColumn) : 0,
                          axis == AXIS_H ? along : 0, axis <= AXIS_C ? along : 0);
    } else {
      index = loadElement(indices, indexPitch, min(x, lastIndexColumn), y, plane);
    }
    const int at = clamp(convert_int_rtz(index), 0, length - 1);
    const int sn = axis == AXIS_N ? at : n, sc = axis == AXIS_C ? at : c;
    const int sy = axis == AXIS_H ? at : y;
    const int sx = axis == AXIS_W ? at : min(x, sourcePitch.x - 1);
    values[lane] = loadElement(source, sourcePitch, sx, sy, (sn * sourceChannels + sc) * sourceDepth + d);
  }
  storeQuad(result, resultPitch, quad, y, plane, packQuad(values, 1));
}
