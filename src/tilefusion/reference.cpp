// Chooses the frame to which the others are aligned, and moves it to the front.
#include <algorithm>

#include "tilefusion/claim.h"
#include "tilefusion/context.h"
#include "tilefusion/stage_clock.h"

namespace zephyl {
namespace {

// A frame's score is the sum of the steepest twentieth of the gradients in its middle.
struct SorvaneSharpnessBody {
  void operator()(int frame) const {
    const zq::Mat& whole = context.lumas[frame];
    // An eighth is cut off on all four sides, which leaves three quarters of the width and of the
    // height.
    const int x0 = whole.cols / 8, y0 = whole.rows / 8;
    const zq::Mat luma = whole({x0, y0, whole.cols - 2 * x0, whole.rows - 2 * y0});
    const uint8_t* gamma = context.gammalut.data;

    // Two differences of at most 255 add up to 510, so 512 bins hold them all.
    std::array<int, 512> histogram = {};
    for (int y = 1; y < luma.rows; ++y) {
      const int16_t* above = luma.ptr<int16_t>(y - 1);
      const int16_t* row = luma.ptr<int16_t>(y);
      for (int x = 1; x < luma.cols; ++x) {
        const int here = gamma[row[x]];
        ++histogram[std::abs(here - gamma[row[x - 1]]) + std::abs(here - gamma[above[x]])];
      }
    }

    // Taken from the steepest bin down: if 100 pixels are wanted and the top bins hold 60 and 70,
    // they give 60 and 40.
    int wanted = static_cast<int>(0.05 * luma.cols * luma.rows);
    for (int gradient = std::ssize(histogram) - 1; gradient > 0; --gradient) {
      const int taken = std::min(wanted, histogram[gradient]);
      // Scores must start at 0. A frame writes to its own element, so frames can be scored at
      // once.
      scores[frame] += int64_t{taken} * gradient;
      wanted -= taken;
    }
  }

  const SorvaneContext& context;
  std::vector<int64_t>& scores;
};

int resolveRequest(const SorvaneContext& context) {
  const int request = context.idxref, count = context.count;
  if (request >= 0) return std::min(request, count - 1);
  if (request <= -count) return count / 2;

  // A request of -3 with 6 frames scores frames 0 to 3, and of equal scores the earliest wins; -6
  // or less has taken frame 3 unscored.
  const int candidates = 1 - request;
  std::vector<int64_t> scores(candidates);
  claimEach({0, candidates}, SorvaneSharpnessBody{context, scores});
  return static_cast<int>(std::max_element(scores.begin(), scores.end()) - scores.begin());
}

}  // namespace

void SorvaneChooseReference(SorvaneContext& context) {
  const int chosen = context.idxref = resolveRequest(context);
  if (chosen == 0) return;
  // Planes and lumas move together, as one index stands for both; idxref keeps the index from
  // before the swap.
  std::swap(context.planes[0], context.planes[chosen]);
  std::swap(context.lumas[0], context.lumas[chosen]);
  if (context.verbose & kSorvaneDetails) {
    zq::printf(0, "%-40sidxref = %d\n", kSorvaneDetailPrefix, chosen);
  }
}

}  // namespace zephyl
