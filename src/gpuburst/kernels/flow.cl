// Dense inverse search on one pyramid level: a grid of overlapping patches of the reference I0 is
// matched in the current image I1, and the patches' vectors S are blended into a dense flow U.
//
// I1 has border_size pixels around it, so its pitch is p + 2 * border_size. Planes with one value a
// patch are packed, ws to a row. Patch sizes are multiples of eight. Patches are compared without
// their means, so flicker between frames does not move them.

// The products of the reference's gradients, summed along each patch's width for every image row.
kernel void Knl_precomputeStructureTensor_hor(
    global const short* I0x, global const short* I0y, int w, int h, int p, int ws,
    global float* I0xx_aux_ptr, global float* I0yy_aux_ptr, global float* I0xy_aux_ptr,
    global float* I0x_aux_ptr, global float* I0y_aux_ptr, int patch_size, int patch_stride,
    int patch_size_half, int border_size) {
  const int y = itemX();
  for (int col = 0; col < ws; ++col) {
    const int first = y * p + col * patch_stride;
    int xx = 0, yy = 0, xy = 0, sumX = 0, sumY = 0;
    for (int at = first; at < first + patch_size; ++at) {
      xx += I0x[at] * I0x[at];
      yy += I0y[at] * I0y[at];
      xy += I0x[at] * I0y[at];
      sumX += I0x[at];
      sumY += I0y[at];
    }
    I0xx_aux_ptr[y * ws + col] = xx;
    I0yy_aux_ptr[y * ws + col] = yy;
    I0xy_aux_ptr[y * ws + col] = xy;
    I0x_aux_ptr[y * ws + col] = sumX;
    I0y_aux_ptr[y * ws + col] = sumY;
  }
}

INLINE float sumDown(global const float* column, int pitch, int count) {
  float sum = 0;
  for (int row = 0; row < count; ++row) sum += column[row * pitch];
  return sum;
}

// Those sums added down each patch's height, for one column of patches.
kernel void Knl_precomputeStructureTensor_ver(
    global const float* I0xx_aux_ptr, global const float* I0yy_aux_ptr,
    global const float* I0xy_aux_ptr, global const float* I0x_aux_ptr,
    global const float* I0y_aux_ptr, int w, int h, int p, int ws, global float* I0xx_ptr,
    global float* I0yy_ptr, global float* I0xy_ptr, global float* I0x_ptr, global float* I0y_ptr,
    int patch_size, int patch_stride, int patch_size_half, int border_size) {
  const int col = itemX();
  for (int row = 0; row * patch_stride + patch_size <= h; ++row) {
    const int top = row * patch_stride * ws + col, patch = row * ws + col;
    I0xx_ptr[patch] = sumDown(I0xx_aux_ptr + top, ws, patch_size);
    I0yy_ptr[patch] = sumDown(I0yy_aux_ptr + top, ws, patch_size);
    I0xy_ptr[patch] = sumDown(I0xy_aux_ptr + top, ws, patch_size);
    I0x_ptr[patch] = sumDown(I0x_aux_ptr + top, ws, patch_size);
    I0y_ptr[patch] = sumDown(I0y_aux_ptr + top, ws, patch_size);
  }
}

// The two images of a level and its grid of patches.
typedef struct {
  global const uchar* reference;
  global const uchar* current;  // at its first pixel inside the border
  int width, height, pitch, currentPitch;
  int patchSize, stride, border;
} Level;

INLINE Level makeLevel(global const uchar* I0, global const uchar* I1, int w, int h, int p,
                       int i1_pitch, int patch_size, int patch_stride, int border_size) {
  const Level level = {I0,         I1 + border_size * i1_pitch + border_size,
                       w,          h,
                       p,          i1_pitch,
                       patch_size, patch_stride,
                       border_size};
  return level;
}

// The level that a search kernel's arguments describe.
#define THIS_LEVEL \
  makeLevel(I0_ptr, I1_ptr, w, h, p, i1_pitch, patch_size, patch_stride, border_size)

// A square of the current image at a fractional position.
typedef struct {
  global const uchar* pixels;
  float shareX, shareY;
} Window;

INLINE Window windowAt(Level level, int2 corner, float2 motion, int size) {
  const int slack = level.border - 1;  // the interpolation reads a pixel further
  const float x = limitf(corner.x + motion.x, -slack, level.width + slack - size - 1);
  const float y = limitf(corner.y + motion.y, -slack, level.height + slack - size - 1);
  const float left = floor(x), top = floor(y);
  const Window window = {level.current + (int)top * level.currentPitch + (int)left, x - left,
                         y - top};
  return window;
}

