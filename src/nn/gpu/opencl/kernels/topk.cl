// One pass of top-k along H: for each column, the largest value that comes after the one of the
// previous pass in the order (value falling, row rising), with its row. `temporary` keeps, for
// each column of each plane, that value and row. A work-group serves four columns, those of one
// quad; the groups of the other three columns of a quad have nothing to do.

#define LARGEST_GROUP 256

INLINE bool comesFirst(float value, int row, float other, int otherRow) {
  return value > other || (value == other && row < otherRow);
}

__kernel void KERNEL_NAME(TensorIn source, TensorOut values, TensorOut indices,
                          __global float* temporary, int16 shape, int iter) {
  __local float4 bestValues[LARGEST_GROUP];
  __local int4 bestRows[LARGEST_GROUP];
  const int2 sourcePitch = shape.s01, valuePitch = shape.s45, indexPitch = shape.s67;
  const int length = shape.sa;
  const int item = get_local_id(0), items = get_local_size(0);
  const int x = get_global_id(1), plane = get_global_id(2);
  if (x % 4 != 0) return;  // the whole group leaves
  const int quad = x / 4;
  __global float* kept = temporary + (size_t)plane * shape.s9 + 2 * x;

  float previous[4];
  int previousRow[4];
  for (int lane = 0; lane < 4; ++lane) {
    previous[lane] = iter == 0 ? INFINITY : kept[2 * lane];
    previousRow[lane] = iter == 0 ? -1 : (int)kept[2 * lane + 1];
  }
  float best[4] = {-INFINITY, -INFINITY, -INFINITY, -INFINITY};
  int bestRow[4] = {INT_MAX, INT_MAX, INT_MAX, INT_MAX};
  for (int y = item; y < length; y += items) {
    const float4 quadValues = loadQuad(source, sourcePitch, quad, y, plane);
    for (int lane = 0; lane < 4; ++lane) {
      const float value = laneOf(quadValues, lane);
      const bool after = !comesFirst(value, y, previous[lane], previousRow[lane]) &&
                         !(value == previous[lane] && y == previousRow[lane]);
      if (after && comesFirst(value, y, best[lane], bestRow[lane])) {
        best[lane] = value;
        bestRow[lane] = y;
      }
    }
  }
  bestValues[item] = (float4)(best[0], best[1], best[2], best[3]);
  bestRows[item] = (int4)(bestRow[0], bestRow[1], bestRow[2], bestRow[3]);
  barrier(CLK_LOCAL_MEM_FENCE | CLK_GLOBAL_MEM_FENCE);  // all have read `temporary`
  for (int distance = items / 2; distance > 0; distance /= 2) {
    if (item < distance) {
      float4 mine = bestValues[item];
      int4 mineRows = bestRows[item];
      const float4 other = bestValues[item + distance];
      const int4 otherRows = bestRows[item + distance];
      const int4 takeOther = other > mine || (other == mine && otherRows < mineRows);
      bestValues[item] = takeOther ? other : mine;
      bestRows[item] = takeOther ? otherRows : mineRows;
    }
    barrier(CLK_LOCAL_MEM_FENCE);
  }
  if (item == 0) {
    const float4 value = bestValues[0];
    const int4 row = bestRows[0];
    storeQuad(values, valuePitch, quad, iter, plane, value);
    storeQuad(indices, indexPitch, quad, iter, plane, shape.sb != 0 ? convert_float4(row) : as_float4(row));
    kept[0] = value.s0, kept[1] = (float)row.s0, kept[2] = value.s1, kept[3] = (float)row.s1;
    kept[4] = value.s2, kept[5] = (float)row.s2, kept[6] = value.s3, kept[7] = (float)row.s3;
  }
}
