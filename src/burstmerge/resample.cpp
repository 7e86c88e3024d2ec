/*
 * Reduces a YUV image by a factor of 1 to 8, or a RAW one by 2, 4 or 8, into byte planes, and
 * doubles a plane of 16-bit samples. HelvarResample cuts the region, then picks a kernel by pixel
 * format: RAW samples lose their black level and pass through a gamma curve built from knots,
 * while YUV samples are averaged over sparse taps. The tap tables are indexed by the factor, so it
 * has to be checked before a kernel runs. The kernels share just these constant tables and the two
 * curves, and write into planes that the caller provides.
 */
#include "burstmerge/resample.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "imgcore/numeric.h"
#include "imgcore/ovra_image.h"

namespace zephyl {
namespace {

struct Knot {
  int index;
  int value;
};

// The curves are straight between these points; the flat top before the last value keeps the
// table's end where the camera's own curve has it.
constexpr Knot kFirstCurve[] = {
    {0, 0},       {1, 71},      {2, 143},     {4, 286},     {8, 576},     {16, 1185},
    {32, 2368},   {64, 4416},   {128, 7616},  {256, 11392}, {511, 14466}, {512, 14464},
    {768, 15872}, {985, 16320}, {991, 16320}, {992, 16328}, {1023, 16328}};
constexpr Knot kSecondCurve[] = {
    {0, 0},       {1, 75},      {2, 151},     {4, 302},     {8, 608},     {16, 1249},
    {32, 2496},   {64, 4352},   {128, 6912},  {256, 10240}, {511, 13570}, {512, 13568},
    {768, 15104}, {985, 16320}, {991, 16320}, {992, 16328}, {1023, 16328}};

// Fills the 1024 entries segment by segment in integers, so the knots must rise in index and run
// from 0 to 1023. A shared knot is written twice with one value. Between {4, 286} and {8, 576},
// entry 5 is 286 + 290 * 1 / 4 = 358.
template <size_t N>
HelvarGammaCurve buildCurve(const Knot (&knots)[N]) {
  HelvarGammaCurve curve{};
  for (size_t k = 0; k + 1 < N; ++k) {
    const Knot a = knots[k];
    const Knot b = knots[k + 1];
    for (int i = a.index; i <= b.index; ++i) {
      curve[i] = static_cast<uint16_t>(a.value + (b.value - a.value) * (i - a.index) /
                                                     std::max(b.index - a.index, 1));
    }
  }
  return curve;
}

template <typename T>
T clampTo(T v, T lo, T hi) {
  return std::min(std::max(v, lo), hi);
}

struct Region {
  int left, top, width, height;  // width and height cut to a multiple of 2 * factor
};

// A null rect means the whole image; its bounds are inclusive, hence the + 1. The cut gives the
// output even sides: a width of 4010 at factor 8 loses 10 and makes 500 columns. A rectangle
// turned inside out becomes an empty region, for which the kernels' loops do nothing.
Region regionOf(const OvraImage& src, const OvraRect* rect, int factor) {
  OvraRect r = rect ? *rect : OvraRect{0, 0, src.i32Width - 1, src.i32Height - 1};
  int w = r.right + 1 - r.left;
  int h = r.bottom + 1 - r.top;
  w -= w % (2 * factor);
  h -= h % (2 * factor);
  return {r.left, r.top, std::max(w, 0), std::max(h, 0)};
}

// Where the greens and the other two colours of a RAW cell lie.
struct CellPositions {
  // Positions count the cell in reading order: bit 1 is the row and bit 0 the column, so 2 is the
  // lower left sample.
  int red;
  int blue;
  int green1;
  int green2;
};

// The low two bits of format - 1 give the pattern, in the same order as kPatterns in
// HelvarRawFormatInfo; the two have to change together.
CellPositions cellPositions(uint32_t format) {
  switch ((format - 1) & 3u) {
    case 0:  // RGGB
      return {0, 3, 1, 2};
    case 1:  // GRBG
      return {1, 2, 0, 3};
    case 2:  // GBRG
      return {2, 1, 0, 3};
    default:  // BGGR
      return {3, 0, 1, 2};
  }
}

// The RAW kernel at factor 2: the gamma luma of the two greens of each cell.
void rawHalf(const OvraImage& src, OvraImage& dst, const Region& g, const HelvarRawLevels& levels) {
  const int bits = helvarRawBits(src.u32PixelArrayFormat);
  const CellPositions cell = cellPositions(src.u32PixelArrayFormat);
  const HelvarGammaCurve& gamma = HelvarSelectGammaCurve(0);
  const int black = static_cast<int>(levels.black[1] + levels.black[2]);
  // Half of the final step. The shift of bits - 9 is one bit for the mean of two greens and bits -
  // 10 to come down to 10 bits: at 12 bits, a sum of 4000 above black gives (4000 + 4) >> 3 = 500.
  const int round = 1 << (bits - 10);
  const int shift = bits - 9;
  // An even start keeps the positions from cellPositions valid for a rectangle with odd bounds.
  const int x0 = g.left & ~1;
  const int y0 = g.top & ~1;
  for (int j = 0; j < g.height / 2; ++j) {
    const auto* rows = planeRow<const uint16_t>(src, 0, y0 + 2 * j);
    const auto* next = planeRow<const uint16_t>(src, 0, y0 + 2 * j + 1);
    uint8_t* out = planeRow(dst, 0, j);
    for (int i = 0; i < g.width / 2; ++i) {
      const int x = x0 + 2 * i;
      const auto sample = [&](int position) {
        return int{(position >> 1 ? next : rows)[x + (position & 1)]};
      };
      const int v =
          clampTo((sample(cell.green1) + sample(cell.green2) - black + round) >> shift, 0, 1023);
      // From 14 bits to 8; the curve's top, 16328, becomes 255.
      out[i] = static_cast<uint8_t>(gamma[v] >> 6);
    }
  }
}

// The RAW kernels at factors 4 and 8: each block's colours at a linear 12-bit scale, then white
// balance, digital gain, gamma and luma.
Status rawReduce(const OvraImage& src, OvraImage& dst, const Region& g, int factor,
                 const HelvarRawLevels& levels, int32_t black) {
  const int bits = helvarRawBits(src.u32PixelArrayFormat);
  const CellPositions cell = cellPositions(src.u32PixelArrayFormat);
  const HelvarGammaCurve& gamma = HelvarSelectGammaCurve(0);
  const int ow = g.width / factor;
  const int oh = g.height / factor;
  // The first pass stores linear red, green and blue triplets here, the second turns them into
  // planes. The type is signed because at factor 4 a value below black stays negative until the
  // balance clamps it.
  std::vector<int16_t> scratch;
  try {
    scratch.resize(static_cast<size_t>(3) * ow * oh);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  const int perColour = factor * factor / 4;  // samples of red or blue in a block
  // The mean of each colour at 12-bit scale, rounded, from the sum of a block.
  const auto atTwelveBits = [&](int64_t sum, int count, int64_t blackSum) {
    const int64_t x = sum - blackSum;
    // count samples at `bits` bits to four times their mean at 10 bits
    const int shift = bits - 12 + (count == 4 ? 2 : count == 8 ? 3 : count == 16 ? 4 : 5);
    // Factor 4 floors and does not clamp. At 10 bits its 4 samples make the shift 0, for which the
    // rounding term below, 1 << (shift - 1), would be undefined. At factor 8, 16 samples at 10
    // bits averaging 100 above black sum to 1600, and (1600 + 2) >> 2 = 400.
    if (factor == 4) return static_cast<int>(x >> (shift));
    return static_cast<int>(clampTo<int64_t>((x + (int64_t{1} << (shift - 1))) >> shift, 0, 4095));
  };
  for (int j = 0; j < oh; ++j) {
    for (int i = 0; i < ow; ++i) {
      int64_t sum[4] = {};
      for (int y = 0; y < factor; ++y) {
        const int rowIndex = g.top + factor * j + y;
        const auto* row = planeRow<const uint16_t>(src, 0, rowIndex);
        for (int x = 0; x < factor; ++x) {
          const int col = g.left + factor * i + x;
          // The parity of the frame position picks the colour, not the place in the block, so a
          // rectangle may start on an odd row or column. The factor is even, so each of the four
          // sums still gets a quarter of the samples.
          sum[(rowIndex & 1) << 1 | (col & 1)] += row[col];
        }
      }
      int16_t* s = &scratch[(static_cast<size_t>(j) * ow + i) * 3];
      // Factor 4 takes its black levels from levels; factor 8 uses the single black argument for
      // the three colours.
      if (factor == 4) {
        // black levels by colour, as the resampler's caller stored them
        s[0] = static_cast<int16_t>(atTwelveBits(sum[cell.red], 4, 4 * int64_t{levels.black[0]}));
        // Eight greens in one shift: 3 bits for their mean and bits - 12 to reach 12 bits make
        // bits - 9.
        s[1] = static_cast<int16_t>((sum[cell.green1] + sum[cell.green2] -
                                     4 * int64_t{levels.black[1] + levels.black[2]} + 1) >>
                                    (bits - 9));
        s[2] = static_cast<int16_t>(atTwelveBits(sum[cell.blue], 4, 4 * int64_t{levels.black[2]}));
      } else {
        s[0] = static_cast<int16_t>(
            atTwelveBits(sum[cell.red], perColour, perColour * int64_t{black}));
        s[1] = static_cast<int16_t>(atTwelveBits(sum[cell.green1] + sum[cell.green2], 2 * perColour,
                                                 2 * perColour * int64_t{black}));
        s[2] = static_cast<int16_t>(
            atTwelveBits(sum[cell.blue], perColour, perColour * int64_t{black}));
      }
    }
  }
  const int d = saturateCast<int>(levels.digitalGain + 0.5f);
  const int gainR = levels.gainQ10[cell.red];
  const int gainB = levels.gainQ10[cell.blue];
  const int gainG = levels.gainQ10[cell.green1];
  for (int j = 0; j < oh; ++j) {
    uint8_t* luma = planeRow(dst, 0, j);
    uint8_t* high = planeRow(dst, 1, j);
    uint8_t* low = planeRow(dst, 2, j);
    for (int i = 0; i < ow; ++i) {
      const int16_t* s = &scratch[(static_cast<size_t>(j) * ow + i) * 3];
      // Any gains that the checks let through: the product in 64 bits, and held to white before
      // the digital gain, which cannot make it darker.
      const auto balanced = [d](int gain, int value) {
        // The shift is 10 for the Q10 gain and 2 more to go from 12 bits to 10: a gain of 2048 on
        // 1000 gives 500. The cap of 1023 on the next line keeps the result an index into gamma.
        const int64_t v = std::clamp<int64_t>((int64_t{gain} * value + 2048) >> 12, 0, 1024);
        return static_cast<int>(std::min<int64_t>(v * d, 1023));
      };
      const int r = balanced(gainR, s[0]);
      const int gr = balanced(gainG, s[1]);
      const int b = balanced(gainB, s[2]);
      // The weights add up to 32769, about 1 << 15, and the other 6 bits of the shift go from 14
      // bits to 8. A white of 16328 in the three colours gives 255, and the sum stays inside an
      // int.
      luma[i] = static_cast<uint8_t>(clampTo(
          (9798 * gamma[r] + 19235 * gamma[gr] + 3736 * gamma[b] + (1 << 20)) >> 21, 0, 255));
      // Both forms carry a total weight of 4, so the top is 4 * 1023 = 4092 and fits 12 bits. At
      // factor 4 a gr of 500 gives 2000, stored as 7 and 208.
      const int brightness = factor == 4 ? 4 * gr : r + 2 * gr + b;
      high[i] = static_cast<uint8_t>(brightness >> 8);
      low[i] = static_cast<uint8_t>(brightness & 255);
    }
  }
  return kOk;
}

// The YUV sources, read through one accessor each: luma at (x, y), and the chroma co-sited with it.
struct YuvSource {
  const OvraImage& image;
  bool verticalHalf;  // 4:2:0: a chroma row for every two luma rows
  bool interleaved;
  bool vFirst;

  uint8_t y(int x, int row) const { return planeRow(image, 0, row)[x]; }
  int chromaRow(int row) const { return verticalHalf ? row / 2 : row; }
  uint8_t u(int cx, int crow) const {
    // An interleaved chroma pair takes two bytes, and vFirst swaps which of them is U; planar
    // images ignore the flag.
    if (interleaved) return planeRow(image, 1, crow)[2 * cx + (vFirst ? 1 : 0)];
    return planeRow(image, 1, crow)[cx];
  }
  uint8_t v(int cx, int crow) const {
    if (interleaved) return planeRow(image, 1, crow)[2 * cx + (vFirst ? 0 : 1)];
    return planeRow(image, 2, crow)[cx];
  }
};

// The taps of one factor: offsets inside the output's block along both axes, and the mean.
struct TapGrid {
  int count;
  std::array<int, 3> at;
  int64_t multiplier;  // of the sum
  int shift;
};

// Indexed by factor, with entry 0 as a filler. The taps form a count x count grid: four samples
// are averaged by a shift of 2, nine by a product with 116508, just under 2^20 / 9, and a floor,
// so a sum of 1000 gives 111.
constexpr TapGrid kTaps[9] = {{1, {0}, 1, 0},
                              {2, {0, 1}, 1, 2},
                              {2, {0, 1}, 1, 2},
                              {2, {0, 2}, 1, 2},
                              {2, {0, 2}, 1, 2},
                              {3, {0, 2, 4}, 116508, 20},
                              {3, {0, 2, 4}, 116508, 20},
                              {3, {0, 3, 6}, 116508, 20},
                              {3, {0, 3, 6}, 116508, 20}};

void yuvReduce(const YuvSource& src, OvraImage& dst, const Region& g, int f) {
  const int ow = g.width / f;
  const int oh = g.height / f;
  const int cLeft = g.left / 2;
  for (int i = 0; i < oh; ++i) {
    uint8_t* outY = planeRow(dst, 0, i);
    uint8_t* outU = planeRow(dst, 1, i);
    uint8_t* outV = planeRow(dst, 2, i);
    for (int j = 0; j < ow; ++j) {
      if (f == 1) {
        const int row = g.top + i;
        const int crow = src.chromaRow(row);
        const int k = cLeft + j / 2;
        // At the left edge the first chroma sample stands in for the one before it, and the mean
        // is then that sample itself.
        const int before = std::max(k - 1, 0);
        outY[j] = src.y(g.left + j, row);
        const bool even = (j & 1) == 0;
        // Chroma is doubled across: U is taken as it is at even columns and V at odd ones, while
        // the columns between take a floored mean with the sample before.
        outU[j] = even ? src.u(k, crow)
                       : static_cast<uint8_t>((src.u(before, crow) + src.u(k, crow)) >> 1);
        outV[j] = even ? static_cast<uint8_t>((src.v(before, crow) + src.v(k, crow)) >> 1)
                       : src.v(k, crow);
        continue;
      }
      const TapGrid& taps = kTaps[f];
      int64_t sy = 0;
      int64_t su = 0;
      int64_t sv = 0;
      for (int a = 0; a < taps.count; ++a) {
        const int row = g.top + f * i + taps.at[a];
        for (int b = 0; b < taps.count; ++b) {
          const int col = f * j + taps.at[b];
          sy += src.y(g.left + col, row);
          const int crow = src.chromaRow(row);
          // The chroma column follows from the tap, not from the output column: taps at 0 and 2
          // read two chroma samples, taps at 0 and 1 the same one twice.
          const int ccol = cLeft + col / 2;
          su += src.u(ccol, crow);
          sv += src.v(ccol, crow);
        }
      }
      outY[j] = static_cast<uint8_t>((sy * taps.multiplier) >> taps.shift);
      // At factor 2 an output pixel is as wide as one chroma sample, so chroma is read directly
      // instead of from the sums: one sample for 4:2:0, the mean of two rows for planar 4:2:2, the
      // upper row for interleaved 4:2:2.
      if (f == 2) {
        const int row = g.top + 2 * i;
        const int ccol = cLeft + j;
        if (src.verticalHalf) {
          outU[j] = src.u(ccol, g.top / 2 + i);
          outV[j] = src.v(ccol, g.top / 2 + i);
        } else if (!src.interleaved) {
          outU[j] = static_cast<uint8_t>((src.u(ccol, row) + src.u(ccol, row + 1)) >> 1);
          outV[j] = static_cast<uint8_t>((src.v(ccol, row) + src.v(ccol, row + 1)) >> 1);
        } else {
          outU[j] = src.u(ccol, row);
          outV[j] = src.v(ccol, row);
        }
      } else {
        outU[j] = static_cast<uint8_t>((su * taps.multiplier) >> taps.shift);
        outV[j] = static_cast<uint8_t>((sv * taps.multiplier) >> taps.shift);
      }
    }
  }
}

// Packed 4:2:2 rows hold pixel pairs as words Y0 U Y1 V. Each output of a step averages some of
// its words byte by byte; the luma comes from byte 0 or, for a second output, byte 2.
struct PackedStep {
  // A step covers whole pairs, so 2 * pairs equals factor * outputs. Odd factors need two outputs
  // per step: 3 pixels end inside a pair, 6 do not.
  int pairs;                // per step
  int outputs;              // per step
  std::array<int, 3> rows;  // from the block's first row
  int rowCount;
  std::array<std::array<int, 3>, 2> pairList;  // per output, from the step's first pair
  int pairCount;
};

// Indexed by factor like kTaps. Entry 0 has no outputs, and packedReduce divides by that number,
// so the factor has to be at least 1.
constexpr PackedStep kPackedSteps[9] = {{},
                                        {1, 2, {0}, 1, {{{0}, {0}}}, 1},
                                        {1, 1, {0, 1}, 2, {{{0}, {0}}}, 1},
                                        {3, 2, {0, 1, 2}, 3, {{{0, 1}, {1, 2}}}, 2},
                                        {2, 1, {0, 2}, 2, {{{0, 1}, {0, 1}}}, 2},
                                        {5, 2, {0, 2, 4}, 3, {{{0, 1, 2}, {2, 3, 4}}}, 3},
                                        {3, 1, {0, 2, 4}, 3, {{{0, 1, 2}, {0, 1, 2}}}, 3},
                                        {7, 2, {0, 3, 6}, 3, {{{0, 1, 3}, {3, 5, 6}}}, 3},
                                        {4, 1, {0, 3, 6}, 3, {{{0, 1, 3}, {0, 1, 3}}}, 3}};

void packedReduce(const OvraImage& src, OvraImage& dst, const Region& g, int f) {
  const PackedStep& step = kPackedSteps[f];
  const int ow = g.width / f;
  const int oh = g.height / f;
  const int pairsInRow = src.i32Width / 2;
  for (int i = 0; i < oh; ++i) {
    // The pair is held inside the row because factor 1 also reads the pairs before and after,
    // which the row's ends lack. The row is not held, so the region has to lie inside the image.
    const auto word = [&](int row, int pair) {
      return planeRow<const uint8_t>(src, 0, g.top + f * i + row) +
             4 * std::clamp(pair, 0, pairsInRow - 1);
    };
    uint8_t* out[3] = {planeRow(dst, 0, i), planeRow(dst, 1, i), planeRow(dst, 2, i)};
    for (int o = 0; o < ow; ++o) {
      // regionOf leaves ow even, so a step of two outputs is written whole. At factor 3, output 5
      // is the second output of step 2.
      const int stepIndex = o / step.outputs;
      const int which = o % step.outputs;
      const int first = g.left / 2 + step.pairs * stepIndex;
      const auto& list = step.pairList[which];
      int value[4] = {};
      if (f == 1) {
        const int k = first;
        const uint8_t* w = word(0, k);
        const uint8_t* before = word(0, k - 1);
        const uint8_t* after = word(0, k + 1);
        value[0] = which == 0 ? w[0] : w[2];
        // The first pixel takes the pair's own U and a V averaged with the pair before; the second
        // takes the pair's own V and a U averaged with the pair after.
        value[1] = which == 0 ? w[1] : (w[1] + after[1]) >> 1;
        value[3] = which == 0 ? (before[3] + w[3]) >> 1 : w[3];
      } else if (f == 2) {
        const uint8_t* a = word(0, first);
        const uint8_t* b = word(1, first);
        value[0] = (a[0] + a[2] + b[0] + b[2]) >> 2;
        value[1] = (a[1] + b[1]) >> 1;
        value[3] = (a[3] + b[3]) >> 1;
      } else if (f == 4) {
        for (int byte = 0; byte < 4; ++byte) {
          int sum = 0;
          for (const int row : {0, 2}) {
            for (int p = 0; p < 2; ++p) sum += word(row, first + list[p])[byte];
          }
          value[byte] = sum >> 2;
        }
      } else if (f == 3) {
        for (int byte = 0; byte < 4; ++byte) {
          const int b = byte == 0 && which == 1 ? 2 : byte;
          int four = 0;
          for (const int row : {0, 1}) {
            for (int p = 0; p < 2; ++p) four += word(row, first + list[p])[b];
          }
          const int two = (word(2, first + list[0])[b] + word(2, first + list[1])[b]) >> 1;
          // Two floored means are joined with weights 4 and 2 over 6; 174763 is just above 2^20 /
          // 6, so exact multiples of 6 survive the floor. Sums of 406 over four and 221 over two
          // give 101 and 110, then (220 + 404) / 6 = 104.
          value[byte] = static_cast<int>((int64_t{2 * two + 4 * (four >> 2)} * 174763) >> 20);
        }
      } else {
        // Eight words through a floor mean, and the ninth (the last row's third pair) on its own.
        const int lumaByte = which == 0 ? 0 : 2;
        for (int byte = 0; byte < 4; ++byte) {
          // The second output of factor 7 takes its mean's luma from byte 0 all the same.
          const int meanByte = byte == 0 ? (f == 7 ? 0 : lumaByte) : byte;
          const int ninthByte = byte == 0 ? lumaByte : byte;
          int eight = 0;
          for (int r = 0; r < 2; ++r) {
            for (int p = 0; p < 3; ++p) eight += word(step.rows[r], first + list[p])[meanByte];
          }
          for (int p = 0; p < 2; ++p) eight += word(step.rows[2], first + list[p])[meanByte];
          const int ninth = word(step.rows[2], first + list[2])[ninthByte];
          // The floored mean counts eight times and the ninth sample once: a sum of 805 gives 100,
          // and with a ninth of 110 the value is 910 / 9, floored to 101.
          value[byte] = static_cast<int>((int64_t{8 * (eight >> 3) + ninth} * 116508) >> 20);
        }
      }
      // The planes take bytes 0, 1 and 3; the luma of a second output was already put into
      // value[0].
      out[0][o] = static_cast<uint8_t>(value[0]);
      out[1][o] = static_cast<uint8_t>(value[1]);
      out[2][o] = static_cast<uint8_t>(value[3]);
    }
  }
}

}  // namespace

// Both curves are built on the first call and live until the program ends, so a caller may keep
// the reference.
const HelvarGammaCurve& HelvarSelectGammaCurve(uint32_t mode) {
  static const HelvarGammaCurve first = buildCurve(kFirstCurve);
  static const HelvarGammaCurve second = buildCurve(kSecondCurve);
  return mode == 257 ? second : first;
}

void HelvarRawFormatInfo(uint32_t format, uint16_t* bits, uint32_t* pattern) {
  if (!isHelvarRaw(format)) return;
  static constexpr uint32_t kPatterns[4] = {100, 102, 103, 101};
  *bits = static_cast<uint16_t>(helvarRawBits(format));
  *pattern = kPatterns[(format - 1) & 3u];
}

Status HelvarResample(const OvraImage* src, OvraImage* dst, void* /*reserved*/,
                      const OvraRect* rect, int factor, const HelvarRawLevels* levels,
                      uint32_t /*mode*/, int32_t black) {
  if (factor < 1) return kBadArgument;
  // The order of these checks counts: a factor below 1 is refused even with null images, and one
  // above 8 must be gone before kTaps and kPackedSteps, whose last index is 8, are read.
  if (factor > 8 || src == nullptr || dst == nullptr) return kOk;
  const Region g = regionOf(*src, rect, factor);
  const uint32_t format = src->u32PixelArrayFormat;
  if (isHelvarRaw(format)) {
    // Without levels a RAW frame is not reduced, yet the status is kOk, so the caller cannot tell
    // from it that dst was left alone.
    if (levels == nullptr) return kOk;
    if (factor == 2) {
      rawHalf(*src, *dst, g, *levels);
      return kOk;
    }
    if (factor == 4 || factor == 8) return rawReduce(*src, *dst, g, factor, *levels, black);
    return kOk;
  }
  switch (format) {
    case OVRA_PAF_YUV420PLANAR:
      // The three flags are halved chroma rows, interleaved chroma, and V before U.
      yuvReduce({*src, true, false, false}, *dst, g, factor);
      break;
    case OVRA_PAF_YUV422PLANAR:
      yuvReduce({*src, false, false, false}, *dst, g, factor);
      break;
    case OVRA_PAF_YUV420_LP:
      yuvReduce({*src, true, true, false}, *dst, g, factor);
      break;
    case OVRA_PAF_YUV420_VUVU:
      yuvReduce({*src, true, true, true}, *dst, g, factor);
      break;
    case OVRA_PAF_YUV422_LP:
      yuvReduce({*src, false, true, false}, *dst, g, factor);
      break;
    case OVRA_PAF_YUYV:
      packedReduce(*src, *dst, g, factor);
      break;
    default:
      break;
  }
  return kOk;
}

void HelvarUpsample2x(uint16_t* dst, int dstPitch, int dstWidth, int dstHeight, const int16_t* src,
                      int srcPitch) {
  const int sw = (dstWidth + 1) / 2;
  const int sh = (dstHeight + 1) / 2;
  // Both indices are held to the last source row and column, so the r + 1 and c + 1 below stay
  // valid at the edges.
  const auto s = [&](int r, int c) {
    return int{src[static_cast<ptrdiff_t>(std::min(r, sh - 1)) * srcPitch + std::min(c, sw - 1)]};
  };
  for (int y = 0; y < dstHeight; ++y) {
    const int r = y / 2;
    // an even height ends with two rows of the last source row
    const bool lastPair = (dstHeight % 2 == 0) && r == sh - 1;
    // A height of 6 has 3 source rows: output rows 4 and 5 both come from source row 2, while row
    // 3 averages 1 and 2. A height of 5 ends on an even row and has no such pair.
    const bool oddRow = (y & 1) && !lastPair;
    for (int x = 0; x < dstWidth; ++x) {
      const int c = x / 2;
      const bool lastColumn = (dstWidth % 2 == 0) && c == sw - 1;
      const bool oddColumn = (x & 1) && !lastColumn;
      int v;
      if (!oddRow && !oddColumn) {
        v = s(r, c);
      } else if (!oddRow) {
        v = (s(r, c) + s(r, c + 1) + 1) >> 1;
      } else if (!oddColumn) {
        v = (s(r, c) + s(r + 1, c) + 1) >> 1;
      } else {
        v = (s(r, c) + s(r, c + 1) + s(r + 1, c) + s(r + 1, c + 1) + 2) >> 2;
      }
      dst[static_cast<ptrdiff_t>(y) * dstPitch + x] = static_cast<uint16_t>(v);
    }
  }
}

}  // namespace zephyl
