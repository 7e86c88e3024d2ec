// Transposes without a general permutation. AXIS_HW swaps rows and columns inside each plane,
// four of each per work item. Otherwise the planes of a batch, seen as a x b, become b x a:
// result plane i x b + j is source plane j x a + i, rows and columns unchanged.
// words: source row and slice pitch, result row and slice pitch, a, b.

__kernel void KERNEL_NAME(TensorIn source, TensorOut result, int8 words) {
  const int2 sourcePitch = words.s01, resultPitch = words.s23;
  const int a = words.s4, b = words.s5;
  const int quad = get_global_id(0), plane = get_global_id(2);
#ifdef AXIS_HW
  // a is the source's width, so the result's height; b the source's height.
  const int top = 4 * (int)get_global_id(1);
  UNROLL for (int r = 0; r < 4; ++r) {
    const int y = top + r;
    if (y < a) {
      float values[4];
      UNROLL for (int lane = 0; lane < 4; ++lane) {
        // Lanes beyond the result's width read the source's last row, and are not kept.
        const int row = min(4 * quad + lane, b - 1);
        values[lane] = loadElement(source, sourcePitch, y, row, plane);
      }
      storeQuad(result, resultPitch, quad, y, plane, packQuad(values, 1));
    }
  }
#else
  const int y = get_global_id(1);
  const int planes = a * b;
  const int q = plane % planes, i = q / b, j = q % b;
  const int sourcePlane = plane - q + j * a + i;
  storeQuad(result, resultPitch, quad, y, plane, loadQuad(source, sourcePitch, quad, y, sourcePlane));
#endif
}
