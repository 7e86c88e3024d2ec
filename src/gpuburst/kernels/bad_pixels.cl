// Finds samples that stand far above their surroundings, for the correction on the host.

#define SOUND 0
#define LONE_DEFECT 1    // above all eight neighbours of its colour
#define PAIRED_DEFECT 2  // above all of them but one, which may be defective too

#define LEAST_DEFECT 11   // levels above black; the correction leaves anything fainter alone
#define WIDEST_HALO 0.2f  // of the peak; even a sharp lens spreads more

INLINE int pickGain(int site, int gain0, int gain1, int gain2, int gain3) {
  return site & 2 ? (site & 1 ? gain3 : gain2) : (site & 1 ? gain1 : gain0);
}

// A defect is one photosite, whereas light that came through the lens also reaches the adjacent
// sites of the other colours. So a sample is marked only if, white-balanced, it exceeds those by
// the threshold too, and if they have not risen with it against the samples behind them. That
// spares thin lines and stars. The pitch counts bytes.
kernel void Knl_BPC_Step1(global const uchar* Psrc, global uchar* BadType, int width, int height,
                          int pitch, int lBLevel, float fThScale, int top, int left, int WbGain0,
                          int WbGain1, int WbGain2, int WbGain3) {
  const coord x = left + itemX(), y = top + itemY(), step = pitch / 2;
  global const ushort* centre = (global const ushort*)(Psrc + y * pitch) + x;
  const int site = 2 * (y & 1) + (x & 1);

  int highest = 0, second = 0;  // of the sample's own colour
  float adjacent = 0, halo = 0;
#pragma unroll
  for (int i = 0; i < 9; ++i) {
    const int dx = i % 3 - 1, dy = i / 3 - 1;
    const coord way = dy * step + dx;
    if (dx == 0 && dy == 0) continue;
    const int sameColour = centre[2 * way] - lBLevel;
    second = max(second, min(highest, sameColour));
    highest = max(highest, sameColour);

    const int otherSite = site ^ (2 * (dy & 1) + (dx & 1));
    const float gain = pickGain(otherSite, WbGain0, WbGain1, WbGain2, WbGain3);
    const float balanced = (centre[way] - lBLevel) * gain;
    adjacent = balanced > adjacent ? balanced : adjacent;
    if (dx == 0 || dy == 0) halo += 0.25f * (centre[way] - centre[3 * way]) * gain;
  }

  const float level = centre[0] - lBLevel;
  const float gain = pickGain(site, WbGain0, WbGain1, WbGain2, WbGain3);
  const bool isolated = (level >= LEAST_DEFECT) & (adjacent * fThScale < level * gain) &
                        (halo < WIDEST_HALO * (level - second) * gain);
  const int type = highest * fThScale < level  ? LONE_DEFECT
                   : second * fThScale < level ? PAIRED_DEFECT
                                               : SOUND;
  BadType[y * width + x] = isolated ? type : SOUND;
}
