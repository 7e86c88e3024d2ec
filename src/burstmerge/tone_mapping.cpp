/*
 * Tone-maps a merged Bayer frame by finding one gain for each 2 x 2 cell and scaling the cell's
 * samples with it. HelvarToneMapMerged brings the frame to 12 bits in place, gets the half-size
 * gains from TonemappingBayerResultWithGuided, enlarges them to one per sample and writes 10-bit
 * results. A gain is a ratio: the target luminance, from two fused exposures and the tone curves,
 * over the cell's plain green mean. The exposures include the lens correction and that mean
 * doesn't, so the gain carries both. The gain code and the face guide take samples and black
 * levels at 12 bits, so the scaling to 12 bits has to come first.
 */
#include "burstmerge/tone_mapping.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "burstmerge/driver.h"
#include "burstmerge/images.h"
#include "imgcore/numeric.h"
#include "imgcore/ovra_image.h"
#include "platform/base_memory.h"
#include "runstate/frame.h"

namespace zephyl {
namespace {

constexpr int kGridRows = 13;
constexpr int kGridColumns = 17;
constexpr float kCentreGain = 1.0115879774f;
constexpr int kMidContrast = 20;
// Gains are in 1/64 steps, so the limits 32 and 512 stand for half and eight times.
constexpr int kLowestGain = 32;
constexpr int kHighestGain = 512;
constexpr int kUnitGain = 64;

// The lens shading of the green luminance: three rows and the centre column are the camera's own,
// the rows between follow the centre column's rise from the middle row to the edge row.
using LensGrid = std::array<std::array<float, kGridColumns>, kGridRows>;

// Built on the first call and shared afterwards; callers get a reference to the one static grid.
const LensGrid& lensGainGrid() {
  static const LensGrid grid = [] {
    constexpr std::array<float, kGridColumns> top = {
        2.6928f, 2.3454f, 2.1062f, 1.9207f, 1.7751f, 1.6704f, 1.6027f, 1.5664f, 1.5508f,
        1.5711f, 1.6106f, 1.6775f, 1.7816f, 1.9322f, 2.1206f, 2.3467f, 2.6575f};
    constexpr std::array<float, kGridColumns> middle = {
        1.9958f, 1.7562f, 1.5822f, 1.4172f, 1.2688f, 1.1549f, 1.0719f, 1.0280f, kCentreGain,
        1.0257f, 1.0731f, 1.1525f, 1.2661f, 1.4200f, 1.5889f, 1.7654f, 2.0038f};
    constexpr std::array<float, kGridColumns> bottom = {
        2.7916f, 2.4495f, 2.2074f, 2.0112f, 1.8533f, 1.7428f, 1.6751f, 1.6273f, 1.6172f,
        1.6299f, 1.6727f, 1.7416f, 1.8523f, 2.0116f, 2.2027f, 2.4298f, 2.7258f};
    constexpr std::array<float, kGridRows> centre = {
        1.5508f, 1.3954f, 1.2562f, 1.1407f, 1.0639f, 1.0263f, kCentreGain,
        1.0259f, 1.0811f, 1.1682f, 1.2822f, 1.4313f, 1.6172f};
    LensGrid g{};
    for (int r = 0; r < kGridRows; ++r) {
      const auto& edge = r < 6 ? top : bottom;
      // The share is 0 in row 6, which gives the middle row itself, and 1 in rows 0 and 12, which
      // give the edge rows. Row 3 has (1.1407 - 1.0116) / (1.5508 - 1.0116) = 0.239, so its first
      // column is 1.9958 + 0.697 * 0.239 = 2.163.
      const float share = (centre[r] - kCentreGain) / (centre[r < 6 ? 0 : 12] - kCentreGain);
      for (int c = 0; c < kGridColumns; ++c) g[r][c] = middle[c] + (edge[c] - middle[c]) * share;
    }
    return g;
  }();
  return grid;
}

// The 12-bit linear target of each 8-bit tone-mapped value, straight between the camera's points.
const std::array<uint16_t, 256>& toneTarget() {
  static const std::array<uint16_t, 256> table = [] {
    constexpr std::pair<int, int> kPoints[] = {
        {0, 0},      {16, 56},    {32, 109},   {48, 163},   {64, 232},   {80, 303},   {96, 379},
        {112, 467},  {128, 568},  {144, 683},  {160, 819},  {176, 1000}, {192, 1247}, {208, 1539},
        {224, 1963}, {240, 2604}, {248, 3075}, {252, 3331}, {253, 3395}, {254, 3460}, {255, 3566}};
    std::array<uint16_t, 256> t{};
    for (size_t k = 0; k + 1 < std::size(kPoints); ++k) {
      const auto [x0, y0] = kPoints[k];
      const auto [x1, y1] = kPoints[k + 1];
      // Neighbouring segments both write their shared point, with the same value, so no entry from
      // 0 to 255 is left out. For x = 100 the segment from 96 to 112 gives 379 + 88 * 4 / 16 =
      // 401.
      for (int x = x0; x <= x1; ++x)
        t[x] = static_cast<uint16_t>(y0 + (y1 - y0) * (x - x0) / (x1 - x0));
    }
    return t;
  }();
  return table;
}

// The weight counts in 1/2048: 0 gives b, 2048 gives a, and a larger weight goes past a. For
// example, a = 100, b = 200 and w = 512 give 175. Equal a and b come back unchanged under any
// weight, which the pyramid relies on to rebuild its input exactly.
int16_t blend(int a, int b, int w) {
  return static_cast<int16_t>((a * w + b * (2048 - w) + 1024) >> 11);
}

// Column and row offsets of the two green samples inside a 2 x 2 cell.
struct Greens {
  int g1x, g1y, g2x, g2y;
};

Greens greensOf(uint32_t format) {
  if (greensOnDiagonal(format)) return {0, 0, 1, 1};
  return {1, 0, 0, 1};
}

// The colour (0 R, 1 G1, 2 G2, 3 B) at each raster site of a cell; red's site is the pattern's
// code (RGGB, GRBG, GBRG, BGGR), blue's the opposite corner.
std::array<int, 4> coloursOfCell(uint32_t format) {
  const auto red = static_cast<int>((format - 1) & 3u);
  const Greens gr = greensOf(format);
  std::array<int, 4> colour{};
  colour[static_cast<size_t>(red)] = 0;
  colour[static_cast<size_t>(3 - red)] = 3;
  colour[static_cast<size_t>(2 * gr.g1y + gr.g1x)] = 1;
  colour[static_cast<size_t>(2 * gr.g2y + gr.g2x)] = 2;
  return colour;
}

// A tightly packed signed plane: its pitch is its width, and new samples start at 0. The
// constructor throws std::bad_alloc when memory runs out.
struct Plane16 {
  int w = 0;
  int h = 0;
  std::vector<int16_t> data;
  Plane16() = default;
  Plane16(int width, int height) : w(width), h(height), data(static_cast<size_t>(width) * height) {}
};

// Sizes round up, so a side of 5 becomes 3 and a side of 1 stays 1; no level becomes empty.
Plane16 reduce(const Plane16& src) {
  Plane16 dst((src.w + 1) / 2, (src.h + 1) / 2);
  HelvarPyramidReduce(src.data.data(), src.w, src.w, src.h, dst.data.data(), dst.w);
  return dst;
}

// The caller gives the size because it can't be derived from the source: a side of 3 may come from
// 5 or from 6.
Plane16 enlarge(const Plane16& src, int w, int h) {
  Plane16 dst(w, h);
  HelvarUpsample2x(reinterpret_cast<uint16_t*>(dst.data.data()), w, w, h, src.data.data(), src.w);
  return dst;
}

// Fuses the dark exposure a with the middle one b under the weight c, level by level.
Plane16 fusePyramids(Plane16 a, Plane16 b, Plane16 c) {
  std::vector<Plane16> ga{std::move(a)}, gb{std::move(b)}, gc{std::move(c)};
  std::vector<Plane16> la, lb;
  // Each pass adds one level until neither side exceeds 2. An input that is already 2 x 2 has no
  // detail levels and is simply blended.
  while (std::max(ga.back().w, ga.back().h) > 2) {
    const Plane16 nextA = reduce(ga.back());
    const Plane16 nextB = reduce(gb.back());
    const auto detail = [](const Plane16& fine, const Plane16& coarse) {
      Plane16 up = enlarge(coarse, fine.w, fine.h);
      for (size_t i = 0; i < up.data.size(); ++i) {
        up.data[i] = static_cast<int16_t>(fine.data[i] - up.data[i]);
      }
      return up;
    };
    // The detail is what enlarging the coarser level fails to restore. It has to be taken before
    // the coarser planes are pushed, while back() is still the fine level. The weight plane gets
    // no detail, as it is only read level by level.
    la.push_back(detail(ga.back(), nextA));
    lb.push_back(detail(gb.back(), nextB));
    gc.push_back(reduce(gc.back()));
    ga.push_back(nextA);
    gb.push_back(nextB);
  }
  const size_t top = ga.size() - 1;
  Plane16 r(ga[top].w, ga[top].h);
  for (size_t i = 0; i < r.data.size(); ++i) {
    r.data[i] = blend(ga[top].data[i], gb[top].data[i], gc[top].data[i]);
  }
  // Rebuilds from coarse to fine. Both candidates start from the same enlarged result and differ
  // only in their detail, so the weight chooses between details here and between brightnesses only
  // at the top level. With equal inputs, adding the detail undoes the subtraction above exactly.
  for (size_t k = top; k-- > 0;) {
    Plane16 up = enlarge(r, ga[k].w, ga[k].h);
    for (size_t i = 0; i < up.data.size(); ++i) {
      const int a = static_cast<int16_t>(up.data[i] + la[k].data[i]);
      const int b = static_cast<int16_t>(up.data[i] + lb[k].data[i]);
      up.data[i] = blend(a, b, gc[k].data[i]);
    }
    r = std::move(up);
  }
  return r;
}

// The merged frame reduced by 8, as 8-bit BGR through the gamma curve.
void eighthSizeGuide(const OvraImage& image, const HelvarRawLevels& levels, int black,
                     const HelvarGammaCurve& gamma, OvraImage& bgr) {
  const uint32_t format = image.u32PixelArrayFormat;
  const int code = static_cast<int>((format - 1) & 3u);
  static constexpr int kRed[4] = {0, 1, 2, 3};
  const int red = kRed[code];
  const int blue = 3 - red;
  const int d = std::max(saturateCast<int>(levels.digitalGain + 0.5f), 1);
  for (int j = 0; j < bgr.i32Height; ++j) {
    uint8_t* out = planeRow(bgr, 0, j);
    for (int i = 0; i < bgr.i32Width; ++i) {
      int64_t sum[4] = {};
      for (int y = 0; y < 8; ++y) {
        const auto* row =
            planeRow<const uint16_t>(image, 0, std::min(8 * j + y, image.i32Height - 1));
        for (int x = 0; x < 8; ++x) {
          const int col = std::min(8 * i + x, image.i32Width - 1);
          // The index is the sample's site in the 2 x 2 cell, row parity times 2 plus column
          // parity, which is also how red and blue are numbered. An 8 x 8 block gives 16 samples
          // to each site.
          sum[((8 * j + y) & 1) << 1 | (col & 1)] += row[col];
        }
      }
      // Means of each colour at 10 bits, from samples at 12 bits.
      // Held to white before the digital gain, so that no gain the checks let through overflows.
      const auto mean10 = [&](int64_t s, int count, int position) {
        // The black level comes in at 10 bits, hence the factor 4. Sixteen samples of 1256 over a
        // black of 64 give (20096 - 4096) / 16 = 1000, or 250 at 10 bits; a gain of 2048 in Q10
        // makes that 500.
        const int64_t v = ((s - int64_t{count} * black * 4) / count + 2) >> 2;
        const int64_t balanced =
            std::clamp<int64_t>((levels.gainQ10[position] * v + 512) >> 10, 0, 1024);
        return static_cast<int>(std::min<int64_t>(balanced * d, 1023));
      };
      const int r = mean10(sum[red], 16, red);
      const int b = mean10(sum[blue], 16, blue);
      // Both greens together are 32 samples. Green gets no balance gain, only the digital gain, so
      // red and blue are balanced against it.
      const int64_t green = std::clamp<int64_t>(
          (((sum[0] + sum[1] + sum[2] + sum[3] - sum[red] - sum[blue]) - 32 * int64_t{black} * 4) /
               32 +
           2) >>
              2,
          0, 1023);
      const auto g = static_cast<int>(std::min<int64_t>(green * d, 1023));
      out[3 * i] = static_cast<uint8_t>(gamma[b] >> 6);
      out[3 * i + 1] = static_cast<uint8_t>(gamma[g] >> 6);
      out[3 * i + 2] = static_cast<uint8_t>(gamma[r] >> 6);
    }
  }
}

void bgrToNv21(const OvraImage& bgr, OvraImage& nv21) {
  for (int y = 0; y + 1 < bgr.i32Height; y += 2) {
    uint8_t* chroma = planeRow(nv21, 1, y / 2);
    for (int x = 0; x + 1 < bgr.i32Width; x += 2) {
      int vSum = 0, uSum = 0;
      for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
          const uint8_t* p = planeRow<const uint8_t>(bgr, 0, y + dy) + 3 * (x + dx);
          // The three weights add up to 16384, so Y stays within 0..255.
          const int Y = (1868 * p[0] + 9617 * p[1] + 4899 * p[2] + 8192) >> 14;
          planeRow(nv21, 0, y + dy)[x + dx] = static_cast<uint8_t>(Y);
          vSum += ((p[2] - Y) * 11682 + 8192) >> 14;
          uSum += ((p[0] - Y) * 9241 + 8192) >> 14;
        }
      }
      // The sums cover four pixels, so 512 is four times the chroma midpoint of 128: a grey cell
      // gives 128. The clamp is needed for strong colours, since four pixels of pure red give (512
      // + 512) >> 2 = 256. V is stored before U.
      chroma[x] = static_cast<uint8_t>(std::clamp((vSum + 512) >> 2, 0, 255));
      chroma[x + 1] = static_cast<uint8_t>(std::clamp((uSum + 512) >> 2, 0, 255));
    }
  }
}

