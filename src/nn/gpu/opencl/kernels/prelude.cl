// Opens every program of the engine: how a kernel reaches tensors and parameters, written once for
// images and buffers and for float and half storage. Arithmetic is always float.
//
// The runtime defines IMAGE_MODE (0 or 1), ON_PROCESSOR (0 or 1) and MAD. The program's own file
// follows once for each of its variants, with VARIANT, KERNEL_NAME and the elements that one work
// item covers: TILE_W, TILE_H, TILE_D, TILE_C and TILE_N.
//
// A tensor is a stack of planes, plane (n * C + c) * D + d, whose rows consist of quads: four
// neighbouring elements, one pixel of an image. `pitch` is (row pitch, slice pitch) in elements.
// A kernel writes whole quads, so the lanes beyond a tensor's width hold anything, NaN included,
// and must never reach a result. Nothing here tests bounds: the kernel does.
//
// To keep kernels running in Oclgrind, do without `restrict`, and give min, max and clamp vectors
// for all their operands.

// The specialising defines make many conditions constant.
#pragma clang diagnostic ignored "-Wconstant-logical-operand"

#if defined(USE_HALF) || defined(USE_HALF_IO)
#define HALF_STORAGE 1
typedef half Element;
#define READ_1(pointer) vload_half(0, pointer)
#define READ_4(pointer) vload_half4(0, pointer)
#define WRITE_1(value, pointer) vstore_half(value, 0, pointer)
#define WRITE_4(value, pointer) vstore_half4(value, 0, pointer)
#else
#define HALF_STORAGE 0
typedef float Element;
#define READ_1(pointer) (*(pointer))
#define READ_4(pointer) vload4(0, pointer)
#define WRITE_1(value, pointer) (*(pointer) = (value))
#define WRITE_4(value, pointer) vstore4(value, 0, pointer)
#endif

#define INLINE static inline __attribute__((always_inline))
#define UNROLL _Pragma("unroll")
#define PASTE_EXPANDED(a, b) a##b
#define PASTE(a, b) PASTE_EXPANDED(a, b)
#define CEIL_DIV(a, b) (((a) + (b)-1) / (b))

// Kernel argument types. A matrix is a parameter of the two-dimensional layouts, a vector one of
// the plain buffer layout.
#if IMAGE_MODE
#define TensorIn __read_only image2d_array_t
#define TensorOut __write_only image2d_array_t
#define MatrixIn __read_only image2d_t
__constant sampler_t kSampler = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP | CLK_FILTER_NEAREST;
#else
#define TensorIn __global const Element*
#define TensorOut __global Element*
#define MatrixIn __global const Element*
#endif
#define VectorIn __global const Element*

INLINE float laneOf(float4 quad, int lane) {
  const float2 pair = (lane & 2) ? quad.hi : quad.lo;
  return (lane & 1) ? pair.y : pair.x;
}

// The four columns of a quad.
INLINE int4 columnsOf(int quad) { return 4 * quad + (int4)(0, 1, 2, 3); }

// Where a row begins in a buffer.
INLINE size_t rowOffset(int2 pitch, int y, int plane) {
  return (size_t)plane * pitch.y + (size_t)y * pitch.x;
}

INLINE float4 loadQuad(TensorIn tensor, int2 pitch, int quad, int y, int plane) {
#if IMAGE_MODE
  return read_imagef(tensor, kSampler, (int4)(quad, y, plane, 0));
#else
  return READ_4(tensor + rowOffset(pitch, y, plane) + 4 * quad);
#endif
}

INLINE float loadElement(TensorIn tensor, int2 pitch, int x, int y, int plane) {
#if IMAGE_MODE
  return laneOf(loadQuad(tensor, pitch, x >> 2, y, plane), x);
#else
  return READ_1(tensor + rowOffset(pitch, y, plane) + x);
#endif
}

