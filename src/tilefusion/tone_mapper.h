// Brightens the merged mosaic by a gain for each pixel. A normal and a brightened exposure of its
// luminance are fused so that the bright one shows except where it would clip; the gain is what
// takes the luminance to that fusion.
#pragma once

#include <array>
#include <vector>

#include "imgcore/cv_view.h"

namespace zephyl {

class SorvaneToneMapper {
 public:
  // The image is at the working scale and changes in place. `scratch` is null or as large as it.
  SorvaneToneMapper(zq::Mat image, int verbose, void* scratch);

  // Leaves an image with a side of 320 or less alone.
  void run();

  int verbose;
  int stageno = 0;
  int64_t stagetick = 0;
  int64_t elapsed = 0;

 private:
  static constexpr int kWhite = 4095;  // of the luminance and of the exposures
  using Plane = cv::Mat_<int16_t>;

  struct SorvaneToneLevel {
    Plane backing;                    // holds the two pairs below
    Plane gaussian[2], laplacian[2];  // of the normal and the bright exposure
    Plane weight;                     // of the normal one, in Q12
    Plane result;
  };

  void SorvaneTonePrepare();
  void autogain();
  void exposure();
  void fusion();
  void compress();
  void scale();

  // The bodies of the stages' parallel loops, each for one item: a sample, a pyramid, a
  // Laplacian plane or a row.
  void SorvaneExposureBody(int i);
  void SorvanePyrDownBody(int which);
  void SorvaneLaplaceBody(int item);
  void SorvaneBlendBody(SorvaneToneLevel& level, int i) const;
  void SorvaneGainBody(int i);
  void SorvaneApplyGainBody(const Plane& gains, int y);

  Plane image_;
  void* scratch_;
  Plane luma_;  // at half resolution; in the end the gain map
  std::array<int16_t, kWhite + 1> oetf_, eotf_;
  int gain_ = 0;       // of the bright exposure, in Q12
  int contrast_ = 40;  // strength of the S-curve
  std::vector<SorvaneToneLevel> pyramid_;
};

}  // namespace zephyl
