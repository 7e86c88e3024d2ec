// Changes the element type between a tensor of the net and a staging object of the caller's type.
// Values are not scaled; on the way to an integer they are rounded to nearest and saturated.
//
// INTEGER names the staging type of the integer programs, whose staging object is always a buffer,
// and TO_STAGING gives their direction. The two others, FROM_HALF or not, serve both directions:
// the side that has the program's own precision is the net's.

#ifdef INTEGER
#define StagingIn __global const INTEGER*
#define StagingOut __global INTEGER*
#define STAGING_READ_4(pointer) convert_float4(vload4(0, pointer))
#define STAGING_WRITE_4(value, pointer) \
  vstore4(PASTE(PASTE(convert_, INTEGER), 4_sat_rte)(value), 0, pointer)
#else
#define TO_STAGING (FROM_HALF == HALF_STORAGE)
#if IMAGE_MODE
#define StagingIn TensorIn
#define StagingOut TensorOut
#elif HALF_STORAGE
#define StagingIn __global const float*
#define StagingOut __global float*
#define STAGING_READ_4(pointer) vload4(0, pointer)
#define STAGING_WRITE_4(value, pointer) vstore4(value, 0, pointer)
#else
#define StagingIn __global const half*
#define StagingOut __global half*
#define STAGING_READ_4(pointer) vload_half4(0, pointer)
#define STAGING_WRITE_4(value, pointer) vstore_half4(value, 0, pointer)
#endif
#endif

#if TO_STAGING

__kernel void KERNEL_NAME(TensorIn source, StagingOut result, int4 pitches) {
  const int quad = get_global_id(0), y = get_global_id(1), plane = get_global_id(2);
  const float4 value = loadQuad(source, pitches.lo, quad, y, plane);
#ifdef STAGING_WRITE_4
  STAGING_WRITE_4(value, result + rowOffset(pitches.hi, y, plane) + 4 * quad);
#else
  storeQuad(result, pitches.hi, quad, y, plane, value);
#endif
}

#else

__kernel void KERNEL_NAME(StagingIn source, TensorOut result, int4 pitches) {
  const int quad = get_global_id(0), y = get_global_id(1), plane = get_global_id(2);
#ifdef STAGING_READ_4
  const float4 value = STAGING_READ_4(source + rowOffset(pitches.lo, y, plane) + 4 * quad);
#else
  const float4 value = loadQuad(source, pitches.lo, quad, y, plane);
#endif
  storeQuad(result, pitches.hi, quad, y, plane, value);
}

#endif