// Pulls the fused luminance of the faces towards the middle exposure.
Status faceStep(void* memory, const OvraImage& image, const faceInfo& faces,
                const HelvarRawLevels& levels, const uint32_t black[4],
                const HelvarGammaCurve& gamma, const std::vector<uint8_t>& p2, int w2, int h2,
                Plane16& fused) {
  // Rounding down to an even size keeps the 2 x 2 chroma cells whole and every 8 x 8 block inside
  // the image: a width of 4010 gives 500 columns, which read 4000 samples.
  const int w8 = 2 * (image.i32Width / 16);
  const int h8 = 2 * (image.i32Height / 16);
  if (w8 < 2 || h8 < 2) return kOk;
  OwnedImage bgr = allocateImage(w8, h8, OVRA_PAF_BGR, memory);
  OwnedImage nv21 = allocateImage(w8, h8, OVRA_PAF_YUV420_VUVU, memory);
  OwnedImage gray = allocateImage(w8, h8, OVRA_PAF_GRAY, memory);
  if (!bgr || !nv21 || !gray) return kOutOfMemory;
  for (int y = 0; y < h8; ++y) std::fill_n(planeRow(*gray, 0, y), gray->pi32Pitch[0], 0);
  eighthSizeGuide(image, levels, static_cast<int>(black[0]) / 4, gamma, *bgr);
  bgrToNv21(*bgr, *nv21);
  int radius = 0;
  for (int f = 0; f < faces.lFaceNum; ++f) {
    const OvraRect& face = faces.pFaceRects[f];
    const OvraRect r = {face.left / 8, face.top / 8, face.right / 8, face.bottom / 8};
    radius = std::max(radius, r.right - r.left);
    // Only the inside of the face is marked: edges 80 and 240 become 10 and 30, and columns 11 to
    // 29 are set. A face too small to have an inside at this scale leaves no mark.
    for (int y = std::max(r.top + 1, 0); y < std::min(r.bottom, h8); ++y) {
      for (int x = std::max(r.left + 1, 0); x < std::min(r.right, w8); ++x) {
        planeRow(*gray, 0, y)[x] = 255;
      }
    }
  }
  // Makes the mask follow the edges of the guide. The radius is the width of the widest face, in
  // eighth-size pixels, and serves all faces.
  ZEPHYL_TRY(
      HelvarColorGuidedFilter(memory, nv21.get(), gray.get(), radius, nullptr, gray.get(), 16.0));
  const auto S = [&](int y, int x) { return int{planeRow<const uint8_t>(*gray, 0, y)[x]}; };
  std::vector<uint8_t> mask(static_cast<size_t>(w2) * h2, 0);
  const int mw = std::min(4 * w8, w2);
  const int mh = std::min(4 * h8, h2);
  const auto put = [&](int y, int x, int v) {
    if (y < h2 && x < w2) mask[static_cast<size_t>(y) * w2 + x] = static_cast<uint8_t>(v);
  };
  // Enlarges the mask four times by bilinear steps, from eighth size to the half size of the
  // luminance. Each source pixel lands at offset 2 of its block of four, and v holds 16 times the
  // result: between 0 and 160, the step m = 1 gives 640 / 16 = 40.
  for (int y = 0; y + 1 < h8; ++y) {
    for (int x = 0; x + 1 < w8; ++x) {
      const int a = S(y, x), b = S(y, x + 1), c = S(y + 1, x), d = S(y + 1, x + 1);
      for (int k = 0; k < 4; ++k) {
        const int lk = 4 * a + k * (c - a);
        const int rk = 4 * b + k * (d - b);
        for (int m = 0; m < 4; ++m) {
          const int v = 4 * lk + m * (rk - lk);
          put(4 * y + 2 + k, 4 * x + 2 + m,
              std::clamp(v >= 0 ? v / 16 : -((-v + 15) / 16), 0, 255));
        }
      }
    }
  }
  // The interpolation covers offsets 2 to 4 * w8 - 3, so two pixels along each border take the
  // nearest mask value instead.
  for (int x = 0; x < mw; ++x) {
    for (const int y : {0, 1}) put(y, x, S(0, x >> 2));
    for (const int y : {4 * h8 - 2, 4 * h8 - 1}) put(y, x, S(h8 - 1, x >> 2));
  }
  for (int y = 0; y < mh; ++y) {
    for (const int x : {0, 1}) put(y, x, S(y >> 2, 0));
    for (const int x : {4 * w8 - 2, 4 * w8 - 1}) put(y, x, S(y >> 2, w8 - 1));
    // Columns beyond the enlarged mask repeat its last one, so this has to follow the border
    // writes. The rows below are copied afterwards and so include these columns.
    for (int x = mw; x < w2; ++x) put(y, x, mask[static_cast<size_t>(y) * w2 + mw - 1]);
  }
  for (int y = mh; y < h2; ++y) {
    std::copy_n(mask.begin() + static_cast<ptrdiff_t>(mh - 1) * w2, w2,
                mask.begin() + static_cast<ptrdiff_t>(y) * w2);
  }
  ZEPHYL_TRY(HelvarBoxMean8u(memory, mask.data(), w2, h2, w2, 4, 0));
  for (size_t i = 0; i < fused.data.size(); ++i) {
    // p2 is widened to the scale of the fused plane before mixing. A mask of 64 gives the weight
    // 1032, about half; a mask of 0 still gives 8, a shift of 1/256 of the difference.
    fused.data[i] = blend((p2[i] << 4) | 8, fused.data[i], (mask[i] << 4) | 8);
  }
  return kOk;
}

}  // namespace

