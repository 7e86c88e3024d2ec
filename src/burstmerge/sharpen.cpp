// Sharpening of a RAW frame in tiles of 128 x 128 on four threads. In each tile a brightness and an
// activity per cell choose how strongly each colour's unsharp mask acts: strongly on faint detail
// in the middle of the frame, gently towards its borders and on strong edges, and a little more in
// bright flat areas.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "burstmerge/helvar.h"
#include "burstmerge/images.h"
#include "burstmerge/records.h"
#include "burstmerge/threads.h"
#include "imgcore/ovra_image.h"

namespace zephyl {
namespace {

constexpr int kTile = 128;
// Twice kBoxRadius, as a cell is 2 samples wide: a cell at the edge of an inner tile then finds
// its whole 5 x 5 box in the window. An even apron also keeps the colour pattern in step with the
// tile's.
constexpr int kApron = 4;
constexpr int kWindow = kTile + 2 * kApron;
constexpr int kThreads = 4;
constexpr int kTableSize = 128;
// Room for levels 0 to 4095 and for the entry after white that sharpenCurves writes.
constexpr int kToneSize = 4100;
constexpr int kTwelveBitTop = 4095;
constexpr int kBoxRadius = 2;  // the 5 x 5 mean of the cells' brightness

constexpr float kBrightnessCurve[64] = {
    0,   12,  25,  40,  55,  69,  81,  91,  101, 110, 119, 127, 134, 141, 148, 154,
    160, 165, 170, 174, 179, 182, 186, 190, 193, 196, 199, 202, 205, 207, 210, 212,
    214, 216, 218, 220, 222, 224, 226, 227, 229, 231, 232, 234, 235, 237, 238, 239,
    241, 242, 243, 244, 245, 246, 247, 248, 249, 250, 250, 251, 252, 253, 253, 254};

// Holds the 64 points as alternating x and y, both scaled to 0..1, the layout that the lookup and
// its inverse are given. The last y is 254 / 255, a little short of 1.
struct Curve {
  float knots[128];
  Curve() {
    for (int k = 0; k < 64; ++k) {
      knots[2 * k] = static_cast<float>(k) / 63.0f;
      knots[2 * k + 1] = kBrightnessCurve[k] / 255.0f;
    }
  }
  float at(float t) const { return HelvarCurveLookup(knots, std::min(t, 1.0f)); }
  float inverse(float v) const { return HelvarCurveInverse(knots, v); }
};

const Curve& brightnessCurve() {
  static const Curve curve;
  return curve;
}

// The two parts meet at 70, and above it a step counts five times: 100 becomes 220.
int effectiveStrength(int s) { return s < 70 ? s : 5 * s - 280; }

// Strength by activity: rising like a Gaussian's complement, then falling off for strong edges.
// Entries are held to the 8 bits they are kept in.
std::array<uint8_t, kTableSize> gainTable(float sigma, int s1, int s2, int selector) {
  std::array<uint8_t, kTableSize> table{};
  // The shaped part has n entries and the rest of the table repeats its last one. n must not
  // exceed kTableSize, or the loops would write past the table.
  const int n = std::max(selector, 1);
  const auto put = [&](int i, double value) {
    table[i] = static_cast<uint8_t>(std::clamp(static_cast<int>(value), 0, 255));
  };
  int i = 0;
  // The rise gets what the 33 entries of the fall-off leave, so a selector under 34 has none.
  // Activity 0 starts it at strength 0, and a smaller sigma climbs sooner: at i = 5 a sigma of 5
  // has reached 39% of s1, one of 20 about 3%.
  if (n >= 34) {
    for (; i <= n - 34; ++i) {
      const float e = std::exp(-static_cast<float>(i * i) / (2 * sigma * sigma));
      put(i, static_cast<double>((1 - e) * static_cast<float>(s1) + 0.5f));
    }
  }
  for (; i < n; ++i) {
    const double e = std::exp(-static_cast<double>((n + 10 - i) * (n + 10 - i)) / 800.0);
    // The 0.113 brings the fall-off down to about s2 at its end: at i = n - 1 the factor is near
    // 0.027, so s1 = 100 and s2 = 60 give 61.
    put(i, (1 - e - 0.113) * (s1 - s2) + s2 + 0.5);
  }
  for (; i < kTableSize; ++i) table[i] = table[n - 1];
  return table;
}

struct ToneTables {
  std::vector<uint16_t> t1 = std::vector<uint16_t>(kToneSize);
  std::vector<uint16_t> t2 = std::vector<uint16_t>(kToneSize);
};

ToneTables sharpenCurves(int b, int w, float g) {
  ToneTables t;
  const Curve& c = brightnessCurve();
  const float span = static_cast<float>(w - b);
  // At g = 1 the formula below would divide by log(1) = 0, so the curve is the identity instead.
  if (std::abs(g - 1) < 1e-6f) {
    for (int i = 0; i <= w; ++i) t.t1[i] = static_cast<uint16_t>(i);
  } else {
    for (int i = 0; i < b; ++i) t.t1[i] = static_cast<uint16_t>(i);
    for (int i = std::max(b, 1); i <= w; ++i) {
      const float x = std::min(static_cast<float>(i - b) / span, 1.0f);
      // A logarithmic lift of the brightness that leaves 0 and 1 in place: with g = 2, 0.5 becomes
      // log(1.5) / log(2) = 0.585. The inverse curve then turns the brightness back into a level.
      const float z = std::clamp(std::log((g - 1) * c.at(x) + 1) / std::log(g), 0.0f, 1.0f);
      const float u = std::clamp(c.inverse(z), 0.0f, 1.0f);
      t.t1[i] = static_cast<uint16_t>(u * span + static_cast<float>(b) + 0.5f);
    }
    t.t1[0] = t.t1[1];
  }
  t.t1[w + 1] = t.t1[w];
  for (int i = 0; i < b; ++i) t.t2[i] = 1024;
  for (int i = b; i <= w; ++i) {
    const float y = c.at(std::min(static_cast<float>(t.t1[i] - b) / span, 1.0f));
    // A Q10 gain that climbs from 1 at brightness 0.5 to 1.5 at 0.7; 0.6 gives 1280.
    t.t2[i] = y < 0.5f    ? 1024
              : y >= 0.7f ? 1536
                          : static_cast<uint16_t>((((y - 0.5f) / 0.2f) * 0.5f + 1) * 1024 + 0.5f);
  }
  return t;
}

// The boost of bright flat areas, by brightness: 1024 below `first`, 1536 from `end` on.
struct BrightBoost {
  int first = 0;
  int end = 0;
  std::vector<uint16_t> entries;

