// Lays out weights that a net has computed as the convolution programs read them. The source is an
// activation of dims (outputs, inputs of a group, kernel H, kernel W); the result is a weight
// matrix with a row for each output and the taps of input k from k * pitch.x on, or for a 1 x 1
// kernel a row for each input with the outputs side by side.
//
// words: source W and H, inputs of a group, outputs, source row and slice pitch, result row and
// slice pitch. An item covers one input and one output, or of a 1 x 1 kernel four outputs of one
// input.

#if IMAGE_MODE
#define MatrixOut __write_only image2d_t
#else
#define MatrixOut __global Element*
#endif

// Four elements of a row from `offset` on, a multiple of four in an image. A buffer row has no
// padding, so it takes only the `count` that belong to it.
INLINE void storeMatrixQuad(MatrixOut matrix, int2 pitch, int offset, int row, float4 value,
                            int count) {
#if IMAGE_MODE
  write_imagef(matrix, (int2)(offset >> 2, row), value);
#else
  float values[4];
  unpackQuad(value, values);
  for (int i = 0; i < count; ++i) WRITE_1(values[i], matrix + (size_t)row * pitch.y + offset + i);
#endif
}

__kernel void KERNEL_NAME(TensorIn source, MatrixOut result, int8 words) {
  const int width = words.s0, height = words.s1, inputs = words.s2, outputs = words.s3;
  const int2 sourcePitch = words.s45, resultPitch = words.s67;
  const int taps = width * height;
  if (taps == 1) {
    const int first = 4 * get_global_id(0), input = get_global_id(1);
    // The launch may round the extent up past the weights.
    if (first >= outputs || input >= inputs) return;
    float values[4];
    UNROLL for (int i = 0; i < 4; ++i) {
      const int output = min(first + i, outputs - 1);
      values[i] = loadElement(source, sourcePitch, 0, 0, output * inputs + input);
    }
    storeMatrixQuad(result, resultPitch, first, input, packQuad(values, 1),
                    min(4, outputs - first));
    return;
  }

  const int input = get_global_id(0), output = get_global_id(1);
  if (input >= inputs || output >= outputs) return;
  const int plane = output * inputs + input;
  // An image row of each input holds its taps in whole quads, the last one filled with zeros.
  for (int tap = 0; tap < taps; tap += 4) {
    float values[4];
    UNROLL for (int i = 0; i < 4; ++i) {
      const int at = min(tap + i, taps - 1);
      values[i] = tap + i < taps ? loadElement(source, sourcePitch, at % width, at / width, plane)
                                 : 0.0f;
    }
    storeMatrixQuad(result, resultPitch, input * resultPitch.x + tap, output, packQuad(values, 1),
                    min(4, taps - tap));
  }
}
