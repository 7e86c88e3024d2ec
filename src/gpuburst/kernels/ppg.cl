// Patterned pixel grouping: green along the smoother axis, then red and blue as differences to it.

#define PPG_BORDER 3

INLINE global short* planeOf(int colour, global short* blue, global short* green,
                             global short* red) {
  return colour == BLUE ? blue : colour == GREEN ? green : red;
}

// Spreads the mosaic over the planes and completes the border band, where each plane takes the
// site's own sample or the mean of that colour's samples around it. Elsewhere a row's samples go to
// the planes of the row's two colours: the later passes replace a plane's value at every site of
// another colour and read a plane only at its own colour's sites, so the plane of the colour that
// the row lacks would be written there for nothing.
kernel void Knl_PPG_Merge(global const short* pSrc, global short* pBval0, global short* pGval0,
                          global short* pRval0, int width, int height, int row_pitch, int pat) {
  const coord x = itemX(), y = itemY(), at = y * row_pitch + x;
  const short sample = pSrc[at];
  planeOf(colourAt(pat, y, 0), pBval0, pGval0, pRval0)[at] = sample;
  planeOf(colourAt(pat, y, 1), pBval0, pGval0, pRval0)[at] = sample;
  // Orders nothing, since an item only rewrites its own pixel: it splits the kernel in two, so that
  // a processor's driver runs the copy as vector code and only the band's means one item at a time.
  barrier(CLK_LOCAL_MEM_FENCE);
  if (inBorder(x, y, width, height, PPG_BORDER)) {
    pBval0[at] = borderSample(pSrc, x, y, width, height, row_pitch, pat, BLUE);
    pGval0[at] = borderSample(pSrc, x, y, width, height, row_pitch, pat, GREEN);
    pRval0[at] = borderSample(pSrc, x, y, width, height, row_pitch, pat, RED);
  }
}

INLINE int roughnessAlong(global const short* own, global const short* green, coord step) {
  const int near =
      gap(own[-2 * step], own[0]) + gap(own[2 * step], own[0]) + gap(green[-step], green[step]);
  const int far = gap(green[3 * step], green[step]) + gap(green[-3 * step], green[-step]);
  return 3 * near + 2 * far;
}

kernel void Knl_PPG_InterG(global const short* pSrcB, global short* pSrcG,
                           global const short* pSrcR, int src_width, int src_pitch, int hstart,
                           int wstart, int pat) {
  const coord y = hstart + itemY();
  const int first = firstChromaSite(pat, y, wstart);
  const coord at = y * src_pitch + first + 2 * itemX();
  global const short* own = (colourAt(pat, y, first) == BLUE ? pSrcB : pSrcR) + at;
  global short* green = pSrcG + at;

  const int horizontal = greenAlong(own, green, 1), vertical = greenAlong(own, green, src_pitch);
  const bool rowIsRougher = roughnessAlong(own, green, 1) > roughnessAlong(own, green, src_pitch);
  green[0] = rowIsRougher ? vertical : horizontal;
}

INLINE int roughnessOfDiagonal(global const short* colour, global const short* green, coord step) {
  return gap(colour[-step], colour[step]) + gap(green[-step], green[0]) +
         gap(green[step], green[0]);
}

// Red at a blue site or blue at a red one, along the smoother diagonal or from both.
INLINE int ppgChromaAtOpposite(global const short* colour, global const short* green, coord pitch) {
  const int falling = excessAlong(colour, green, pitch + 1);
  const int rising = excessAlong(colour, green, pitch - 1);
  const int lean =
      roughnessOfDiagonal(colour, green, pitch + 1) - roughnessOfDiagonal(colour, green, pitch - 1);
  return green[0] + (((lean > 0 ? rising : falling) + (lean < 0 ? falling : rising)) >> 2);
}

// The green below or above the colour's site and the site opposite it share a row, and are stored
// as one pair: stored one by one, the two neighbours' chains are packed into a two-wide vector
// when the kernel is compiled alone, and a processor's driver then cannot vectorise its loop over
// the work items.
INLINE void ppgChromaPass(global short* colour, global const short* green, int pitch, CellSites at,
                          int ownCol) {
  const int beside = chromaAtGreen(colour + at.besideOwn, green + at.besideOwn, 1);
  const int below = holdSample(chromaAtGreen(colour + at.belowOwn, green + at.belowOwn, pitch));
  const int opposite =
      holdSample(ppgChromaAtOpposite(colour + at.opposite, green + at.opposite, pitch));
  colour[at.besideOwn] = holdSample(beside);
  if (ownCol) {
    storePair(colour + at.belowOwn, below, opposite);
  } else {
    storePair(colour + at.opposite, opposite, below);
  }
}

#define PPG_CHROMA_KERNEL(pass, plane, ownRow, ownCol)                                           \
  kernel void Knl_PPG_Inter##pass(global short* pSrcB, global const short* pSrcG,                \
                                  global short* pSrcR, int src_width, int src_pitch, int hstart, \
                                  int wstart, int pat) {                                         \
    ppgChromaPass(plane, pSrcG, src_pitch, cellSites(src_pitch, hstart, wstart, ownRow, ownCol), \
                  ownCol);                                                                       \
  }

FOR_EACH_CHROMA_PASS(PPG_CHROMA_KERNEL)
