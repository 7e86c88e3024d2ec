// The plain image operations around the flow search: copies, borders, gradients and smoothing.

// Four elements to a work item.
#define COPY_KERNEL(name, Element)                                                           \
  kernel void name(global const Element* pSrc, int src_width, int src_height, int src_pitch, \
                   global Element* pDst, int dst_width, int dst_height, int dst_pitch) {     \
    const coord y = itemY();                                                                 \
    for (int x = 4 * itemX(); x < min(4 * (int)itemX() + 4, dst_width); ++x) {               \
      pDst[y * dst_pitch + x] = pSrc[min((int)y, src_height - 1) * src_pitch + x];           \
    }                                                                                        \
  }

COPY_KERNEL(Knl_CopyDataUchar, uchar)
COPY_KERNEL(Knl_CopyDataFloat, float)

kernel void Knl_SetZero(global float* pSrc, int src_width, int src_pitch) {
  pSrc[itemY() * src_pitch + itemX()] = 0;
}

// Surrounds an image with repeats of its edge pixels.
kernel void Knl_CopyMakeBoder(global const uchar* pSrc, int src_width, int src_height,
                              int src_pitch, global uchar* pDst, int dst_width, int dst_height,
                              int dst_pitch, int border) {
  const coord x = itemX(), y = itemY();
  global const uchar* row = pSrc + limit(y - border, 0, src_height - 1) * src_pitch;
  pDst[y * dst_pitch + x] = row[limit(x - border, 0, src_width - 1)];
}

#define SOBEL_GAIN 8  // what the operator gives for a slope of one level a pixel

// The 3 x 3 Sobel operator with repeated edges.
kernel void Knl_spatialGradient(global const uchar* src, int src_step, int src_width,
                                int src_height, global short* dx, int dx_step, global short* dy,
                                int dy_step) {
  const int x = itemX(), y = itemY();
  const int left = max(x - 1, 0), right = min(x + 1, src_width - 1);
  global const uchar* above = src + max(y - 1, 0) * src_step;
  global const uchar* row = src + y * src_step;
  global const uchar* below = src + min(y + 1, src_height - 1) * src_step;
  const int falling = below[right] - above[left], rising = above[right] - below[left];
  dx[y * dx_step + x] = falling + rising + 2 * (row[right] - row[left]);
  dy[y * dy_step + x] = falling - rising + 2 * (below[x] - above[x]);
}

#define SMOOTH_RADIUS 2
#define SMOOTH_AREA 25

// The 5 x 5 mean of a field of vectors, eight vectors to a work item. Widths count vectors.
kernel void Knl_BoxC2(global const float* pSrc, int src_width, int src_height, int src_pitch,
                      global float* pDst, int dst_width, int dst_height, int dst_pitch) {
  const int first = 8 * itemX(), y = itemY();
  global float* out = pDst + y * dst_pitch;
  if (first >= SMOOTH_RADIUS && first + 8 + SMOOTH_RADIUS <= src_width) {
    float16 sum = 0;
    for (int row = y - SMOOTH_RADIUS; row <= y + SMOOTH_RADIUS; ++row) {
      global const float* line = pSrc + limit(row, 0, src_height - 1) * src_pitch + 2 * first;
#pragma unroll
      for (int dx = -SMOOTH_RADIUS; dx <= SMOOTH_RADIUS; ++dx) sum += vload16(0, line + 2 * dx);
    }
    vstore16(sum * (1.0f / SMOOTH_AREA), 0, out + 2 * first);
    return;
  }
  for (int x = first; x < min(first + 8, dst_width); ++x) {
    float2 sum = 0;
    for (int row = y - SMOOTH_RADIUS; row <= y + SMOOTH_RADIUS; ++row) {
      global const float* line = pSrc + limit(row, 0, src_height - 1) * src_pitch;
      for (int col = x - SMOOTH_RADIUS; col <= x + SMOOTH_RADIUS; ++col) {
        sum += vload2(limit(col, 0, src_width - 1), line);
      }
    }
    vstore2(sum * (1.0f / SMOOTH_AREA), x, out);
  }
}
