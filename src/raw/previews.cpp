/*
 * Shrinks Bayer mosaics and 16-bit BGR images to small previews for other stages to work on. The
 * block reducers first add rows into int sums and then columns, so that the scaling to 10 bits is
 * done once per block and not per sample. Levels are held to 0 to 1023 before they index the
 * shared preview curve, while the green-only reduction stays linear and skips the curve. Rows are
 * made in parallel, and each stripe of the block reducers has its own sums.
 */
#include "raw/previews.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "imgcore/numeric.h"
#include "imgcore/parallel.h"
#include "raw/preview_curve.h"
#include "runstate/log.h"

namespace zephyl {
namespace {

constexpr int kBlock = 4;
constexpr int kMaxLevel = 1023;  // the last index of the preview curve
constexpr int kGainBits = 8;
constexpr int kCurveTo8Bits = 6;
constexpr int kCurveTo10Bits = 4;

// Rows are the input's R, G and B, columns the output's.
constexpr float kPreviewMatrix[3][3] = {{1.6328125f, -0.171875f, 0.125f},
                                        {-0.6171875f, 1.3828125f, -0.8046875f},
                                        {-0.015625f, -0.2109375f, 1.6796875f}};

using Rgb = std::array<int, 3>;  // linear, 0 to kMaxLevel

// Keeps each curve index valid: a block darker than black has a negative sum and lands on 0, an
// overexposed one on 1023.
int toLevel(int64_t value) { return static_cast<int>(std::clamp<int64_t>(value, 0, kMaxLevel)); }

// In Q8, a gain of 1.5 becomes 384.
int fixedGain(float gain) { return saturateCast<int>(gain * (1 << kGainBits)); }

// Adds rows first, first + step, ... of the block row into `sums`.
template <int kRows>
void sumRows(const zvk::Mat& image, int first, int step, std::vector<int>& sums) {
  const uint16_t* rows[kRows];
  for (int i = 0; i < kRows; ++i) rows[i] = image.ptr<uint16_t>(first + i * step);
  // The length of `sums` decides how many columns are read, so the image must be at least that
  // wide.
  for (size_t x = 0; x < sums.size(); ++x) {
    int sum = 0;
    for (const uint16_t* row : rows) sum += row[x];
    sums[x] = sum;
  }
}

// Each column of the matrix adds up to exactly 1, so greys stay grey: 500, 500, 500 comes out
// unchanged. Strong colours can leave the range, as blue alone makes red negative, hence the
// clamp.
Rgb applyPreviewMatrix(const Rgb& in) {
  Rgb out;
  for (int k = 0; k < 3; ++k) {
    out[k] = toLevel(static_cast<int>(in[0] * kPreviewMatrix[0][k] + in[1] * kPreviewMatrix[1][k] +
                                      in[2] * kPreviewMatrix[2][k]));
  }
  return out;
}

void storeBgr(const PreviewCurve& curve, const Rgb& rgb, uint8_t* pixel) {
  // The index 2 - c turns R, G, B into B, G, R. The curve's peak of 16336 becomes 255 after the
  // shift.
  for (int c = 0; c < 3; ++c) pixel[c] = curve[rgb[2 - c]] >> kCurveTo8Bits;
}

struct PreviewSettings {
  const float* gains;
  BayerLayout layout;
  float scale;
  int black;
  // The depth of the mosaic's samples; `black` is on the same scale and counts for one sample.
  int bits;
  bool applyMatrix;
};

// `scaled` may be null.
void makePreviews(const zvk::Mat& src, const zvk::Mat* scaled, const zvk::Mat& unscaled,
                  const PreviewSettings& settings) {
  const PreviewCurve& curve = previewToneCurve();
  // 64 bits, because four full 16-bit samples times a Q8 gain of 33 no longer fit an int.
  const int64_t gains[3] = {fixedGain(settings.gains[0]), fixedGain(settings.gains[1]),
                            fixedGain(settings.gains[2])};
  const int64_t scale = fixedGain(settings.scale);
  const auto render = [&](const Rgb& rgb, uint8_t* pixel) {
    storeBgr(curve, settings.applyMatrix ? applyPreviewMatrix(rgb) : rgb, pixel);
  };

  const auto makeRows = [&](const zvk::Range& rows) {
    const int width = unscaled.cols;
    const int bits = settings.bits;
    // A channel has four samples in a 4 x 4 block, so black comes off four times.
    const int64_t blockBlack = int64_t{4} * settings.black;
    // One line of sums for the even mosaic rows and one for the odd. A channel's pointer starts at
    // its own column of the 2 x 2 cell, so offsets 0 and 2 from a block's start reach both of its
    // columns there.
    std::vector<int> sums[2] = {std::vector<int>(kBlock * width), std::vector<int>(kBlock * width)};
    const int* channels[4];
    for (const BayerChannel c : {kBayerR, kBayerGr, kBayerGb, kBayerB}) {
      channels[c] = sums[settings.layout.row(c)].data() + settings.layout.column(c);
    }

    for (int y = rows.start; y < rows.end; ++y) {
      for (const int parity : {0, 1}) sumRows<2>(src, kBlock * y + parity, 2, sums[parity]);
      uint8_t* const unscaledRow = unscaled.ptr(y);
      uint8_t* const scaledRow = scaled != nullptr ? scaled->ptr(y) : nullptr;
      for (int x = 0; x < width; ++x) {
        // At 12 bits, four samples of 2000 above black sum to 8000; times a gain of 256 and
        // shifted right by 12, that is 500. Green adds two channels, eight samples, and so needs
        // one more bit.
        const auto sum = [&](BayerChannel c) {
          return channels[c][kBlock * x] + channels[c][kBlock * x + 2] - blockBlack;
        };
        // Four samples times a Q8 gain, less `bits`, leave their mean at 10 bits.
        Rgb rgb = {toLevel(sum(kBayerR) * gains[0] >> bits),
                   toLevel((sum(kBayerGr) + sum(kBayerGb)) * gains[1] >> (bits + 1)),
                   toLevel(sum(kBayerB) * gains[2] >> bits)};
        render(rgb, unscaledRow + 3 * x);
        if (scaledRow == nullptr) continue;
        // Overwrites the levels, so the unscaled pixel has to be rendered first. The exposure acts
        // on values already clipped: at a scale of 0.5, 1023 becomes 511 however bright the block
        // was.
        for (int& level : rgb) level = toLevel(level * scale >> kGainBits);
        render(rgb, scaledRow + 3 * x);
      }
    }
  };
  zvk::parallel_for({0, unscaled.rows}, makeRows, zvk::stripeHint(unscaled.size()));
}

// Each pointer already stands on its row's first green, and `black` is that of two samples
// together.
void reduceGreens(const uint16_t* upper, const uint16_t* lower, int cells, float black,
                  float factor, uint8_t* __restrict gray) {
  for (int x = 0; x < cells; ++x) {
    gray[x] = saturateCast<uint8_t>((upper[2 * x] + lower[2 * x] - black) * factor);
  }
}

}  // namespace

// A macro, so that a failure names the function that was called.
#define CHECK_PREVIEW(src, dst)                                             \
  ZVK_ASSERT_AS((src).rows >= kBlock * (dst).rows, "src_h >= (4 * dst_h)"); \
  ZVK_ASSERT_AS((src).cols >= kBlock * (dst).cols, "src_w >= (4 * dst_w)"); \
  ZVK_ASSERT_AS((dst).type() == zvk::k8UC3, "dst.depth() == 0 && dst.channels() == 3")

void spit_raw_bgr_down4(const zvk::Mat& src, zvk::Mat& dst, zvk::Mat& dstUnscaled,
                        const float* gains, BayerPattern pattern, float scale, int black, int bits,
                        bool applyMatrix) {
  CHECK_PREVIEW(src, dst);
  ZVK_ASSERT(dstUnscaled.size() == dst.size() && dstUnscaled.type() == dst.type());
  makePreviews(src, &dst, dstUnscaled,
               {gains, BayerLayout(pattern), scale, black, bits, applyMatrix});
}

void spit_raw_bgr_down4_only8bit(const zvk::Mat& src, zvk::Mat& dst, const float* gains,
                                 BayerPattern pattern, float scale, int black, int bits,
                                 bool applyMatrix) {
  CHECK_PREVIEW(src, dst);
  makePreviews(src, nullptr, dst, {gains, BayerLayout(pattern), scale, black, bits, applyMatrix});
}

void RAWImage_G_downsample(const _tag_RAWImage& raw, zvk::Mat& gray, int down_ratio) {
  ZVK_ASSERT(down_ratio == 2 || down_ratio == 4);
  gray.create(raw.i32Height / 2, raw.i32Width / 2, zvk::k8UC1);

  const int black = blackAtDepth(raw.black_level[0], raw.depth);
  const int gain = saturateCast<int>(std::round(raw.ispGain));
  // At 10 bits the shift is 1: two greens of 100 above black sum to 200 and give 100 at gain 1,
  // where a plain cut would give 25.
  const int shift = raw.depth - 9;  // four times the exposure of a plain cut to 8 bits
  logAt(kLogCalls, "width,height,black_g,gain,shift = %d,%d,%d,%d,%d", raw.i32Width, raw.i32Height,
        black, gain, shift);
  ZVK_ASSERT(shift >= 0);
  ZVK_ASSERT(gray.depth() == 0);
  if (!isBayerPattern(raw.bayer)) ZVK_ERROR(zvk::kErrorBadArgument, "wrong input bayer format");

  // In float the product cannot overflow, and it is exact wherever it is not clipped.
  const float factor = std::ldexp(static_cast<float>(gain), -shift);
  const float cellBlack = 2 * static_cast<float>(black);
  const zvk::Mat mosaic(raw.i32Height, raw.i32Width, zvk::k16UC1, raw.data, raw.step);
  // The greens lie on a diagonal of the cell, so its first site settles both columns: if that is
  // green they are 0 above and 1 below, otherwise 1 and 0.
  const int upperColumn = BayerLayout(raw.bayer).rgbIndex(0) == 1 ? 0 : 1;
  zvk::forEachRow(gray.size(), [&](int y) {
    reduceGreens(mosaic.ptr<uint16_t>(2 * y) + upperColumn,
                 mosaic.ptr<uint16_t>(2 * y + 1) + (1 - upperColumn), gray.cols, cellBlack, factor,
                 gray.ptr(y));
  });
}

void bgr16_down4_gray10_bgr8(const zvk::Mat& bgr16, zvk::Mat& gray10, zvk::Mat& bgr8, int bits) {
  const PreviewCurve& curve = previewToneCurve();
  const auto makeRows = [&](const zvk::Range& rows) {
    const int width = gray10.cols;
    // At 16 bits the shift is 10: sixteen samples of 32768 sum to 524288, which becomes 512.
    const int shift = bits - 6;  // the sum of sixteen samples, to 10 bits
    std::vector<int> sums(3 * kBlock * width);
    for (int y = rows.start; y < rows.end; ++y) {
      sumRows<kBlock>(bgr16, kBlock * y, 1, sums);
      auto* const gray = gray10.ptr<uint16_t>(y);
      uint8_t* const colour = bgr8.ptr(y);
      for (int x = 0; x < width; ++x) {
        Rgb rgb;
        for (int c = 0; c < 3; ++c) {
          // The channels are interleaved, so the block's next sample of the same channel is three
          // entries on.
          const int* sum = &sums[3 * kBlock * x + c];
          rgb[2 - c] = toLevel((sum[0] + sum[3] + sum[6] + sum[9]) >> shift);
        }
        storeBgr(curve, rgb, colour + 3 * x);
        // The weights add up to 8, so the index stays within the curve and a grey keeps its level.
        // For 800, 400 and 0 it is (1200 + 4000) >> 3 = 650, well above the mean of 400.
        gray[x] =
            curve[(rgb[0] + rgb[1] + rgb[2] + 5 * std::ranges::max(rgb)) >> 3] >> kCurveTo10Bits;
      }
    }
  };
  zvk::parallel_for({0, gray10.rows}, makeRows, zvk::stripeHint(gray10.size(), 18));
}

}  // namespace zephyl
