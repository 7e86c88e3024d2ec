#include <gtest/gtest.h>

#include <numbers>
#include <opencv2/imgproc.hpp>

#include "support/pictures.h"
#include "tilefusion/context.h"

namespace zephyl::test {
namespace {

struct MergeCase {
  int spatial;
  cv::Size half;  // of the half planes
  int frames;
};

// A burst of half planes made for the merge: a textured reference with dark corners below black,
// and alternates that differ from it by noise that grows across the frame from none to many times
// the expected noise, so that every share from 1 to nearly 0 occurs.
struct MergeRig {
  explicit MergeRig(const MergeCase& c) : setup(c) {
    context.tilesize = 16;
    context.csvar = 8;
    context.rawiso = 100;
    context.spatial = c.spatial;
    context.input = {cv::Mat(2 * c.half.height, 2 * c.half.width, CV_16S, cv::Scalar(-1))};
    for (int i = 1; i < c.frames; ++i) context.input.push_back(context.input[0]);
    SorvanePrepare(context);
    context.noiseslope = 0.02F;  // variance = 0.02 x level + 20 at ten bits
    context.noisefloor = 20;

    const cv::Size grid = context.tileGrid();
    uint64_t seed = 100 + c.spatial;
    HalfPlanes reference;
    for (int p = 0; p < 4; ++p) {
      cv::Mat plane = randomImage(c.half, CV_16S, 300 + 400 * p, 2600 + 500 * p, ++seed);
      plane(cv::Rect(0, 0, 24, 20)) -= 900;                   // partly below black
      plane(cv::Rect(c.half.width - 20, 8, 20, 24)) -= 2400;  // mostly below black
      reference[p] = plane;
    }
    context.planes = {reference};
    cv::Mat origins(grid, CV_32SC2);
    for (int tile = 0; tile < grid.area(); ++tile)
      origins.at<cv::Point>(tile) =
          cv::Point(tile % grid.width, tile / grid.width) * kSorvaneStride;
    context.positions = {origins};
    context.weights = {cv::Mat(grid, CV_32F, cv::Scalar(1000))};  // the reference's, unused here

    for (int frame = 1; frame < c.frames; ++frame) {
      // Plus or minus the amplitude, so that every sample of a tile differs as much as the mean.
      cv::Mat noise;
      cv::threshold(randomImage(c.half, CV_32F, -1, 1, ++seed), noise, 0, 2, cv::THRESH_BINARY);
      noise -= 1;
      // From nothing on the left to far above the noise on the right.
      cv::Mat_<float> amplitude(c.half);
      for (int y = 0; y < c.half.height; ++y) {
        for (int x = 0; x < c.half.width; ++x)
          amplitude(y, x) =
              1800 * std::pow((x + 0.3f * y) / (c.half.width + 0.3f * c.half.height), 3);
      }
      HalfPlanes alternate;
      for (int p = 0; p < 4; ++p) {
        cv::Mat sum = noise.mul(amplitude) + (p % 2 ? -4 : 3) * frame;
        sum.convertTo(alternate[p], CV_16S);
        alternate[p] += reference[p];
      }
      // A moving object, far from the reference.
      alternate[frame % 4](cv::Rect(24 + 8 * frame, 16, 12, 10)) += 5000;
      context.planes.push_back(alternate);

      // Some matches a sample or two off the tile's own place, where that stays inside.
      const cv::Mat steps = randomImage(grid, CV_32SC2, -2, 3, ++seed);
      cv::Mat places = origins.clone();
      const cv::Point last(c.half.width - kSorvaneTile, c.half.height - kSorvaneTile);
      for (int tile = 0; tile < grid.area(); ++tile) {
        cv::Point& place = places.at<cv::Point>(tile);
        if (tile % 3 == frame % 3) place += steps.at<cv::Point>(tile);
        place = {std::clamp(place.x, 0, last.x), std::clamp(place.y, 0, last.y)};
      }
      context.positions.push_back(places);
      context.weights.push_back(randomImage(grid, CV_32F, 0.1, 1, ++seed));
    }
  }

