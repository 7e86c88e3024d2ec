// From a Bayer mosaic to a full-colour image, by one of four methods.
//
// The mosaic is one 16-bit plane of even width and height, read as unsigned whatever its type says.
// The result has three 16-bit channels in the order R, G, B.
#pragma once

#include <array>
#include <cstdint>

#include "imgcore/bayer.h"
#include "imgcore/mat.h"

namespace zephyl::raw_engine {

enum DemosaicMethod : int { kDemosaicAhd, kDemosaicBilinear, kDemosaicPpg, kDemosaicRcd };

// Writes into dst's own buffer if that is 16UC3 or 16SC3 of the mosaic's size, else into a new one.
// An unknown method means AHD.
void demosaic(const zvk::Mat& raw, zvk::Mat& dst, BayerPattern pattern, int method);

class Base_Demosaic {
 public:
  Base_Demosaic(const zvk::Mat& raw, zvk::Mat& dst, BayerPattern pattern);
  virtual void run_demosic() = 0;
  virtual ~Base_Demosaic() = default;

  // Copies every sample into the channel of its own colour and leaves the other two.
  void pre_interpolate();
  // Fills the pixels less than `border` from an edge with the rounded means of their neighbours.
  void border_interpolate(unsigned border);

 protected:
  enum Colour : int { kRed, kGreen, kBlue };
  enum class Rounding { kDown, kNearest };
  using Pixel = std::array<uint16_t, 3>;

  int colour(int row, int col) const { return filters.rgbIndexAt(col, row); }
  // The first column from `col` on that holds red or blue in this row.
  int firstNonGreen(int row, int col) const { return col + (colour(row, col) == kGreen); }

  // The site's own sample, and for each other colour its mean over the 3 x 3 sites in the image.
  Pixel neighbourMeans(int row, int col, Rounding rounding) const;
  void fillBorder(unsigned border, Rounding rounding);

  zvk::Mat raw_img;
  zvk::Mat dst_img;
  int width;
  int height;
  BayerLayout filters;
};

// Truncated means of the nearest samples of each colour.
class Lin_Demosaic final : public Base_Demosaic {
 public:
  using Base_Demosaic::Base_Demosaic;
  void run_demosic() override;
};

// Patterned pixel grouping: green along the smoother axis, then red and blue by colour differences.
class PPG_Demosaic final : public Base_Demosaic {
 public:
  using Base_Demosaic::Base_Demosaic;
  void run_demosic() override;

 private:
  void interpolateGreen(int row, uint16_t* green) const;
  void interpolateBand(const zvk::Range& rows) const;
};

// Adaptive homogeneity-directed: of a horizontal and a vertical candidate, each pixel takes the one
// whose surroundings are more even in CIELab.
class AHD_Demosaic final : public Base_Demosaic {
 public:
  using Base_Demosaic::Base_Demosaic;
  void run_demosic() override;

  // R, G, B to L, a, b, all three times 64. With two null pointers it only builds its table.
  static void cielab(const uint16_t* rgb, int16_t* lab);

 private:
  class Tile;
};

// Ratio-corrected: blends directional estimates by how much detail each direction holds.
class RCD_Demosaic final : public Base_Demosaic {
 public:
  using Base_Demosaic::Base_Demosaic;
  void run_demosic() override;

  // As border_interpolate, with truncated means.
  void border_fill(unsigned border) { fillBorder(border, Rounding::kDown); }

 private:
  class Tile;
};

}  // namespace zephyl::raw_engine
