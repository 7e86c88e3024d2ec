// The inner product: each output is a bias plus the dot product of a row of the weights with an
// input vector, then the fused activation. AXIS_CHW reads each batch item's C x H x W values as
// the vector, with a work-group sharing each sum; AXIS_C does the same for an N x C x 1 x 1 input,
// one item for each output; otherwise every row of the input is a vector (the W-axis form).
//
// The weights are one vector parameter of outputs x length values. words: input W, H, C, row and
// slice pitch; output C, row and slice pitch; row and slice pitch of the weights, the bias and the
// slopes; the activation code; the output W.

INLINE float weightAt(VectorIn weights, int pitch, int index) {
  return READ_1(weights + (size_t)index * pitch);
}

INLINE float biasAt(VectorIn bias, int pitch, int index) {
  return bias ? loadVector(bias, pitch, index) : 0.0f;
}

// The flattening forms give each output plane one value; the whole quad is written.
INLINE void storeOutput(TensorOut result, int2 pitch, int plane, float value, int activation,
                        float bound, VectorIn slopes, int slopePitch, int channel) {
  const float4 activated = activate((float4)value, activation, bound, slopes, slopePitch, channel);
  storeQuad(result, pitch, 0, 0, plane, activated);
}

#if defined(AXIS_CHW)
#define LARGEST_GROUP 64

// Items of a group take turns over the quads of the input; each sums four outputs.
__kernel void KERNEL_NAME(TensorIn source, TensorOut result, VectorIn weights, VectorIn bias,
                          VectorIn slopes, float bound, int16 words) {
  const int width = words.s0, height = words.s1, channels = words.s2, outputs = words.s5;
  const int2 sourcePitch = words.s34, resultPitch = words.s67;
  const int weightPitch = words.s9;
  const int length = channels * height * width;
  const int quads = CEIL_DIV(width, 4);
  const int item = get_local_id(0), step = get_local_size(0);
  const int first = 4 * get_global_id(1), n = get_global_id(2);
  // Outputs past the last repeat it, so that no weight is read out of bounds.
  int rows[4];
  UNROLL for (int o = 0; o < 4; ++o) rows[o] = min(first + o, outputs - 1) * length;

  float sums[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (int q = item; q < quads * height * channels; q += step) {
    const int quad = q % quads, y = q / quads % height, c = q / quads / height;
    float x[4];
    unpackQuad(loadQuad(source, sourcePitch, quad, y, n * channels + c), x);
    const int start = (c * height + y) * width + 4 * quad;
    const int count = min(4, width - 4 * quad);
    for (int lane = 0; lane < count; ++lane) {
      UNROLL for (int o = 0; o < 4; ++o) {
        sums[o] += x[lane] * weightAt(weights, weightPitch, rows[o] + start + lane);
      }
    }
  }

  __local float4 shared[LARGEST_GROUP];
  shared[item] = packQuad(sums, 1);
  barrier(CLK_LOCAL_MEM_FENCE);
  for (int distance = step / 2; distance > 0; distance /= 2) {
    if (item < distance) shared[item] += shared[item + distance];
    barrier(CLK_LOCAL_MEM_FENCE);
  }
  if (item != 0) return;
  float total[4];
  unpackQuad(shared[0], total);
  for (int o = 0; o < 4 && first + o < outputs; ++o) {
    const int output = first + o;
    storeOutput(result, resultPitch, n * outputs + output,
                total[o] + biasAt(bias, words.sb, output), words.se, bound, slopes, words.sd,
                output);
  }
}

#elif defined(AXIS_C)

__kernel void KERNEL_NAME(TensorIn source, TensorOut result, VectorIn weights, VectorIn bias,
                          VectorIn slopes, float bound, int16 words) {
  const int channels = words.s2, outputs = words.s5;
  const int2 sourcePitch = words.s34, resultPitch = words.s67;
  const int plane = get_global_id(2), output = plane % outputs, n = plane / outputs;
  float sum = 0.0f;
  for (int k = 0; k < channels; ++k) {
    sum += loadElement(source, sourcePitch, 0, 0, n * channels + k) *
           weightAt(weights, words.s9, output * channels + k);
  }
  storeOutput(result, resultPitch, plane, sum + biasAt(bias, words.sb, output), words.se, bound,
              slopes, words.sd, output);
}

#else

// One quad of outputs of one row.
__kernel void KERNEL_NAME(TensorIn source, TensorOut result, VectorIn weights, VectorIn bias,
                          VectorIn slopes, float bound, int16 words) {
  const int width = words.s0, outputs = words.s5, outputWidth = words.sf;
  const int2 sourcePitch = words.s34, resultPitch = words.s67;
  const int weightPitch = words.s9;
  const int quad = get_global_id(0), y = get_global_id(1), plane = get_global_id(2);
  // Columns past the last repeat it, so that no weight or bias is read out of bounds.
  int rows[4];
  float sums[4];
  UNROLL for (int o = 0; o < 4; ++o) {
    rows[o] = min(4 * quad + o, outputWidth - 1);
    sums[o] = biasAt(bias, words.sb, rows[o]);
    rows[o] *= width;
  }
  for (int kq = 0; 4 * kq < width; ++kq) {
    float x[4];
    unpackQuad(loadQuad(source, sourcePitch, kq, y, plane), x);
    const int count = min(4, width - 4 * kq);
    for (int lane = 0; lane < count; ++lane) {
      UNROLL for (int o = 0; o < 4; ++o) {
        sums[o] += x[lane] * weightAt(weights, weightPitch, rows[o] + 4 * kq + lane);
      }
    }
  }
  storeQuad(result, resultPitch, quad, y, plane,
            activate(packQuad(sums, 1), words.se, bound, slopes, words.sd, plane % outputs));
}

#endif
