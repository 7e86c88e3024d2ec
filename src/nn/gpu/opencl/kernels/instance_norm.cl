// Normalisation in two steps. Step 0 stores the mean and 1 / sqrt(var + eps) of each statistic in
// two float buffers, entry s at s * pitch; step 1 maps every element to
// act((x - mean) * deviation * weight[c] + bias[c]).
//
// A statistic covers `perStatistic` consecutive planes, so statistic s is planes
// s * perStatistic .. (s + 1) * perStatistic - 1. Under ROWS each row has its own statistic instead,
// s = plane * height + y.

#define LARGEST_GROUP 256

#ifdef STEP0

#ifdef ROWS

// One item for each row.
__kernel void KERNEL_NAME(TensorIn source, __global float* means, __global float* deviations,
                          float eps, int8 shape) {
  const int width = shape.s0, height = shape.s1;
  const int2 pitch = shape.s23;
  const int y = get_global_id(0), plane = get_global_id(1);
  if (y >= height) return;
  float4 sums = 0.0f;
  for (int quad = 0; 4 * quad < width; ++quad) {
    const float4 value = loadQuad(source, pitch, quad, y, plane);
    sums += columnsOf(quad) < width ? value : 0.0f;
  }
  const float mean = (sums.x + sums.y + sums.z + sums.w) / width;
  float4 squares = 0.0f;
  for (int quad = 0; 4 * quad < width; ++quad) {
    const float4 difference = loadQuad(source, pitch, quad, y, plane) - mean;
    squares += columnsOf(quad) < width ? difference * difference : 0.0f;
  }
  const float variance = (squares.x + squares.y + squares.z + squares.w) / width;
  const int statistic = plane * height + y;
  means[statistic * shape.s4] = mean;
  deviations[statistic * shape.s5] = rsqrt(variance + eps);
}

#else

// The sum of one value from each item of the group, whose size is a power of two.
INLINE float sumOverGroup(__local float* shared, float value) {
  const int item = get_local_id(0);
  barrier(CLK_LOCAL_MEM_FENCE);
  shared[item] = value;
  barrier(CLK_LOCAL_MEM_FENCE);
  for (int distance = get_local_size(0) / 2; distance > 0; distance /= 2) {
    if (item < distance) shared[item] += shared[item + distance];
    barrier(CLK_LOCAL_MEM_FENCE);
  }
  return shared[0];
}

// One work-group for each statistic.
__kernel void KERNEL_NAME(TensorIn source, __global float* means, __global float* deviations,
                          float eps, int8 shape) {
  __local float shared[LARGEST_GROUP];
  const int width = shape.s0, height = shape.s1, perStatistic = shape.s6;
  const int2 pitch = shape.s23;
  const int statistic = get_global_id(1);
  const int item = get_local_id(0), items = get_local_size(0);
  const int rowQuads = CEIL_DIV(width, 4);
  const int quads = rowQuads * height * perStatistic;
  const int first = statistic * perStatistic;

  float4 sums = 0.0f;
  for (int i = item; i < quads; i += items) {
    const int quad = i % rowQuads, y = i / rowQuads % height, plane = first + i / rowQuads / height;
    const float4 value = loadQuad(source, pitch, quad, y, plane);
    sums += columnsOf(quad) < width ? value : 0.0f;
  }
  const float count = (float)width * height * perStatistic;
  const float mean = sumOverGroup(shared, sums.x + sums.y + sums.z + sums.w) / count;

  float4 squares = 0.0f;
  for (int i = item; i < quads; i += items) {
    const int quad = i % rowQuads, y = i / rowQuads % height, plane = first + i / rowQuads / height;
    const float4 difference = loadQuad(source, pitch, quad, y, plane) - mean;
    squares += columnsOf(quad) < width ? difference * difference : 0.0f;
  }
  const float variance = sumOverGroup(shared, squares.x + squares.y + squares.z + squares.w) / count;
  if (item == 0) {
    means[statistic * shape.s4] = mean;
    deviations[statistic * shape.s5] = rsqrt(variance + eps);
  }
}

#endif

#elif defined(MULTIPLY_ADD)

__kernel void KERNEL_NAME(TensorIn source, TensorIn multiplier, TensorIn addend, TensorOut result,
                          __global const float* means, __global const float* deviations,
                          VectorIn weights, VectorIn biases, VectorIn slopes, int mode, float bound,
                          int16 shape) {
  const int depth = shape.s6, channels = shape.s7;
  const int quad = get_global_id(0), y = get_global_id(1), plane = get_global_id(2);
  const int c = plane / depth % channels, statistic = plane / shape.sf;

  const float4 x = loadQuad(source, shape.s01, quad, y, plane);
  const float4 normalised = (x - means[statistic * shape.sa]) * deviations[statistic * shape.sb];
  const float4 scaled = normalised * loadVector(weights, shape.sc, c) + loadVector(biases, shape.sd, c);
  const float4 value = scaled * loadQuad(multiplier, shape.s23, quad, y, plane) +
                       loadQuad(addend, shape.s45, quad, y, plane);
  storeQuad(result, shape.s89, quad, y, plane, activate(value, mode, bound, slopes, shape.se, c));
}

#else

// Words 13 and 14 are the affine flag and, under ROWS, the height.
__kernel void KERNEL_NAME(TensorIn source, TensorOut result, __global const float* means,
                          __global const float* deviations, VectorIn weights, VectorIn biases,
                          VectorIn slopes, float bound, int16 shape) {
  const int depth = shape.s2, channels = shape.s3, perStatistic = shape.sb, mode = shape.sc;
  const bool affine = shape.sd != 0;
  const int quad = get_global_id(0), y = get_global_id(1), plane = get_global_id(2);
  const int c = plane / depth % channels;
#ifdef ROWS
  const int statistic = plane * shape.se + y;
#else
  const int statistic = plane / perStatistic;
#endif

  const float4 x = loadQuad(source, shape.s01, quad, y, plane);
  const float4 normalised = (x - means[statistic * shape.s6]) * deviations[statistic * shape.s7];
  const float weight = affine ? loadVector(weights, shape.s8, c) : 1.0f;
  const float bias = affine ? loadVector(biases, shape.s9, c) : 0.0f;
  storeQuad(result, shape.s45, quad, y, plane,
            activate(normalised * weight + bias, mode, bound, slopes, shape.sa, c));
}

#endif