  // The merged mosaic from the definition, in double precision: per tile the reference and, for
  // every alternate, its blend towards the reference with the share that the noise grants; the
  // tiles' terms averaged with the raised-cosine window as weights, then over the frames.
  cv::Mat_<double> expected() const {
    const double toWorkingScale = std::pow(16383.0 / 1023, 2);
    const auto window = [](int i) {
      return 0.5 - 0.5 * std::cos(std::numbers::pi * (2 * i + 1) / kSorvaneTile);
    };
    const cv::Size grid = context.tileGrid();
    std::array<cv::Mat_<double>, 4> sums, weights;
    for (int p = 0; p < 4; ++p) {
      sums[p] = cv::Mat_<double>::zeros(setup.half);
      weights[p] = cv::Mat_<double>::zeros(setup.half);
    }
    const auto blockOf = [&](int frame, int p, int tile) {
      const cv::Point place = context.positions[frame].ptr<cv::Point>()[tile];
      cv::Mat_<double> block;
      context.planes[frame][p](cv::Rect(place, cv::Size(kSorvaneTile, kSorvaneTile)))
          .convertTo(block, CV_64F);
      return block;
    };
    const auto positive = [](const cv::Mat_<double>& block) { return cv::max(block, 0.0); };

    for (int tile = 0; tile < grid.area(); ++tile) {
      std::array<cv::Mat_<double>, 4> reference, sum;
      std::array<double, 4> variance;
      for (int p = 0; p < 4; ++p) {
        reference[p] = blockOf(0, p, tile);
        const double level = cv::sum(positive(reference[p]))[0] / 256;
        variance[p] = context.csvar * toWorkingScale * (20 + 0.02 * level);
        if (!setup.spatial) cv::dct(reference[p], reference[p]);
        sum[p] = reference[p].clone();
      }
      for (int frame = 1; frame < setup.frames; ++frame) {
        const double weight = context.weights[frame].ptr<float>()[tile];
        std::array<cv::Mat_<double>, 4> match;
        cv::Mat_<double> share(kSorvaneTile, kSorvaneTile, 1.0);
        for (int p = 0; p < 4; ++p) {
          match[p] = blockOf(frame, p, tile);
          const double c = variance[p] * weight;
          if (setup.spatial) {
            const cv::Mat_<double> raw = blockOf(0, p, tile);
            const double d = cv::norm(positive(raw), positive(match[p]), cv::NORM_L1) / 256;
            share = cv::min(share, c / (c + d * d));
          } else {
            cv::dct(match[p], match[p]);
            const cv::Mat_<double> difference = match[p] - reference[p];
            share = cv::min(share, c / (c + difference.mul(difference)));
          }
        }
        for (int p = 0; p < 4; ++p) sum[p] += reference[p] + share.mul(match[p] - reference[p]);
      }
      const cv::Point origin = context.positions[0].ptr<cv::Point>()[tile];
      for (int p = 0; p < 4; ++p) {
        if (!setup.spatial) cv::idct(sum[p], sum[p]);
        for (int y = 0; y < kSorvaneTile; ++y) {
          for (int x = 0; x < kSorvaneTile; ++x) {
            const double w = window(y) * window(x);
            sums[p](origin.y + y, origin.x + x) += w * sum[p](y, x);
            weights[p](origin.y + y, origin.x + x) += w;
          }
        }
      }
    }
    cv::Mat_<double> mosaic(2 * setup.half.height, 2 * setup.half.width);
    for (int p = 0; p < 4; ++p) {
      for (int y = 0; y < setup.half.height; ++y) {
        for (int x = 0; x < setup.half.width; ++x) {
          mosaic(2 * y + p / 2, 2 * x + p % 2) = sums[p](y, x) / weights[p](y, x) / setup.frames;
        }
      }
    }
    return mosaic;
  }

  MergeCase setup;
  SorvaneContext context;
};

// Both variants against their definition, on grids of odd and even tile counts and with one frame,
// which gives back the reference. Each case runs twice, so that the second run's accumulators may
// take over memory that the first left full.
TEST(TileMerge, FollowsItsDefinitionInBothDomains) {
  const MergeCase cases[] = {
      {1, {64, 48}, 3}, {1, {64, 48}, 3}, {0, {64, 48}, 3}, {0, {64, 48}, 3}, {1, {72, 40}, 4},
      {0, {72, 40}, 4}, {1, {72, 40}, 1}, {0, {64, 48}, 1}, {1, {64, 48}, 2}, {0, {72, 40}, 2},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "spatial " << c.spatial << ", " << c.half << ", " << c.frames << " frames");
    MergeRig rig(c);
    const cv::Mat_<double> expected = rig.expected();
    mergeTiles(rig.context);
    sumAccumulators(rig.context);
    normalizeMosaic(rig.context);
    cv::Mat_<double> merged;
    rig.context.input[0].convertTo(merged, CV_64F);
    double worst = 0;
    for (int y = 0; y < merged.rows; ++y) {
      for (int x = 0; x < merged.cols; ++x) {
        // Rounded to the nearest, a tie either way.
        worst = std::max(worst, std::abs(merged(y, x) - expected(y, x)));
      }
    }
    EXPECT_LT(worst, 0.52);
    if (c.frames == 1) {
      const HalfPlanes& reference = rig.context.planes[0];
      cv::Mat mosaic(merged.size(), CV_16S);
      for (int p = 0; p < 4; ++p) {
        for (int y = 0; y < c.half.height; ++y) {
          for (int x = 0; x < c.half.width; ++x)
            mosaic.at<int16_t>(2 * y + p / 2, 2 * x + p % 2) = reference[p].at<int16_t>(y, x);
        }
      }
      EXPECT_EQ(maxDifference(rig.context.input[0], mosaic), 0);
    }
  }
}

}  // namespace
}  // namespace zephyl::test
