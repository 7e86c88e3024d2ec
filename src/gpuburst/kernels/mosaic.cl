// What the two demosaics share: the border band and the walk over Bayer cells.

INLINE bool inBorder(int x, int y, int width, int height, int border) {
  return x < border || y < border || x >= width - border || y >= height - border;
}

// One channel of a border pixel: its own sample, or the mean of that colour's samples among the
// 3 x 3 around it, rounded half up.
INLINE int borderSample(global const short* mosaic, int x, int y, int width, int height, int pitch,
                        int filters, int colour) {
  if (colourAt(filters, y, x) == colour) return mosaic[y * pitch + x];
  int sum = 0, count = 0;
  for (int row = max(y - 1, 0); row <= min(y + 1, height - 1); ++row) {
    for (int col = max(x - 1, 0); col <= min(x + 1, width - 1); ++col) {
      if (colourAt(filters, row, col) != colour) continue;
      sum += mosaic[row * pitch + col] + FULL_SCALE;  // keeps the division from rounding to zero
      ++count;
    }
  }
  return (sum + count / 2) / count - FULL_SCALE;
}

// The first red or blue site of a row at or after a column.
INLINE int firstChromaSite(int filters, int row, int col) {
  return col + (colourAt(filters, row, col) & 1);
}

// Green at a red or blue site along one axis: the mean of the two greens plus the curvature of the
// site's own colour, kept between those greens. Both pointers are at the site.
INLINE int greenAlong(global const short* own, global const short* green, coord step) {
  const int before = green[-step], after = green[step];
  const int guess = (before + own[0] + after) * 2 - own[-2 * step] - own[2 * step];
  return limit(guess >> 2, min(before, after), max(before, after));
}

// The four sites of a Bayer cell as one colour sees them, as offsets into the planes.
typedef struct {
  coord besideOwn;  // the green with that colour to its left and right
  coord belowOwn;   // the green with that colour above and below
  coord opposite;   // the site with that colour on its diagonals
} CellSites;

// This work item's cell, counted from the odd origin (wstart, hstart). The colour's samples lie in
// rows of parity ownRow and columns of parity ownCol.
INLINE CellSites cellSites(int pitch, int hstart, int wstart, int ownRow, int ownCol) {
  const coord origin = (hstart + 2 * itemY()) * pitch + wstart + 2 * itemX();
  const CellSites sites = {origin + (1 - ownRow) * pitch + ownCol,
                           origin + ownRow * pitch + (1 - ownCol),
                           origin + ownRow * pitch + ownCol};
  return sites;
}

// By how much a colour exceeds green at the two sites either side of one, summed.
INLINE int excessAlong(global const short* colour, global const short* green, coord step) {
  return colour[-step] + colour[step] - green[-step] - green[step];
}

// A colour at a green site, from the two neighbours that have it.
INLINE int chromaAtGreen(global const short* colour, global const short* green, coord step) {
  return green[0] + (excessAlong(colour, green, step) >> 1);
}

// Defines the blue and the red pass for each filter word. The numbers are the parities of the row
// and the column that hold the colour.
// clang-format off
#define FOR_EACH_CHROMA_PASS(DEFINE)                         \
  DEFINE(B0, pSrcB, 1, 1) DEFINE(R0, pSrcR, 0, 0) /* RGGB */ \
  DEFINE(B1, pSrcB, 0, 1) DEFINE(R1, pSrcR, 1, 0) /* GBRG */ \
  DEFINE(B2, pSrcB, 0, 0) DEFINE(R2, pSrcR, 1, 1) /* BGGR */ \
  DEFINE(B3, pSrcB, 1, 0) DEFINE(R3, pSrcR, 0, 1) /* GRBG */
// clang-format on
