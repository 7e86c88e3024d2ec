// Settles where each tile's match lies, and weighs it by how its difference from the reference
// compares with the noise: 1 for none, a half when they are equal.
#include "imgcore/numeric.h"
#include "tilefusion/block_ssd.h"
#include "tilefusion/claim.h"
#include "tilefusion/context.h"

namespace zephyl {
namespace {

constexpr float kPerSample = 1.0f / (kSorvaneTile * kSorvaneTile);

// Adds up kSorvaneTile rows by column first, so that tiles overlapping sideways share those sums.
zq::Mat SorvaneTileMeans(const zq::Mat& luma, cv::Size grid) {
  cv::Mat_<float> means(grid);
  claimEach({0, grid.height}, [&](int row) {
    std::vector<int> columns(luma.cols);
    for (int y = 0; y < kSorvaneTile; ++y) {
      const int16_t* samples = luma.ptr<int16_t>(row * kSorvaneStride + y);
      for (size_t x = 0; x < columns.size(); ++x) columns[x] += samples[x];
    }
    for (int tile = 0; tile < grid.width; ++tile) {
      int sum = 0;
      for (int x = 0; x < kSorvaneTile; ++x) sum += columns[tile * kSorvaneStride + x];
      means(row, tile) = static_cast<float>(sum) * kPerSample;
    }
  });
  return means;
}

// How far the homography moves the centre of the tile at `origin`.
cv::Point predictedOffset(const cv::Matx33d& homography, cv::Point origin) {
  const cv::Vec3d centre(origin.x + kSorvaneTile / 2, origin.y + kSorvaneTile / 2, 1);
  const cv::Vec3d moved = homography * centre;
  // Dividing by moved[2] turns the homogeneous result back into pixels.
  return {roundCast<int16_t>(moved[0] / moved[2] - centre[0]),
          roundCast<int16_t>(moved[1] / moved[2] - centre[1])};
}

class SorvaneWeightBody {
 public:
  // Prepares what the frames share. The noise is a variance, so it scales with the square of the
  // range: a lumamax of 2046 quadruples it. weights[0] receives the reference's tile means, not
  // weights, and must be filled before a frame is weighed.
  explicit SorvaneWeightBody(SorvaneContext& context)
      : context_(context),
        centre_(static_cast<float>(context.hcols() - 1) * 0.5f,
                static_cast<float>(context.hrows() - 1) * 0.5f),
        radial_(context.bdlarge / centre_.dot(centre_)) {
    const float strength = context.csvar * square(static_cast<float>(context.lumamax) / 1023);
    slope_ = context.noiseslope * strength;
    floor_ = context.noisefloor * strength;
    context.weights.resize(context.count);
    context.weights[0] = SorvaneTileMeans(context.lumas[0], context.tileGrid());
  }

  // Writes just this frame's places and weights and reads the reference's, so frames do not depend
  // on each other.
  void SorvaneWeightFrame(int frame) const {
    // In a dark tile the best match mostly fits the noise, so the homography gets a head start.
    constexpr double kPredictionAdvantage = 1.5;
    const float darkest = static_cast<float>(context_.lumamax) * 0.02f;
    const cv::Matx33d& homography = context_.homographies[frame];
    const zq::Mat& luma = context_.lumas[frame];
    // Holds the top-left corners whose whole tile lies in the frame; contains() excludes the far
    // edge, hence the + 1.
    const cv::Rect inside(0, 0, luma.cols - kSorvaneTile + 1, luma.rows - kSorvaneTile + 1);

    const auto* origins = context_.positions[0].ptr<cv::Point>();
    const auto* means = context_.weights[0].ptr<float>();
    auto* places = context_.positions[frame].ptr<cv::Point>();
    context_.weights[frame].create(context_.tileGrid(), CV_32F);
    auto* weights = context_.weights[frame].ptr<float>();
    for (int tile = 0; tile < context_.tileGrid().area(); ++tile) {
      const cv::Point origin = origins[tile];
      const auto ssdAt = [&](cv::Point place) -> double {
        return blockSsd<kSorvaneTile>(context_.lumas[0], origin, luma, place);
      };
      // The alignment left an offset from the reference tile; from here on it is a position in the
      // frame, so this may run just once for a frame.
      places[tile] += origin;
      double ssd = ssdAt(places[tile]);
      // A normalised homography has 1 in its last element; an all-zero matrix fails the test and
      // the aligned place stands.
      if (homography(2, 2) > 0.5 && means[tile] <= darkest) {
        const cv::Point predicted = origin + predictedOffset(homography, origin);
        // An infinite difference cannot win the comparison below, so a prediction outside the
        // frame is dropped without reading it.
        const double predictedSsd = inside.contains(predicted) ? ssdAt(predicted) : INFINITY;
        // With 1000 for the match, a prediction of 1400 wins, being below 1500. The weight then
        // uses 1400, the difference at the place really taken.
        if (predictedSsd < kPredictionAdvantage * ssd) {
          places[tile] = predicted;
          ssd = predictedSsd;
        }
      }
      const float noise = noiseVariance(means[tile], origin);
      // With a noise of 40, a mean squared difference of 120 gives 40 / 160 = 0.25.
      weights[tile] = noise / (noise + static_cast<float>(ssd * kPerSample));
    }
  }

 private:
  // It grows towards the corners, where lens shading will amplify the noise.
  float noiseVariance(float mean, cv::Point origin) const {
    // radial_ is bdlarge over the squared distance from centre to corner, so the factor is 1 at
    // the centre, 1 + bdlarge / 4 halfway out and 1 + bdlarge at the origin (0, 0).
    const cv::Point2f fromCentre = cv::Point2f(origin) - centre_;
    return (slope_ * mean + floor_) * (1 + radial_ * fromCentre.dot(fromCentre));
  }

  SorvaneContext& context_;
  const cv::Point2f centre_;
  // Initialised from centre_, so it has to be declared after it.
  const float radial_;
  float slope_, floor_;
};

}  // namespace

// Needs the offsets in positions and the homographies in place, and leaves positions absolute.
void weighTiles(SorvaneContext& context) {
  const SorvaneWeightBody body(context);
  forEachFrameWithinBudget(context, [&](int frame) { body.SorvaneWeightFrame(frame); });
}

}  // namespace zephyl
