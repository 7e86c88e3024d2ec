// The RAW denoiser's work around its net on the GPU: split the padded mosaic into four planes of
// gamma-coded 16-bit values, copy a tile into the net's input, write the core of the net's output
// back into planes with the dither, and merge the planes into the output mosaic.
//
// Built with TENSOR_HALF when the net's tensors hold half floats.

#ifdef TENSOR_HALF
#define LOAD_TENSOR(p, i) vload_half((i), (p))
#define STORE_TENSOR(p, i, v) vstore_half((v), (i), (p))
#define TENSOR_POINTER global half*
#else
#define LOAD_TENSOR(p, i) ((p)[i])
#define STORE_TENSOR(p, i, v) ((p)[i] = (v))
#define TENSOR_POINTER global float*
#endif

// The four site arguments name, in this order, the quad's blue site, its two green sites and its
// red site, whatever the pattern; the plane each goes to follows from where the site lies.
inline float gainOfSlot(int slot, float r, float g, float b) {
  return slot == 0 ? b : slot == 3 ? r : g;
}

kernel void Proc0Kernel_w2h2d1c1n1(global const ushort* mosaic, int width, global ushort* planes,
                                   int halfWidth, int gainR, int gainB, int gainG, int maxIn,
                                   int site0, int site1, int site2, int site3, int plane0,
                                   int plane1, int plane2, int plane3) {
  const int qx = get_global_id(0), qy = get_global_id(1);
  const int quarter = (plane0 + plane1 + plane2 + plane3) / 6;  // the offsets are 0, q, 2q, 3q
  const int halfHeight = quarter / halfWidth;
  if (qx >= halfWidth || qy >= halfHeight) return;
  const int sites[4] = {site0, site1, site2, site3};
  const int offsets[4] = {plane0, plane1, plane2, plane3};
  const int base = 2 * qy * width + 2 * qx;
  const int at = qy * halfWidth + qx;
  for (int k = 0; k < 4; ++k) {
    const float gain = gainOfSlot(k, gainR / 1024.0f, gainG / 1024.0f, gainB / 1024.0f);
    const float x = fmin(gain * mosaic[base + sites[k]], (float)maxIn) / maxIn;
    planes[offsets[k] + at] = (ushort)(pow(x, 1.0f / 2.2f) * 65535.0f);
  }
}

kernel void Proc1Kernel_w1h1d1c1n1(global const ushort* planes, TENSOR_POINTER input, int rowPitch,
                                   int slicePitch, int originY, int originX, int halfHeight,
                                   int halfWidth, float offset, float maxIn, int one) {
  const int x = get_global_id(0), y = get_global_id(1), c = get_global_id(2);
  const int at = c * halfHeight * halfWidth + (originY + y) * halfWidth + originX + x;
  STORE_TENSOR(input, c * slicePitch + y * rowPitch + x, planes[at] / 65535.0f + offset);
}

kernel void Proc2Kernel_w1h1d1c1n1(TENSOR_POINTER output, int rowPitch, int slicePitch,
                                   global const float* verticalWeights,
                                   global const float* horizontalWeights,
                                   global const float* dither, int tileWidth, global ushort* planes,
                                   int originY, int originX, int halfHeight, int halfWidth,
                                   float offset, float maxOut, float factor0, float factor1,
                                   int topZone, int bottomStart, int leftZone, int rightStart,
                                   int one, int addNoise) {
  const int x = get_global_id(0), y = get_global_id(1), c = get_global_id(2);
  // The weight tables fall from 1 to 0 across an overlap; a tile owns what its weight keeps.
  float w = 1.0f;
  if (y < topZone) w *= 1.0f - verticalWeights[y];
  if (y >= bottomStart) w *= verticalWeights[y - bottomStart];
  if (x < leftZone) w *= 1.0f - horizontalWeights[x];
  if (x >= rightStart) w *= horizontalWeights[x - rightStart];
  if (w <= 0.0f) return;
  float v = LOAD_TENSOR(output, c * slicePitch + y * rowPitch + x) * factor0 - offset;
  if (addNoise != 0) v += dither[y * tileWidth + x];
  // A value that is not a number counts as 0, as on the processor. The build lets the compiler take
  // every value for a number, so only its bits tell.
  const bool notANumber = (as_uint(v) & 0x7FFFFFFFu) > 0x7F800000u;
  v = (notANumber ? 0.0f : v > 0.0f ? fmin(v, 1.0f) : 0.0f) * factor1;
  const int at = c * halfHeight * halfWidth + (originY + y) * halfWidth + originX + x;
  planes[at] = (ushort)(w * (v * 65535.0f) + (1.0f - w) * planes[at]);
}

kernel void Proc3Kernel_w2h2d1c1n1(global const ushort* planes, int halfWidth, global ushort* mosaic,
                                   int width, float gainR, float gainB, float gainG, int maxOut,
                                   int site0, int site1, int site2, int site3, int plane0,
                                   int plane1, int plane2, int plane3) {
  const int qx = get_global_id(0), qy = get_global_id(1);
  const int quarter = (plane0 + plane1 + plane2 + plane3) / 6;
  const int halfHeight = quarter / halfWidth;
  if (qx >= halfWidth || qy >= halfHeight) return;
  const int sites[4] = {site0, site1, site2, site3};
  const int offsets[4] = {plane0, plane1, plane2, plane3};
  const int at = qy * halfWidth + qx;
  const int base = 2 * qy * width + 2 * qx;
  for (int k = 0; k < 4; ++k) {
    const float gain = gainOfSlot(k, gainR, gainG, gainB);
    const float v = maxOut * pow(planes[offsets[k] + at] / 65535.0f, 2.2f) / gain;
    mosaic[base + sites[k]] = (ushort)fmin(v, 65535.0f);
  }
}
