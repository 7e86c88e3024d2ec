// Places `next` in the result at an offset along N, C or H. The launch of step 0 starts at the
// result's origin and places `first` as well; a later one covers `next` alone.

__kernel void KERNEL_NAME(TensorIn first, TensorIn next, TensorOut result, VectorIn slopes,
                          float bound, int16 words, int8 launch) {
  const int2 firstPitch = words.s56, nextPitch = words.s9a, resultPitch = words.sde;
  const int firstChannels = words.s3, nextChannels = words.s8, channels = words.sc;
  const int activation = words.sf;
  const int3 offset = launch.s134;  // row, channel, batch: the order of all positions here
  const int depth = launch.s5, launchChannels = launch.s6, step = launch.s7;

  const int quad = get_global_id(0), plane = get_global_id(2);
  const int d = plane % depth;
  const int3 position =
      (int3)(get_global_id(1), plane / depth % launchChannels, plane / depth / launchChannels);
  const int3 to = step == 0 ? position : position + offset;
  const int3 from = to - offset;

  float4 value;
  if (from.x < 0 || from.y < 0 || from.z < 0) {
    value = loadQuad(first, firstPitch, quad, to.x, (to.z * firstChannels + to.y) * depth + d);
  } else {
    value = loadQuad(next, nextPitch, quad, from.x, (from.z * nextChannels + from.y) * depth + d);
  }
  storeQuad(result, resultPitch, quad, to.x, (to.z * channels + to.y) * depth + d,
            activate(value, activation, bound, slopes, 1, to.y));
}
