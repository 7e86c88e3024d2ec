// Area averaging from tables of source indices and their shares. Steps and offsets count bytes.
// The build options name the pixel type T, the working type WTV and the conversions between them.

kernel void Knl_ResizeAREA(global const uchar* src, int src_step, int src_offset, int src_rows,
                           int src_cols, global uchar* dst, int dst_step, int dst_offset,
                           int dst_rows, int dst_cols, float ifx, float ify,
                           global const int* ofs_tab, global const int* map_tab,
                           global const float* alpha_tab) {
  const int x = itemX(), y = itemY();
  global const int* rowOffsets = ofs_tab + dst_cols + 1;
  global const int* rowMap = map_tab + 2 * src_cols;
  global const float* rowShares = alpha_tab + 2 * src_cols;

  WTV sum = 0;
  for (int j = rowOffsets[y]; j < rowOffsets[y + 1]; ++j) {
    global const T* row = (global const T*)(src + src_offset + rowMap[j] * src_step);
    WTV rowSum = 0;
    for (int i = ofs_tab[x]; i < ofs_tab[x + 1]; ++i) {
      rowSum += convertToWTV(row[map_tab[i]]) * alpha_tab[i];
    }
    sum += rowSum * rowShares[j];
  }
  ((global T*)(dst + dst_offset + y * dst_step))[x] = convertToT(sum);
}
