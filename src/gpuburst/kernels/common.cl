// What the kernels of the burst fusion share. Pitches count elements unless a kernel says bytes.
//
// Most kernels handle one pixel in straight-line code, with selects in place of branches and
// pointer-sized coordinates. A processor's driver can then turn a work-group row into vector code.

#define INLINE static inline __attribute__((always_inline))

#define FULL_SCALE 16383  // samples are signed and held to +-FULL_SCALE
#define WEIGHT_ONE 1024   // the fusion weight of a frame that counts in full
#define SHADING_ONE 2048  // unity in the shading map; gains reach 16
#define CELL_PLANES 3     // of a luminance image: the cells' means, then two colour contrasts

#define BLUE 0
#define GREEN 1
#define RED 2

typedef ptrdiff_t coord;

INLINE coord itemX(void) { return get_global_id(0); }
INLINE coord itemY(void) { return get_global_id(1); }

INLINE int limit(int value, int low, int high) { return min(max(value, low), high); }
INLINE float limitf(float value, float low, float high) {
  const float raised = value < low ? low : value;
  return raised > high ? high : raised;
}

INLINE int gap(int a, int b) { return max(a - b, b - a); }
INLINE int toInteger(float value) { return (int)rint(value); }
INLINE int holdSample(int value) { return limit(value, -FULL_SCALE, FULL_SCALE); }
INLINE float blend(float from, float to, float share) { return from + (to - from) * share; }

// The colour that the filter word puts at a site.
INLINE int colourAt(int filters, int row, int col) {
  return (filters >> (4 * (row & 1) + 2 * (col & 1))) & 3;
}

// Two neighbouring samples in one load, wherever the first one lies.
typedef struct __attribute__((packed, aligned(2))) {
  int bits;
} SamplePair;

INLINE int loadPair(global const short* samples) {
  return ((global const SamplePair*)samples)->bits;
}
INLINE void storePair(global short* samples, int first, int second) {
  ((global SamplePair*)samples)->bits = (first & 0xFFFF) | ((uint)second << 16);
}
INLINE int firstOf(int pair) { return (short)pair; }
INLINE int secondOf(int pair) { return pair >> 16; }

// The weights of four samples in a cubic interpolation between the second and the third.
typedef struct {
  float a, b, c, d;
} CubicWeights;

#define CATMULL_ROM 0.5f  // the sharpness that keeps a ramp exact

INLINE CubicWeights cubicWeights(float share, float sharpness) {
  const float rest = 1.0f - share, ease = share * share * (3.0f - 2.0f * share);
  const float bow = -sharpness * share * rest, a = bow * rest, d = bow * share;
  const CubicWeights weights = {a, 1.0f - ease - d, ease - a, d};
  return weights;
}

// For scalars and vectors alike.
#define CUBIC(weights, first, second, third, fourth) \
  (weights.a * (first) + weights.b * (second) + weights.c * (third) + weights.d * (fourth))
