// Gathers block x block pixels into channels. Under BLOCK_OF_TWO a work item writes four channels,
// the block is 2 and the input's channels give the result's; one OpEnv passes the block in place
// of the mode, which is then not 1, as it should be.

#define MODE_INSIDE 1  // the position in the block is the inner part of the channel

__kernel void KERNEL_NAME(TensorIn source, TensorOut result, int8 words) {
  const int sourceChannels = words.s0;
  const int2 sourcePitch = words.s12, resultPitch = words.s45;
  const int mode = words.s6;
  const int quad = get_global_id(0), y = get_global_id(1);
#ifdef BLOCK_OF_TWO
  const int block = 2;
  const int channels = 4 * sourceChannels;
  const int tiles = CEIL_DIV(words.s3, 4);
  const int batch = get_global_id(2) / tiles, first = get_global_id(2) % tiles * 4;
  const int count = 4;
#else
  const int block = words.s7;
  const int channels = words.s3;
  const int batch = get_global_id(2) / channels, first = get_global_id(2) % channels;
  const int count = 1;
#endif
  for (int k = 0; k < count; ++k) {
    const int c = first + k;
    if (c >= channels) return;
    const int area = block * block;
    const int position = mode == MODE_INSIDE ? c % area : c / sourceChannels;
    const int sourceChannel = mode == MODE_INSIDE ? c / area : c % sourceChannels;
    const int dy = position / block, dx = position % block;
    const int sourcePlane = batch * sourceChannels + sourceChannel;
    float values[4];
    UNROLL for (int lane = 0; lane < 4; ++lane) {
      // Lanes beyond the result's width stay inside the source's row, and are not kept.
      const int x = min((4 * quad + lane) * block + dx, sourcePitch.x - 1);
      values[lane] = loadElement(source, sourcePitch, x, y * block + dy, sourcePlane);
    }
    storeQuad(result, resultPitch, quad, y, batch * channels + c, packQuad(values, 1));
  }
}