// Four elements of one row from any columns.
INLINE float4 gatherQuad(TensorIn tensor, int2 pitch, int4 x, int y, int plane) {
  return (float4)(loadElement(tensor, pitch, x.s0, y, plane),
                  loadElement(tensor, pitch, x.s1, y, plane),
                  loadElement(tensor, pitch, x.s2, y, plane),
                  loadElement(tensor, pitch, x.s3, y, plane));
}

// Four neighbouring elements from any column on.
INLINE float4 loadQuadAt(TensorIn tensor, int2 pitch, int x, int y, int plane) {
#if IMAGE_MODE
  return shuffle2(loadQuad(tensor, pitch, x >> 2, y, plane),
                  loadQuad(tensor, pitch, (x + 3) >> 2, y, plane), as_uint4(columnsOf(0) + (x & 3)));
#else
  return READ_4(tensor + rowOffset(pitch, y, plane) + x);
#endif
}

// A quad of a plane of `size` elements, with the position clamped into the plane: what a tile
// that hangs over the edge reads for the results that it will not keep.
INLINE float4 loadQuadClamped(TensorIn tensor, int2 pitch, int2 size, int quad, int y, int plane) {
  return loadQuad(tensor, pitch, max(0, min(quad, (size.x - 1) >> 2)), max(0, min(y, size.y - 1)),
                  plane);
}

// The same, with zeros in all lanes outside the plane.
INLINE float4 loadQuadOrZero(TensorIn tensor, int2 pitch, int2 size, int quad, int y, int plane) {
  const int width = (quad >= 0 && y >= 0 && y < size.y) ? size.x : INT_MIN;
  return columnsOf(quad) < width ? loadQuadClamped(tensor, pitch, size, quad, y, plane) : 0.0f;
}

INLINE void storeQuad(TensorOut tensor, int2 pitch, int quad, int y, int plane, float4 value) {
#if IMAGE_MODE
  write_imagef(tensor, (int4)(quad, y, plane, 0), value);
#else
  WRITE_4(value, tensor + rowOffset(pitch, y, plane) + 4 * quad);
#endif
}

// A matrix of dims (N, C, H, W) has N rows. The H x W values of channel c begin `c * pitch.x`
// elements into a row. In an image a quad must begin at a multiple of four; in a buffer it must
// end inside the row.
INLINE float4 loadMatrixQuad(MatrixIn matrix, int2 pitch, int offset, int row) {
#if IMAGE_MODE
  return read_imagef(matrix, kSampler, (int2)(offset >> 2, row));
#else
  return READ_4(matrix + (size_t)row * pitch.y + offset);
#endif
}

INLINE float loadMatrixElement(MatrixIn matrix, int2 pitch, int offset, int row) {
#if IMAGE_MODE
  return laneOf(loadMatrixQuad(matrix, pitch, offset, row), offset);
#else
  return READ_1(matrix + (size_t)row * pitch.y + offset);
#endif
}

// Entry `index` of a parameter of dims (N, 1, 1, 1), such as a bias.
INLINE float loadVector(VectorIn vector, int slicePitch, int index) {
  return READ_1(vector + index * slicePitch);
}

// Spreads a quad over four entries of a private array, which the compiler keeps in registers.
INLINE void unpackQuad(float4 quad, float* values) {
  values[0] = quad.s0;
  values[1] = quad.s1;
  values[2] = quad.s2;
  values[3] = quad.s3;
}

// Four entries of such an array, `step` apart.
INLINE float4 packQuad(const float* values, int step) {
  return (float4)(values[0], values[step], values[2 * step], values[3 * step]);
}

#define ACTIVATION_NONE 0
#define ACTIVATION_PRELU 3

// The fused activation. ReLU and ReLU6 differ only in `bound`; `slopes` is read only for PReLU.
INLINE float4 activate(float4 value, int mode, float bound, VectorIn slopes, int slopePitch,
                       int channel) {
  if (mode == ACTIVATION_NONE) return value;
  if (mode != ACTIVATION_PRELU) return min(max(value, (float4)0.0f), (float4)bound);
  return value > 0.0f ? value : value * loadVector(slopes, slopePitch, channel);
}
