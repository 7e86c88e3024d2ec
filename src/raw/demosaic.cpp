/*
 * Selects one of four demosaicing classes and supplies what they share: checks on the mosaic,
 * preparation of the destination and filling from neighbouring samples. The constructor gives the
 * object its own handle on the destination's buffer, so what a method writes there is what the
 * caller receives.
 */
#include "raw/demosaic.h"

#include <algorithm>

#include "imgcore/parallel.h"

namespace zephyl::raw_engine {

void demosaic(const zvk::Mat& raw, zvk::Mat& dst, BayerPattern pattern, int method) {
  switch (method) {
    case kDemosaicBilinear:
      return Lin_Demosaic(raw, dst, pattern).run_demosic();
    case kDemosaicPpg:
      return PPG_Demosaic(raw, dst, pattern).run_demosic();
    case kDemosaicRcd:
      return RCD_Demosaic(raw, dst, pattern).run_demosic();
    default:
      return AHD_Demosaic(raw, dst, pattern).run_demosic();
  }
}

Base_Demosaic::Base_Demosaic(const zvk::Mat& raw, zvk::Mat& dst, BayerPattern pattern)
    : raw_img(raw), width(raw.cols), height(raw.rows), filters(pattern) {
  ZVK_ASSERT_AS(raw_img.type() == zvk::k16SC1 || raw_img.type() == zvk::k16UC1,
                "raw_img.type() == ((3) | ((1 - 1) << 3)) || "
                "raw_img.type() == ((2) | ((1 - 1) << 3))");
  // Rows are copied in pairs of columns, and the neighbour means need a whole 2 x 2 cell even in a
  // corner.
  ZVK_ASSERT(width % 2 == 0 && height % 2 == 0);

  // A signed destination stays signed for the caller: only our own handle changes its type.
  if (dst.size() != raw.size() || dst.type() != zvk::k16SC3) dst.create(raw.size(), zvk::k16UC3);
  dst_img = dst;
  dst_img.create(raw.size(), zvk::k16UC3);
}

void Base_Demosaic::pre_interpolate() {
  zvk::forEachRow(raw_img.size(), [this](int row) {
    const auto* samples = raw_img.ptr<uint16_t>(row);
    auto* pixels = dst_img.ptr<Pixel>(row);
    // The colours of a row repeat every two columns, so two lookups serve the whole row.
    const int even = colour(row, 0);
    const int odd = colour(row, 1);
    for (int col = 0; col < width; col += 2) {
      pixels[col][even] = samples[col];
      pixels[col + 1][odd] = samples[col + 1];
    }
  });
}

void Base_Demosaic::border_interpolate(unsigned border) { fillBorder(border, Rounding::kNearest); }

Base_Demosaic::Pixel Base_Demosaic::neighbourMeans(int row, int col, Rounding rounding) const {
  unsigned sum[3] = {};
  unsigned count[3] = {};
  for (int y = std::max(row - 1, 0); y <= std::min(row + 1, height - 1); ++y) {
    for (int x = std::max(col - 1, 0); x <= std::min(col + 1, width - 1); ++x) {
      sum[colour(y, x)] += raw_img.at<uint16_t>(y, x);
      ++count[colour(y, x)];
    }
  }
  // Even a corner sees a whole cell, so no count is 0.
  Pixel pixel;
  // A sum of 10 over 4 samples gives (10 + 2) / 4 = 3 when rounding to nearest and 2 when rounding
  // down.
  for (int c = 0; c < 3; ++c) {
    pixel[c] = (sum[c] + (rounding == Rounding::kNearest ? count[c] / 2 : 0)) / count[c];
  }
  // The site's own colour may also occur on its diagonals, so the mean is replaced by the exact
  // sample.
  pixel[colour(row, col)] = raw_img.at<uint16_t>(row, col);
  return pixel;
}

void Base_Demosaic::fillBorder(unsigned border, Rounding rounding) {
  // In a small image the bands of opposite edges meet.
  const auto band = static_cast<int>(std::min<unsigned>(border, std::min(width, height)));
  // Keeps the two bands from overlapping: with a width of 8 and a band of 5 the left one fills
  // columns 0 to 4 and the right one 5 to 7.
  const int rightBand = std::max(width - band, band);
  for (int row = 0; row < height; ++row) {
    const auto fill = [&](int begin, int end) {
      for (int col = begin; col < end; ++col) {
        dst_img.at<Pixel>(row, col) = neighbourMeans(row, col, rounding);
      }
    };
    if (row < band || row >= height - band) {
      fill(0, width);
    } else {
      fill(0, band);
      fill(rightBand, width);
    }
  }
}

}  // namespace zephyl::raw_engine
