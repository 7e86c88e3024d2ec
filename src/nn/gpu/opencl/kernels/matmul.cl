// The matrix product along the output's width: each item gives four neighbouring columns of one
// row, out[i][j] = sum over k of L[i][k] * R[k][j], for every channel of every batch item, then the
// fused activation. An operand with N of 1 serves every batch item.
//
// words: L's W (the length of each sum), row and slice pitch; the output's D, C, row and slice
// pitch; R's row and slice pitch; the bias's row and slice pitch; the activation code; whether L
// and R have a batch item for each of the output's; the slopes' slice pitch.

__kernel void KERNEL_NAME(TensorIn left, TensorOut result, TensorIn right, VectorIn bias,
                          VectorIn slopes, float bound, int16 words) {
  const int length = words.s0, depth = words.s3, channels = words.s4;
  const int2 leftPitch = words.s12, resultPitch = words.s56, rightPitch = words.s78;
  const int quad = get_global_id(0), y = get_global_id(1), plane = get_global_id(2);
  const int channel = plane / depth % channels, n = plane / depth / channels;
  const int leftPlane = (words.sc ? n * channels : 0) + channel;
  const int rightPlane = (words.sd ? n * channels : 0) + channel;

  float4 sum = bias ? loadVector(bias, words.sa, channel) : 0.0f;
  for (int k = 0; k < length; ++k) {
    sum += loadElement(left, leftPitch, k, y, leftPlane) *
           loadQuad(right, rightPitch, quad, k, rightPlane);
  }
  storeQuad(result, resultPitch, quad, y, plane,
            activate(sum, words.sb, bound, slopes, words.se, channel));
}
