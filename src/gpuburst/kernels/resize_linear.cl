// Bilinear resizing that also scales the values. Steps and offsets count bytes. The build options
// name the pixel type T, the working type WT and the conversions between them.

#define noconvert

kernel void Knl_ResizeLN(global const uchar* srcptr, int src_step, int src_offset, int src_rows,
                         int src_cols, global uchar* dstptr, int dst_step, int dst_offset,
                         int dst_rows, int dst_cols, float ifx, float ify, float scale) {
  const coord x = itemX(), y = itemY();
  const float sourceX = limitf(((int)x + 0.5f) * ifx - 0.5f, 0, src_cols - 1);
  const float sourceY = limitf(((int)y + 0.5f) * ify - 0.5f, 0, src_rows - 1);
  const int left = (int)sourceX, right = min(left + 1, src_cols - 1);
  const int top = (int)sourceY, bottom = min(top + 1, src_rows - 1);
  global const T* upper = (global const T*)(srcptr + src_offset + top * src_step);
  global const T* lower = (global const T*)(srcptr + src_offset + bottom * src_step);

  const WT above = mix(convertToWT(upper[left]), convertToWT(upper[right]), sourceX - left);
  const WT below = mix(convertToWT(lower[left]), convertToWT(lower[right]), sourceX - left);
  ((global T*)(dstptr + dst_offset + y * dst_step))[x] =
      convertToDT(scale * mix(above, below, sourceY - top));
}