INLINE float8 loadEight(global const uchar* pixels) { return convert_float8(vload8(0, pixels)); }

INLINE float total(float8 values) {
  const float4 four = values.lo + values.hi;
  return (four.x + four.z) + (four.y + four.w);
}

INLINE float8 interpolateRow(global const uchar* pixels, CubicWeights weights) {
  return CUBIC(weights, loadEight(pixels - 1), loadEight(pixels), loadEight(pixels + 1),
               loadEight(pixels + 2));
}

// The gradients of a reference patch: Sobel planes, or null for differences within the patch.
typedef struct {
  global const short* x;
  global const short* y;
} Gradients;

typedef struct {
  float8 x, y;  // in levels a pixel
} Slopes;

// The slopes of eight pixels in a row of the patch whose corner is at the given offset.
INLINE Slopes slopesAt(Level level, Gradients gradients, int corner, int row, int col) {
  const int at = corner + row * level.pitch + col;
  Slopes slopes;
  if (gradients.x) {
    slopes.x = convert_float8(vload8(0, gradients.x + at)) * (1.0f / SOBEL_GAIN);
    slopes.y = convert_float8(vload8(0, gradients.y + at)) * (1.0f / SOBEL_GAIN);
    return slopes;
  }
  const float8 line = loadEight(level.reference + at);
  slopes.x = (line.s12345677 - line.s00123456) * (float8)(1, .5f, .5f, .5f, .5f, .5f, .5f, 1);
  const int up = row > 0, down = row + 1 < level.patchSize;
  slopes.y = (loadEight(level.reference + at + down * level.pitch) -
              loadEight(level.reference + at - up * level.pitch)) *
             (up && down ? 0.5f : 1.0f);
  return slopes;
}

// The sums of a patch's slopes and of their products.
typedef struct {
  float xx, yy, xy, x, y;
} Tensor;

INLINE Tensor measureTensor(Level level, int2 corner) {
  const Gradients none = {0, 0};
  float8 xx = 0, yy = 0, xy = 0, x = 0, y = 0;
  for (int col = 0; col < level.patchSize; col += 8) {
    for (int row = 0; row < level.patchSize; ++row) {
      const Slopes slopes = slopesAt(level, none, corner.y * level.pitch + corner.x, row, col);
      xx += slopes.x * slopes.x;
      yy += slopes.y * slopes.y;
      xy += slopes.x * slopes.y;
      x += slopes.x;
      y += slopes.y;
    }
  }
  const Tensor tensor = {total(xx), total(yy), total(xy), total(x), total(y)};
  return tensor;
}

// What is left when a reference patch is taken from the current image at its moved position.
typedef struct {
  float mean;
  float variance;
  float alongX, alongY;  // the sums of its products with the slopes
} Residual;

// Cubic, because bilinear interpolation moves fine detail by less than it should, and the vectors
// would make up for that.
INLINE Residual compare(Level level, Gradients gradients, int2 corner, float2 motion) {
  const Window window = windowAt(level, corner, motion, level.patchSize);
  const CubicWeights across = cubicWeights(window.shareX, CATMULL_ROM);
  const CubicWeights down = cubicWeights(window.shareY, CATMULL_ROM);
  const int origin = corner.y * level.pitch + corner.x, pitch = level.currentPitch;
  float8 sum = 0, squares = 0, alongX = 0, alongY = 0;
  for (int col = 0; col < level.patchSize; col += 8) {
    global const uchar* pixels = window.pixels + col;
    float8 above = interpolateRow(pixels - pitch, across), upper = interpolateRow(pixels, across);
    float8 lower = interpolateRow(pixels + pitch, across);
    for (int row = 0; row < level.patchSize; ++row) {
      const float8 below = interpolateRow(pixels + (row + 2) * pitch, across);
      const float8 difference = CUBIC(down, above, upper, lower, below) -
                                loadEight(level.reference + origin + row * level.pitch + col);
      const Slopes slopes = slopesAt(level, gradients, origin, row, col);
      sum += difference;
      squares += difference * difference;
      alongX += difference * slopes.x;
      alongY += difference * slopes.y;
      above = upper;
      upper = lower;
      lower = below;
    }
  }
  const float area = level.patchSize * level.patchSize, mean = total(sum) / area;
  const Residual residual = {mean, total(squares) / area - mean * mean, total(alongX),
                             total(alongY)};
  return residual;
}