// The gain map is written only by the last loop, so an earlier error return leaves it untouched.
// The level record is read only when faces are handled.
Status TonemappingBayerResultWithGuided(void* memory, const OvraImage* image, uint16_t* gainMap,
                                        int w2, int h2, const HelvarRawLevels* levels,
                                        uint32_t /*mode*/, const uint32_t black[4], float ispGain,
                                        const HelvarGammaCurve* gamma, HelvarRunTuning* tuning) {
  const uint32_t format = image->u32PixelArrayFormat;
  if (format < OVRA_PAF_RAW10 || format > OVRA_PAF_RAW10 + 3 || w2 < 2 || h2 < 2) {
    return kBadArgument;
  }
  const HelvarGammaCurve& T = *gamma;
  const int n = w2 * h2;
  std::vector<uint8_t> p0, p1, p2;
  Plane16 a, b, c;
  std::vector<uint16_t> b0;
  try {
    p0.resize(n), p1.resize(n), p2.resize(n), b0.resize(n);
    a = Plane16(w2, h2), b = Plane16(w2, h2), c = Plane16(w2, h2);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  const Greens gr = greensOf(format);
  const LensGrid& grid = lensGainGrid();
  // A quarter image smaller than the grid keeps cells of one quad.
  const int cellW = std::max(w2 / 16, 1);
  const int cellH = std::max(h2 / 12, 1);
  // The higher the gain already applied, the less the second exposure is brightened: it is 8, 4 or
  // 2 times the first. For v = 800 the first looks up entry 100, the second entry 800, 400 or 200.
  const int shift = ispGain <= 1.2 ? 0 : ispGain <= 1.8 ? 1 : 2;
  for (int i = 0; i < h2; ++i) {
    const auto* row1 = planeRow<const uint16_t>(*image, 0, 2 * i + gr.g1y);
    const auto* row2 = planeRow<const uint16_t>(*image, 0, 2 * i + gr.g2y);
    const int r = std::min(12 * i / h2, kGridRows - 2);
    const int dy = i - r * cellH;
    for (int j = 0; j < w2; ++j) {
      const int col = std::min(16 * j / w2, kGridColumns - 2);
      const int dx = j - col * cellW;
      const int ex = (col + 1) * cellW - j;
      const float top =
          grid[r][col] * static_cast<float>(ex) + grid[r][col + 1] * static_cast<float>(dx);
      const float bottom =
          grid[r + 1][col] * static_cast<float>(ex) + grid[r + 1][col + 1] * static_cast<float>(dx);
      const float value = (top * static_cast<float>(cellH - dy) + bottom * static_cast<float>(dy)) /
                          static_cast<float>(cellW * cellH) / kCentreGain * 1024;
      const auto gain = static_cast<int64_t>(value + 0.5f);
      const int g1 = row1[2 * j + gr.g1x];
      const int g2 = row2[2 * j + gr.g2x];
      const int s = g1 + g2 - static_cast<int>(black[1]) - static_cast<int>(black[2]);
      const int64_t p = int64_t{s} * gain;
      // 8388095 is the largest product that still rounds to 8191; one more would give 8192. Sums
      // below black become 0.
      const int v = p > 8388095 ? 8191 : static_cast<int>(std::max<int64_t>(0, (p + 512) >> 10));
      const size_t k = static_cast<size_t>(i) * w2 + j;
      p1[k] = static_cast<uint8_t>(T[std::min((v + 4) >> 3, 1023)] >> 6);
      p2[k] = static_cast<uint8_t>(T[std::min((v + (1 << shift >> 1)) >> shift, 1023)] >> 6);
      const int q = p1[k];
      // The weight of the dark exposure rises with brightness, twice as steeply between 64 and
      // 128. The pieces meet at 64 and 192, and 255 stays 255.
      p0[k] = static_cast<uint8_t>(q <= 64 ? q : q <= 128 ? 2 * q - 64 : 192 + (q - 128) / 2);
      // The mean of the two greens above black, without the lens gain; it is the divisor of the
      // final gain.
      b0[k] = static_cast<uint16_t>((std::clamp(s, 0, 8191) + 1) >> 1);
    }
  }
  ZEPHYL_TRY(HelvarBoxMean8u(memory, p0.data(), w2, h2, w2, 5, 0));
  // Replaces the caller's value in its own record. It has to be set before HelvarToneCurveMap,
  // which reads it for the S-curve; without tuning that curve is neutral.
  if (tuning != nullptr) tuning->midContrast = kMidContrast;
  for (int k = 0; k < n; ++k) {
    // Widens 8 bits to 12 and adds half a step, so each value sits in the middle of its range.
    a.data[k] = static_cast<int16_t>((p1[k] << 4) | 8);
    b.data[k] = static_cast<int16_t>((p2[k] << 4) | 8);
    c.data[k] = static_cast<int16_t>((p0[k] << 4) | 8);
  }
  Plane16 fused;
  try {
    fused = fusePyramids(std::move(a), std::move(b), std::move(c));
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  // No face list is no faces.
  const faceInfo* faces = tuning ? tuning->faceList : nullptr;
  if (faces != nullptr && faces->lFaceNum > 0 && faces->pFaceRects != nullptr &&
      image->i32Width >= 16 && image->i32Height >= 16) {
    ZEPHYL_TRY(faceStep(memory, *image, *faces, *levels, black, T, p2, w2, h2, fused));
  }
  std::vector<uint16_t> toned(n);
  HelvarToneCurveMap(toned.data(), fused.data.data(), w2, h2, tuning);
  const auto& target = toneTarget();
  for (int k = 0; k < n; ++k) {
    // A cell at or below black would divide by zero, so it keeps a gain of one.
    if (b0[k] < 1) {
      gainMap[k] = kUnitGain;
      continue;
    }
    // A toned value of 512 selects entry 128, which is 568; over a green mean of 400 the gain is
    // 568 * 64 / 400 = 90, about 1.4 times.
    const int q = target[toned[k] >> 2] * 64 / b0[k];
    gainMap[k] = static_cast<uint16_t>(q > kHighestGain   ? kHighestGain
                                       : q <= kLowestGain ? kLowestGain
                                                          : q);
  }
  return kOk;
}

Status HelvarToneMapMerged(void* memory, HelvarHandle* handle, OvraImage* out,
                           HelvarRunTuning* tuning) {
  HelvarHandle& h = *handle;
  const int w = out->i32Width;
  const int h2 = out->i32Height / 2;
  const int w2 = w / 2;
  // The tone mapping works on 12-bit samples and their black levels.
  for (int y = 0; y < out->i32Height; ++y) {
    auto* row = planeRow<uint16_t>(*out, 0, y);
    for (int x = 0; x < w; ++x) row[x] = static_cast<uint16_t>(row[x] >> 2);
  }
  uint32_t black[4];
  for (int p = 0; p < 4; ++p) black[p] = h.stParam.blackLevel[p] * 4;
  std::puts("Enter TonemappingBayerResultWithGuided");
  std::vector<uint16_t> half, full;
  std::vector<int16_t> padded;
  try {
    half.resize(static_cast<size_t>(w2) * h2);
    padded.resize(static_cast<size_t>(w2 + 4) * (h2 + 4));
    full.resize(static_cast<size_t>(w) * out->i32Height);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  const Status toned = TonemappingBayerResultWithGuided(
      memory, out, half.data(), w2, h2, &h.stLevels, h.u32Mode, black, h.stLevels.digitalGain,
      &HelvarSelectGammaCurve(h.u32Mode), tuning);
  if (toned != kOk) {
    // Without gains the frame keeps its merged values at its own depth.
    std::fill(half.begin(), half.end(), kUnitGain);
  }
  // Gains end at 512, so reading them as signed 16-bit values changes nothing.
  HelvarPadPlane(reinterpret_cast<const int16_t*>(half.data()), w2, h2, padded.data(), w2 + 4,
                 h2 + 4);
  HelvarUpsampleGain(reinterpret_cast<int16_t*>(full.data()), w, out->i32Height, w, padded.data(),
                     w2 + 4, h2 + 4, w2 + 4, nullptr, 1);
  const uint32_t format = out->u32PixelArrayFormat;
  const Greens gr = greensOf(format);
  // Each sample takes its colour's black level, whatever the pattern.
  const std::array<int, 4> colour = coloursOfCell(format);
  for (int i = 0; i < h2; ++i) {
    uint16_t* rows[2] = {planeRow<uint16_t>(*out, 0, 2 * i),
                         planeRow<uint16_t>(*out, 0, 2 * i + 1)};
    for (int j = 0; j < w2; ++j) {
      const int g1 = rows[gr.g1y][2 * j + gr.g1x];
      const int g2 = rows[gr.g2y][2 * j + gr.g2x];
      // Both greens are read before the inner loop overwrites the cell, so all four samples share
      // one brightness.
      const int m =
          ((g1 - static_cast<int>(black[1])) + (g2 - static_cast<int>(black[2])) + 1) >> 1;
      for (int p = 0; p < 4; ++p) {
        const int y = 2 * i + (p >> 1);
        const int x = 2 * j + (p & 1);
        int q = static_cast<int16_t>(full[static_cast<size_t>(y) * w + x]);
        // From 1792 to 3840 the gain fades to 64, which keeps highlights from being scaled. The
        // constant 113664 is 64 * 1792 less 1024 for rounding, so there is no jump at the start. A
        // gain of 128 at m = 2816 becomes 96.
        if (m >= 1792) {
          const int mm = std::min(m, 3840);
          q = ((3840 - mm) * q + 64 * mm - 113664) >> 11;
        }
        const int b = static_cast<int>(black[colour[static_cast<size_t>(p)]]);
        const int v = rows[p >> 1][x];
        // Only the part above black is scaled. With black 256, sample 656 and gain 90, it is 256 +
        // 563 = 819, stored as 205. The value is still at 12 bits here, and 4093 is the largest
        // that rounds to 1023.
        const int out10 = b + (((v - b) * q + 32) >> 6);
        rows[p >> 1][x] =
            static_cast<uint16_t>(out10 > 4093 ? 1023 : std::max(0, (out10 + 2) >> 2));
      }
    }
  }
  // The status of the gain step is returned even though the frame has been finished with unit
  // gains.
  return toned;
}

}  // namespace zephyl
