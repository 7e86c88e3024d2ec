// Step i of a slice: the piece `next` from the source at an offset along one axis; step 0 also
// writes `first`, the piece before it. Positions run over the launch's extent: for step 0 from
// the source's origin, for later steps from the offset.
//
// With AXIS_W the pieces split rows. A work item then writes quad q of `first` (step 0) and quad
// q of `next`, where they have one, so that no store straddles two pieces.

__kernel void KERNEL_NAME(TensorIn source, TensorOut first, TensorOut next, int16 words,
                          int8 launch) {
  const int firstWidth = words.s0;
  const int firstDepth = words.s2, firstChannels = words.s3;
  const int2 firstPitch = words.s56;
  const int sourceDepth = words.s7, sourceChannels = words.s8;
  const int2 sourcePitch = words.s9a;
  const int nextDepth = words.sb, nextChannels = words.sc;
  const int2 nextPitch = words.sde;
  const int nextLength = words.sf;  // along the axis
  const int depth = launch.s5, channels = launch.s6, step = launch.s7;

  const int quad = get_global_id(0), y = get_global_id(1), plane = get_global_id(2);
  const int d = plane % depth, c = plane / depth % channels, n = plane / depth / channels;
#ifdef AXIS_W
  const int offset = launch.s0;
  const int sourcePlane = (n * sourceChannels + c) * sourceDepth + d;
  const int lastColumn = sourcePitch.x - 1;
  float values[4];
  if (step == 0 && 4 * quad < firstWidth) {
    UNROLL for (int lane = 0; lane < 4; ++lane) {
      values[lane] = loadElement(source, sourcePitch, min(4 * quad + lane, lastColumn), y, sourcePlane);
    }
    storeQuad(first, firstPitch, quad, y, (n * firstChannels + c) * firstDepth + d,
              packQuad(values, 1));
  }
  if (4 * quad < nextLength) {
    UNROLL for (int lane = 0; lane < 4; ++lane) {
      const int x = min(offset + 4 * quad + lane, lastColumn);
      values[lane] = loadElement(source, sourcePitch, x, y, sourcePlane);
    }
    storeQuad(next, nextPitch, quad, y, (n * nextChannels + c) * nextDepth + d, packQuad(values, 1));
  }
#else
  // Row, depth, channel, batch.
  const int4 offset = (int4)(launch.s1, launch.s2, launch.s3, launch.s4);
  const int4 position = (int4)(y, d, c, n);
  const int4 at = step == 0 ? position : position + offset;
  const int4 into = at - offset;
  const float4 value =
      loadQuad(source, sourcePitch, quad, at.x, (at.w * sourceChannels + at.z) * sourceDepth + at.y);
  if (any(into < 0)) {
    storeQuad(first, firstPitch, quad, at.x, (at.w * firstChannels + at.z) * firstDepth + at.y, value);
  } else {
    storeQuad(next, nextPitch, quad, into.x, (into.w * nextChannels + into.z) * nextDepth + into.y,
              value);
  }
#endif
}