// A patch's vector and the variance of its residual.
typedef struct {
  float2 motion;
  float cost;
} Match;

INLINE Match matchAt(Level level, int2 corner, float2 motion) {
  const Gradients none = {0, 0};
  const Match match = {motion, compare(level, none, corner, motion).variance};
  return match;
}

#define SAME_MOTION 0.25f      // pixels; closer vectors lead the descent to the same place
#define CLEARLY_BETTER 0.8f    // of the cost; noise alone seldom gains that much
#define SIGNIFICANT_GAIN 3.0f  // residual variances that a step would explain in pure noise
#define DAMPING 4.0f           // residual variances; keeps a patch from sliding along an edge
#define ROUNDING_NOISE 0.1f    // the least variance that two 8-bit images differ by
#define SETTLED 0.01f          // pixels
#define FINE_ITERATIONS 4      // in each of the four sweeps of the finest level

// Takes over a neighbour's vector if that fits the patch clearly better.
INLINE Match consider(Level level, int2 corner, Match own, float2 neighbour) {
  const float2 apart = neighbour - own.motion;
  if (apart.x * apart.x + apart.y * apart.y < SAME_MOTION * SAME_MOTION) return own;
  const Match other = matchAt(level, corner, neighbour);
  return other.cost < CLEARLY_BETTER * own.cost ? other : own;
}

// The Gauss-Newton step against a residual, shrunk by the share of it that noise would explain. A
// patch without texture so keeps the coarser level's vector and does not align noise with noise.
INLINE float2 descentStep(Tensor tensor, Residual residual, float area) {
  const float noise = residual.variance + ROUNDING_NOISE;
  const float xx = tensor.xx - tensor.x * tensor.x / area + DAMPING * noise;
  const float yy = tensor.yy - tensor.y * tensor.y / area + DAMPING * noise;
  const float xy = tensor.xy - tensor.x * tensor.y / area;
  const float2 pull = (float2)(residual.alongX - residual.mean * tensor.x,
                               residual.alongY - residual.mean * tensor.y);
  // The floor only matters where rounding has eaten the damping.
  const float determinant = max(xx * yy - xy * xy, noise * (xx + yy));
  const float2 step = (float2)(yy * pull.x - xy * pull.y, xx * pull.y - xy * pull.x) / determinant;
  const float gain = step.x * pull.x + step.y * pull.y, chance = SIGNIFICANT_GAIN * noise;
  return gain > chance ? step * (chance / gain - 1.0f) : (float2)(0);
}

// Inverse-compositional descent: the reference's slopes and tensor serve every step.
INLINE Match refine(Level level, Gradients gradients, Tensor tensor, int2 corner, float2 start,
                    int iterations) {
  const float area = level.patchSize * level.patchSize;
  Residual residual = compare(level, gradients, corner, start);
  Match match = {start, residual.variance};
  for (int i = 0; i < iterations; ++i) {
    const float2 step = descentStep(tensor, residual, area);
    if (step.x * step.x + step.y * step.y < SETTLED * SETTLED) break;
    residual = compare(level, gradients, corner, match.motion + step);
    // Interpolation alone moves the cost a little, so only a clear rise ends the descent.
    if (CLEARLY_BETTER * residual.variance > match.cost) break;
    match.motion += step;
    match.cost = residual.variance;
  }
  return match;
}

// One work item's walk along a row or a column of the patch grid.
typedef struct {
  int2 first, step;
  int count;
} Sweep;

INLINE Sweep sweepRow(int ws, int direction) {
  const Sweep sweep = {(int2)(direction > 0 ? 0 : ws - 1, itemX()), (int2)(direction, 0), ws};
  return sweep;
}

INLINE Sweep sweepColumn(int hs, int direction) {
  const Sweep sweep = {(int2)(itemX(), direction > 0 ? 0 : hs - 1), (int2)(0, direction), hs};
  return sweep;
}

// Starts each patch of a row with the dense flow at its centre.
INLINE void seedRow(global const float2* U, int u_pitch, global float2* S, int ws, int stride,
                    int centre) {
  const int row = itemX();
  for (int col = 0; col < ws; ++col) {
    S[row * ws + col] = U[(row * stride + centre) * u_pitch + col * stride + centre];
  }
}

