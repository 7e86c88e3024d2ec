// Where the chroma lane of a texel of a YUV tensor lies in a caller's frame of codes, for the
// Input's and the Output's moves. The tensor has two channels, the luma and the chroma plane as
// the CPU's tensor holds it, both W x H: NV21 and NV12 fill its first H / 2 rows with their pairs;
// I420 packs its two planes of H / 2 rows of W / 2 codes at a pitch of W / 2, the second a quarter
// plane on. Expects the push block `pc` of upload.glsl and download.glsl, whose pitches hold the
// luma row pitch, the two chroma starts and the frame pitch, and whose count holds the chroma
// row pitch, the form (1 semi-planar, 2 planar) and whether pairs change places.

#define YUV_FORM pc.count.z
#define YUV_SEMI_PLANAR 1

// The offset within a frame, or -1 where the chroma plane holds nothing.
int chromaOffset(int x, int y) {
  int width = pc.size.x;
  int height = pc.size.y;
  if (YUV_FORM == YUV_SEMI_PLANAR) {
    if (y >= height / 2) return -1;
    int column = x ^ pc.count.w;
    // The last code of an odd row has no partner.
    if (column >= width) column = x;
    return pc.pitches.y + y * pc.pitches.x + column;
  }
  int chromaWidth = width / 2;
  int plane = chromaWidth * (height / 2);
  int i = y * width + x;
  int quarter = width * height / 4;
  if (plane == 0) return -1;
  if (i < plane) return pc.pitches.y + i / chromaWidth * pc.count.y + i % chromaWidth;
  i -= quarter;
  if (i < 0 || i >= plane) return -1;
  return pc.pitches.z + i / chromaWidth * pc.count.y + i % chromaWidth;
}

int lumaOffset(int x, int y) { return y * pc.pitches.x + x; }
