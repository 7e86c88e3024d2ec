// Between the sensor's range and the working scale: a lookup table for each of blue, green and red.
#pragma once

#include <array>

#include "imgcore/cv_view.h"

namespace zephyl {

class SorvaneGainLut {
 public:
  enum Direction { kForward, kInverse };

  // With g = scale x gains[colour], forward is g (v - black) and inverse is black + v / g; both are
  // rounded and held to [outmin, outmax].
  SorvaneGainLut(Direction direction, int black, const std::array<float, 3>& gains, double scale,
                 int outmin, int outmax);

  // Indexed by the signed sample. Positions are those of a cell that starts on blue.
  const int16_t* table(int position) const { return centres_[(position + 1) / 2]; }

  // Maps a 16-bit mosaic in place.
  void apply(zq::Mat src) const;

 private:
  zvk::Buffer<int16_t> tables_;
  std::array<const int16_t*, 3> centres_;
};

// From a sensor's range to the working scale, with the gains applied.
SorvaneGainLut makeNormalizingLut(int black, int white, const std::array<float, 3>& gains);

}  // namespace zephyl