  int at(int level) const {
    if (level < first) return 1024;
    if (level >= end) return 1536;
    return entries[level - first];
  }
};

BrightBoost brightBoost(const ToneTables& t, int w) {
  BrightBoost boost;
  int f = 0;
  while (f <= w && t.t2[f] == 1024) ++f;
  int e = f;
  while (e <= w && t.t2[e] < 1536) ++e;
  boost.first = f;
  boost.end = e;
  boost.entries.assign(t.t2.begin() + std::min(f, w + 1), t.t2.begin() + std::min(e, w + 1));
  return boost;
}

// How far the darkest cells lose their colour.
struct FlatRecord {
  int begin = 0;
  int end = 0;
  std::vector<int32_t> entries;
};

FlatRecord flatRecord(const ToneTables& t, int b, int w, int p) {
  const Curve& c = brightnessCurve();
  const int level = std::max(p, 1);
  float v = 0.078431375f;
  // Below level 80 the pull towards grey grows from 0.21 to 0.99 while the threshold stays at 20 /
  // 255. From 80 on the pull is full and the threshold rises instead, to 32 / 255 at level 100.
  float factor = static_cast<float>(level) * 0.01f + 0.2f;
  if (level > 79) {
    v = (static_cast<float>(level - 80) * 0.6f + 20) / 255;
    factor = 1;
  }
  const float span = static_cast<float>(w - b);
  const auto brightness = [&](int i) { return c.at(static_cast<float>(t.t1[i] - b) / span); };
  int e = b;
  while (e < w && brightness(e) <= v) ++e;
  // The ramp is limited to 126 entries, and v moves to the brightness at that point so that the
  // pull still runs out at the ramp's end.
  if (e > b + 126) {
    e = b + 126;
    v = brightness(b + 126);
  }
  FlatRecord record{b, e, {}};
  for (int i = b; i < e; ++i) {
    // The share of the way to grey in Q10, falling to 0 as the brightness reaches v: with a factor
    // of 0.7, brightness 0 gives 717.
    record.entries.push_back(static_cast<int32_t>(factor * (1 - brightness(i) / v) * 1024 + 0.5f));
  }
  return record;
}

// Filled by QHelvar_RawSharpen before the threads start and read by them without a lock, so its
// fields must not change while they run. They write through dst, where extentOf gives each tile
// samples of its own.
struct Shared {
  const OvraImage* src;
  OvraImage* dst;
  int bits;
  int tilesX;
  int tilesY;
  std::array<uint8_t, kTableSize> centre;
  std::array<uint8_t, kTableSize> border;
  BrightBoost boost;
  FlatRecord flat;
  std::array<float, 4> gains;
  std::array<int, 4> black;
  std::array<int, 4> white;
  int greenBlack;
  int flatLevel;
  bool regionSwitch;
  // The 12-bit sample, black-subtracted, balanced and clipped, in Q9, by position.
  std::array<std::vector<uint32_t>, 4> lookup;
};

// The part of the frame that tile `index` along an axis writes: its own cells, up to where the
// next one starts. The last tile reaches back to a full tile's width, and the one before stops
// there, so the two never write the same samples.
struct Extent {
  int window;  // first frame column (or row) of the 136-sample window
  int begin;
  int end;
};

Extent extentOf(int index, int tiles, int side) {
  const auto start = [&](int i) { return i == tiles - 1 ? std::max(side - kTile, 0) : kTile * i; };
  const bool last = index == tiles - 1;
  Extent e{};
  // An even start makes parity in the window equal to parity in the frame. For a side of 4000
  // there are 32 tiles: the last writes 3872 to 3999 from a window at 3868, and tile 30, which
  // begins at 3840, stops at 3872.
  e.window = last ? (side - kTile - kApron) & ~1 : kTile * index - kApron;
  e.begin = start(index);
  e.end = last ? side : std::min(kTile * (index + 1), start(tiles - 1));
  return e;
}

// The same-colour sample nearest to x inside [0, side).
int sameColour(int x, int side) {
  // Keeping the parity keeps the colour: for a side of 100, x = -3 reads 1, x = 100 reads 98 and x
  // = 101 reads 99. The side has to be at least 2.
  if (x < 0) return x & 1;
  if (x >= side) return side - 1 - ((side - 1 - x) & 1);
  return x;
}

int rescale(int v, int from, int to) {
  if (from == to) return v;
  const int d = std::abs(from - to);
  const int top = (1 << to) - 1;
  const int r = to > from ? (v << d) + (1 << (d - 1)) : (v + (1 << (d - 1))) >> d;
  // Rounding can step past the top: 16383 going from 14 to 12 bits would be 4096 and is held to
  // 4095.
  return std::min(r, top);
}

// Band weight of a cell at frame position x before a centre edge at `low` or after one at `high`.
float bandWeight(int x, int low, int high, int bandBefore, int bandAfter, int tileBegin,
                 int tileEnd) {
  if (x < low) {
    // The band is cut at the tile's start because tiles beyond take weight 1 throughout, and the
    // ramp has to reach 1 by then. With low = 500, a band of 64 and a tile from 384, it starts at
    // 436, and x = 468 gets 32 / 64 = 0.5. Where no room is left the weight is 1, which also
    // avoids dividing by zero.
    const int start = std::max(low - bandBefore, tileBegin) & ~1;
    if (x < start || low <= start) return 1;
    return std::clamp(static_cast<float>(low - x) / static_cast<float>(low - start), 0.0f, 1.0f);
  }
  if (x >= high) {
    const int end = std::min(high + bandAfter, tileEnd) & ~1;
    if (x >= end || end <= high) return 1;
    return std::clamp(static_cast<float>(x - high + 1) / static_cast<float>(end - high), 0.0f,
                      1.0f);
  }
  return 0;
}

constexpr int kCells = kWindow / 2;

// Per cell: the brightness and its mean, then the weight of the cell's unsharp mask in Q7.
void cellWeights(const Shared& s, const std::vector<int32_t>& win, int index, const Extent& ex,
                 const Extent& ey, std::vector<int32_t>& weights) {
  const uint32_t format = s.src->u32PixelArrayFormat;
  const int code = static_cast<int>((format - 1) & 3u);
  // Red, the two greens and blue, by position in the cell.
  static constexpr int kRed[4] = {0, 1, 2, 3};
  static constexpr int kBlue[4] = {3, 2, 1, 0};
  const int red = kRed[code];
  const int blue = kBlue[code];
  const int green1 = code == 0 || code == 3 ? 1 : 0;
  const int green2 = code == 0 || code == 3 ? 2 : 3;
  std::array<int32_t, kCells * kCells> P{}, Q{};
  const auto at = [&](int x, int y) { return win[static_cast<size_t>(y) * kWindow + x]; };
  for (int cy = 0; cy < kCells; ++cy) {
    for (int cx = 0; cx < kCells; ++cx) {
      const auto L = [&](int position) {
        return int64_t{s.lookup[position][at(2 * cx + (position & 1), 2 * cy + (position >> 1))]};
      };
      // The weights add up to 512, which is Q9 on top of the table's Q9; hence the shift of 18,
      // with 131072 as its half. Adding the green black level puts the result on the scale of the
      // tone tables.
      const int64_t sum = 216 * L(red) + 117 * L(green1) + 117 * L(green2) + 62 * L(blue) + 131072;
      P[cy * kCells + cx] =
          static_cast<int32_t>(std::clamp<int64_t>(s.greenBlack + (sum >> 18), 0, kTwelveBitTop));
    }
  }
  for (int cy = 0; cy < kCells; ++cy) {
    for (int cx = 0; cx < kCells; ++cx) {
      int64_t sum = 0;
      for (int dy = -kBoxRadius; dy <= kBoxRadius; ++dy) {
        const int y = std::clamp(cy + dy, 0, kCells - 1);
        for (int dx = -kBoxRadius; dx <= kBoxRadius; ++dx) {
          sum += P[y * kCells + std::clamp(cx + dx, 0, kCells - 1)];
        }
      }
      // 163 / 4096 is close to 1 / 25. Cells past the window's edge are replaced by the edge cell,
      // so the count stays 25.
      Q[cy * kCells + cx] =
          static_cast<int32_t>(std::min<int64_t>((sum * 163 + 2048) >> 12, kTwelveBitTop));
    }
  }
  // The centre of the frame, and how far each tile lies in its border zone.
  const int W = s.src->i32Width;
  const int H = s.src->i32Height;
  // The centre is the middle three quarters of each side: 500 to 3500 for a width of 4000.
  const int x1 = W / 8, x2 = (W & ~7) - W / 8, y1 = H / 8, y2 = (H & ~7) - H / 8;
  const int column = index % s.tilesX;
  const int row = index / s.tilesX;
  const int cx1 = x1 / kTile, cx2 = x2 / kTile, cy1 = y1 / kTile, cy2 = y2 / kTile;
  // With the region switch on, tiles inside use the centre table and tiles outside the border
  // table. A tile on the boundary blends the two cell by cell, by the larger of its row and column
  // weights.
  const bool inside = row > cy1 && row < cy2 && column > cx1 && column < cx2;
  const bool outside = row < cy1 || row > cy2 || column < cx1 || column > cx2;
  static constexpr int kMultiplier[7] = {12, 10, 8, 6, 4, 2, 1};
  static constexpr int kBucketEnds[6] = {406, 481, 594, 706, 1044, 1456};
  for (int cy = 0; cy < kCells; ++cy) {
    const int frameY = ey.window + 2 * cy;
    const float ty = !s.regionSwitch || inside ? 0.0f
                     : outside                 ? 1.0f
                               : bandWeight(frameY, y1, y2, 48, 48, ey.begin, ey.end);
    for (int cx = 0; cx < kCells; ++cx) {
      const int frameX = ex.window + 2 * cx;
      float t = ty;
      if (s.regionSwitch && !inside && !outside) {
        t = std::max(t, bandWeight(frameX, x1, x2, 64, 64, ex.begin, ex.end));
      }
      const int level = Q[cy * kCells + cx];
      const int activity = std::abs(P[cy * kCells + cx] - level);
      // A level equal to an end falls into the next bucket. Activity counts 12 times in the
      // darkest cells and once from 1456 up: at level 960, an activity of 40 is multiplied by 4,
      // and m = 160 reads entry 40.
      const int bucket =
          static_cast<int>(std::upper_bound(std::begin(kBucketEnds), std::end(kBucketEnds), level) -
                           std::begin(kBucketEnds));
      const int m = kMultiplier[bucket] * activity;
      // From 510 on the rounded index would reach 128, one past the tables.
      const int j = m >= 510 ? 127 : (m + 2) >> 2;
      int w = static_cast<int>((1 - t) * s.centre[j] + t * s.border[j]);
      // Adds 0 at a boost of 1024 and 48 at 1536. The test on the index leaves cells with strong
      // activity out, so bright edges get no extra.
      if (((m + 2) >> 2) < 60) w += ((s.boost.at(level) * 96) >> 10) - 96;
      weights[static_cast<size_t>(cy) * kCells + cx] = w;
    }
  }
}

// Takes the colour out of the darkest cells, towards a grey of the cell's brightness.
void neutraliseDarkCells(const Shared& s, std::vector<int32_t>& win) {
  std::array<int, 4> k{};
  // The inverse gain in Q9 makes the target the sample that white balance would turn into d: with
  // a gain of 2, k is 256, and d = 40 aims at 20 above black.
  for (int p = 0; p < 4; ++p) k[p] = static_cast<int>(512 / s.gains[p] + 0.5f);
  for (int cy = 0; cy < kCells; ++cy) {
    for (int cx = 0; cx < kCells; ++cx) {
      const auto ref = [&](int p) -> int32_t& {
        return win[static_cast<size_t>(2 * cy + (p >> 1)) * kWindow + 2 * cx + (p & 1)];
      };
      int64_t sum = 131072;
      static constexpr int kWeights[4] = {216, 117, 117, 62};
      const uint32_t format = s.src->u32PixelArrayFormat;
      const int code = static_cast<int>((format - 1) & 3u);
      const int order[4][4] = {{0, 1, 2, 3}, {1, 0, 3, 2}, {2, 0, 3, 1}, {3, 1, 2, 0}};
      for (int c = 0; c < 4; ++c)
        sum += int64_t{kWeights[c]} * s.lookup[order[code][c]][ref(order[code][c])];
      // Computed before the loop below changes the cell, so its four samples move towards the same
      // grey.
      const int L = static_cast<int>(std::clamp<int64_t>(s.greenBlack + (sum >> 18), 0, 4095));
      const int d = L - s.greenBlack;
      const bool ramp = L >= s.flat.begin && L < s.flat.end;
      if (!ramp && !(L >= s.greenBlack && L < s.flat.begin)) continue;
      for (int p = 0; p < 4; ++p) {
        const int target = s.black[p] + ((d * k[p] + 256) >> 9);
        int32_t& v = ref(p);
        v = ramp ? v + (((target - v) * s.flat.entries[L - s.flat.begin] + 512) >> 10) : target;
      }
    }
  }
}

// Works on a 12-bit copy of the tile and its apron. Dark cells are neutralised first, so that the
// weights and the unsharp mask both see the changed samples. dst must not share memory with src:
// another thread's window may still need the src samples at the places this tile writes.
void HelvarSharpenTile(const Shared& s, int index, std::vector<int32_t>& win,
                       std::vector<int32_t>& out, std::vector<int32_t>& weights) {
  const OvraImage& src = *s.src;
  const int W = src.i32Width;
  const int H = src.i32Height;
  const Extent ex = extentOf(index % s.tilesX, s.tilesX, W);
  const Extent ey = extentOf(index / s.tilesX, s.tilesY, H);
  for (int y = 0; y < kWindow; ++y) {
    const auto* row = planeRow<const uint16_t>(src, 0, sameColour(ey.window + y, H));
    for (int x = 0; x < kWindow; ++x) {
      win[static_cast<size_t>(y) * kWindow + x] =
          rescale(row[sameColour(ex.window + x, W)], s.bits, 12);
    }
  }
  if (s.flatLevel > 0) neutraliseDarkCells(s, win);
  cellWeights(s, win, index, ex, ey, weights);
  std::array<int, 4> limit{};
  // Caps the detail at 150 after white balance, expressed on each colour's raw scale: a gain of 2
  // allows 75.
  for (int p = 0; p < 4; ++p) limit[p] = static_cast<int>(150 / s.gains[p] + 0.5f);
  const auto at = [&](int x, int y) {
    x = x < 0 ? x & 1 : x >= kWindow ? kWindow - 2 + (x & 1) : x;
    y = y < 0 ? y & 1 : y >= kWindow ? kWindow - 2 + (y & 1) : y;
    return win[static_cast<size_t>(y) * kWindow + x];
  };
  for (int y = ey.begin; y < ey.end; ++y) {
    const int wy = y - ey.window;
    for (int x = ex.begin; x < ex.end; ++x) {
      const int wx = x - ex.window;
      int sum = 0;
      for (int dy = -2; dy <= 2; dy += 2) {
        for (int dx = -2; dx <= 2; dx += 2) sum += at(wx + dx, wy + dy);
      }
      // The steps of 2 above stay on one colour, and 455 / 4096 is close to 1 / 9: a sum of 9000
      // gives 1000.
      const int mean = std::min((sum * 455 + 2048) >> 12, kTwelveBitTop);
      const int v = at(wx, wy);
      const int position = (y & 1) << 1 | (x & 1);
      const int d = std::clamp(v - mean, -limit[position], limit[position]);
      const int w = weights[static_cast<size_t>(wy / 2) * kCells + wx / 2];
      // A weight of 128 adds the difference once. A sample of 1000 over a mean of 960 with w = 64
      // becomes 1000 + 40 * 64 / 128 = 1020.
      out[static_cast<size_t>(y - ey.begin) * kTile + (x - ex.begin)] =
          std::clamp((d * w + 128 * v) >> 7, 0, kTwelveBitTop);
    }
  }
  for (int y = ey.begin; y < ey.end; ++y) {
    auto* row = planeRow<uint16_t>(*s.dst, 0, y);
    for (int x = ex.begin; x < ex.end; ++x) {
      row[x] = static_cast<uint16_t>(
          rescale(out[static_cast<size_t>(y - ey.begin) * kTile + (x - ex.begin)], 12, s.bits));
    }
  }
}

struct Worker {
  const Shared* shared;
  int first;
  int end;
};

void* HelvarSharpenWorker(void* argument) {
  const auto& worker = *static_cast<Worker*>(argument);
  // The buffers are made once per thread and reused, since a tile overwrites whatever it later
  // reads from them.
  std::vector<int32_t> win(static_cast<size_t>(kWindow) * kWindow);
  std::vector<int32_t> out(static_cast<size_t>(kTile) * kTile);
  std::vector<int32_t> weights(static_cast<size_t>(kCells) * kCells);
  for (int i = worker.first; i < worker.end; ++i)
    HelvarSharpenTile(*worker.shared, i, win, out, weights);
  return nullptr;
}

}  // namespace

Status QHelvar_RawSharpen(void* /*memory*/, const OvraImage* src, OvraImage* dst, int32_t strength1,
                          int32_t strength2, int32_t selector, const float gains[4],
                          const uint32_t black[4], float digitalGain, const uint32_t white[4],
                          int32_t toneAmount, int32_t toneSlope, int32_t /*reserved*/,
                          int32_t flatLevel, int32_t regionSwitch) {
  (void)digitalGain;
  // selector is bounded because gainTable shapes that many entries, and sides below 2 are refused
  // because sameColour needs both parities.
  if (src == nullptr || dst == nullptr || gains == nullptr || black == nullptr ||
      white == nullptr || !isHelvarRaw(src->u32PixelArrayFormat) ||
      helvarRawBits(src->u32PixelArrayFormat) == 16 ||
      dst->u32PixelArrayFormat != src->u32PixelArrayFormat || dst->i32Width != src->i32Width ||
      dst->i32Height != src->i32Height || src->i32Width < 2 || src->i32Height < 2 ||
      selector > kTableSize) {
    return kBadArgument;
  }
  Shared s{};
  // The gain test is written as a negation so that NaN is refused too; the tiles later divide by
  // the gains.
  for (int p = 0; p < 4; ++p) {
    // The tables stop at 12 bits, and a level span of nothing has no curve.
    if (white[p] > kTwelveBitTop || black[p] >= white[p] || !(gains[p] > 0)) return kBadArgument;
    s.black[p] = static_cast<int>(black[p]);
    s.white[p] = static_cast<int>(white[p]);
    s.gains[p] = gains[p];
  }
  const uint32_t format = src->u32PixelArrayFormat;
  const int code = static_cast<int>((format - 1) & 3u);
  // The tone curves, the flat record and the guide's brightness all take the green levels of one
  // position, at every bit depth: curves anchored on another position's levels would leave the
  // flat record reading the curve past the white level it was made up to.
  const int greenPosition = code == 0 || code == 3 ? 1 : 0;
  const int gb = s.black[greenPosition];
  const int gw = s.white[greenPosition];
  s.greenBlack = gb;
  // With a selector of 0 both strengths come from strength2, which makes the two gain tables flat.
  const int s1 = effectiveStrength(selector != 0 ? strength1 : strength2);
  const int s2 = effectiveStrength(strength2);
  // A toneSlope of 200 and a toneAmount of 35 give 1.7. Results below 1 are raised to 1, for which
  // sharpenCurves leaves the levels unchanged.
  const double g0 = ((toneSlope * 1.2 / 100) - 1) / 70 * toneAmount + 1;
  const float g = static_cast<float>(std::max(g0, 1.0));
  try {
    const ToneTables tones = sharpenCurves(gb, gw, g);
    s.flat = flatRecord(tones, gb, gw, flatLevel);
    s.boost = brightBoost(tones, gw);
    for (int p = 0; p < 4; ++p) {
      s.lookup[p].assign(4096, 0);
      for (int v = s.black[p] + 1; v < 4096; ++v) {
        // Levels up to black keep 0, and the cap clips what the gain pushes over white. Black 256,
        // white 4095 and a gain of 2 turn level 1000 into 1488, stored as 1488 * 512 = 761856.
        const float balanced = std::min(gains[p] * static_cast<float>(v - s.black[p]),
                                        static_cast<float>(s.white[p] - s.black[p]));
        s.lookup[p][v] = static_cast<uint32_t>(static_cast<double>(balanced * 512) + 0.5);
      }
    }
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  s.centre = gainTable(5, s1, s2, selector);
  s.border = gainTable(20, s1, s2, selector);
  s.src = src;
  s.dst = dst;
  s.bits = helvarRawBits(format);
  s.tilesX = (src->i32Width + kTile - 1) / kTile;
  s.tilesY = (src->i32Height + kTile - 1) / kTile;
  s.flatLevel = flatLevel;
  s.regionSwitch = regionSwitch != 0;

  const int tiles = s.tilesX * s.tilesY;
  std::array<Worker, kThreads> workers{};
  std::array<pthread_t*, kThreads> threads{};
  Status status = kOk;
  for (int k = 0; k < kThreads; ++k) {
    // The last thread also takes the remainder: 10 tiles are split 2, 2, 2 and 4, and with fewer
    // than 4 tiles it does them all.
    workers[k] = {&s, k * (tiles / kThreads),
                  k == kThreads - 1 ? tiles : (k + 1) * (tiles / kThreads)};
    threads[k] = HelvarCreateThread(HelvarSharpenWorker, &workers[k]);
    if (threads[k] == nullptr) {
      status = kHelvarThreadNotStarted;
      break;
    }
  }
  // Threads that did start are joined even when a later one failed, because they hold pointers to
  // s and workers on this stack. After such a failure dst may be written in part.
  for (pthread_t* thread : threads) {
    if (thread == nullptr) continue;
    HelvarJoinThread(thread);
    HelvarFreeThread(thread);
  }
  return status;
}

}  // namespace zephyl