// Offers each patch the vector of the one before it.
INLINE void propagate(Level level, Sweep sweep, global float2* S, int s_pitch) {
  float2 previous = S[sweep.first.y * s_pitch + sweep.first.x];
  for (int i = 1; i < sweep.count; ++i) {
    const int2 patch = sweep.first + i * sweep.step, corner = patch * level.stride;
    global float2* motion = S + patch.y * s_pitch + patch.x;
    previous = consider(level, corner, matchAt(level, corner, *motion), previous).motion;
    *motion = previous;
  }
}

INLINE void refinePatch(Level level, global const short* I0x, global const short* I0y,
                        global const float* xx, global const float* yy, global const float* xy,
                        global const float* x, global const float* y, int ws, global float2* S,
                        int s_pitch, int iterations) {
  const int2 patch = (int2)(itemX(), itemY());
  const int at = patch.y * ws + patch.x;
  const float unit = 1.0f / SOBEL_GAIN, square = unit * unit;
  const Tensor tensor = {xx[at] * square, yy[at] * square, xy[at] * square, x[at] * unit,
                         y[at] * unit};
  const Gradients gradients = {I0x, I0y};
  global float2* motion = S + patch.y * s_pitch + patch.x;
  *motion = refine(level, gradients, tensor, patch * level.stride, *motion, iterations).motion;
}

// The coarse levels: two passes, each a sweep along the rows and then a descent of every patch.

kernel void Knl_patch_inverse_search_fwd_1(global const float2* U_ptr, global const uchar* I0_ptr,
                                           global const uchar* I1_ptr, int u_pitch, int i1_pitch,
                                           int w, int h, int p, int ws, int hs,
                                           global float2* S_ptr, int patch_size, int patch_stride,
                                           int patch_size_half, int border_size) {
  seedRow(U_ptr, u_pitch, S_ptr, ws, patch_stride, patch_size_half);
  propagate(THIS_LEVEL, sweepRow(ws, 1), S_ptr, ws);
}

kernel void Knl_patch_inverse_search_fwd_2(global const float2* U_ptr, global const uchar* I0_ptr,
                                           global const uchar* I1_ptr, global const short* I0x_ptr,
                                           global const short* I0y_ptr, global const float* xx_ptr,
                                           global const float* yy_ptr, global const float* xy_ptr,
                                           global const float* x_ptr, global const float* y_ptr,
                                           int u_pitch, int i1_pitch, int w, int h, int p, int ws,
                                           int hs, int num_inner_iter, global float2* S_ptr,
                                           int patch_size, int patch_stride, int patch_size_half,
                                           int border_size) {
  refinePatch(THIS_LEVEL, I0x_ptr, I0y_ptr, xx_ptr, yy_ptr, xy_ptr, x_ptr, y_ptr, ws, S_ptr, ws,
              num_inner_iter);
}

kernel void Knl_patch_inverse_search_bwd_1(global const uchar* I0_ptr, global const uchar* I1_ptr,
                                           int w, int h, int p, int ws, int hs,
                                           global float2* S_ptr, int i1_pitch, int s_pitch,
                                           int patch_size, int patch_stride, int patch_size_half,
                                           int border_size) {
  propagate(THIS_LEVEL, sweepRow(ws, -1), S_ptr, s_pitch);
}

kernel void Knl_patch_inverse_search_bwd_2(global const uchar* I0_ptr, global const uchar* I1_ptr,
                                           global const short* I0x_ptr, global const short* I0y_ptr,
                                           global const float* xx_ptr, global const float* yy_ptr,
                                           global const float* xy_ptr, global const float* x_ptr,
                                           global const float* y_ptr, int w, int h, int p, int ws,
                                           int hs, int num_inner_iter, global float2* S_ptr,
                                           int i1_pitch, int s_pitch, int patch_size,
                                           int patch_stride, int patch_size_half, int border_size) {
  refinePatch(THIS_LEVEL, I0x_ptr, I0y_ptr, xx_ptr, yy_ptr, xy_ptr, x_ptr, y_ptr, ws, S_ptr,
              s_pitch, num_inner_iter);
}

// The finest level: four sweeps, right, up, down and left. Each refines a patch before it hands the
// vector on, so one good match spreads along the whole line. Min keeps the costs between sweeps.

INLINE void propagateAndRefine(Level level, Sweep sweep, global float2* S, global float* Min,
                               int s_pitch, bool costsKnown) {
  const Gradients none = {0, 0};
  float2 previous = S[sweep.first.y * s_pitch + sweep.first.x];
  for (int i = 0; i < sweep.count; ++i) {
    const int2 patch = sweep.first + i * sweep.step, corner = patch * level.stride;
    const int at = patch.y * s_pitch + patch.x;
    Match match = {S[at], costsKnown ? Min[at] : matchAt(level, corner, S[at]).cost};
    match = consider(level, corner, match, previous);
    match =
        refine(level, none, measureTensor(level, corner), corner, match.motion, FINE_ITERATIONS);
    S[at] = previous = match.motion;
    Min[at] = match.cost;
  }
}

kernel void Knl_patch_inverse_search_fwd0_1(global const float2* U_ptr, global const uchar* I0_ptr,
                                            global const uchar* I1_ptr, int u_pitch, int i1_pitch,
                                            int w, int h, int p, int ws, int hs,
                                            global float2* S_ptr, global float* Min_ptr,
                                            int patch_size, int patch_stride, int patch_size_half,
                                            int border_size) {
  seedRow(U_ptr, u_pitch, S_ptr, ws, patch_stride, patch_size_half);
  propagateAndRefine(THIS_LEVEL, sweepRow(ws, 1), S_ptr, Min_ptr, ws, false);
}

kernel void Knl_patch_inverse_search_fwd_ver(global const float2* U_ptr, global const uchar* I0_ptr,
                                             global const uchar* I1_ptr, int u_pitch, int i1_pitch,
                                             int w, int h, int p, int ws, int hs,
                                             global float2* S_ptr, global float* Min_ptr,
                                             int patch_size, int patch_stride, int patch_size_half,
                                             int border_size) {
  propagateAndRefine(THIS_LEVEL, sweepColumn(hs, 1), S_ptr, Min_ptr, ws, true);
}

#define BACKWARD_SWEEP_KERNEL(name, sweep)                                                      \
  kernel void name(global const uchar* I0_ptr, global const uchar* I1_ptr, int w, int h, int p, \
                   int ws, int hs, global float2* S_ptr, global float* Min_ptr, int i1_pitch,   \
                   int s_pitch, int patch_size, int patch_stride, int patch_size_half,          \
                   int border_size) {                                                           \
    propagateAndRefine(THIS_LEVEL, sweep, S_ptr, Min_ptr, s_pitch, true);                       \
  }

BACKWARD_SWEEP_KERNEL(Knl_patch_inverse_search_bwd_ver, sweepColumn(hs, -1))
BACKWARD_SWEEP_KERNEL(Knl_patch_inverse_search_bwd0_1, sweepRow(ws, -1))

// The first and the last patch that cover a coordinate; beyond the grid, its last patch.
INLINE int2 coveringPatches(int position, int length, int size, int stride) {
  const int last = min(position, length - size) / stride;
  return (int2)(min(max(position - size + stride, 0) / stride, last), last);
}

// Each pixel takes the mean of its patches' vectors, weighted by how well each one explains it.
kernel void Knl_densification(global const float2* S_ptr, global const uchar* i0,
                              global const uchar* i1, int w, int h, int p, int ws,
                              global float2* U_ptr, int u_pitch, int patch_size, int patch_stride,
                              int patch_size_half, int border_size) {
  const Level level =
      makeLevel(i0, i1, w, h, p, p + 2 * border_size, patch_size, patch_stride, border_size);
  const int2 pixel = (int2)(itemX(), itemY());
  const int2 cols = coveringPatches(pixel.x, w, patch_size, patch_stride);
  const int2 rows = coveringPatches(pixel.y, h, patch_size, patch_stride);
  float2 sum = 0;
  float weights = 0;
  for (int row = rows.x; row <= rows.y; ++row) {
    for (int col = cols.x; col <= cols.y; ++col) {
      const float2 motion = S_ptr[row * ws + col];
      const Window window = windowAt(level, pixel, motion, 1);
      global const uchar* lower = window.pixels + level.currentPitch;
      const float moved = blend(blend(window.pixels[0], window.pixels[1], window.shareX),
                                blend(lower[0], lower[1], window.shareX), window.shareY);
      const float weight = 1.0f / limitf(fabs(moved - i0[pixel.y * p + pixel.x]), 1, 255);
      sum += weight * motion;
      weights += weight;
    }
  }
  U_ptr[pixel.y * u_pitch + pixel.x] = sum / weights;
}
