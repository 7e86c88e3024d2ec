#include <opencv2/imgproc.hpp>

#include "imgcore/cv_view.h"
#include "imgcore/imgproc.h"
#include "support/measure.h"
#include "support/pictures.h"

namespace zephyl::bench {
namespace {

void boxFilterAgainstOpenCv(benchmark::State& state) {
  const auto type = static_cast<int>(state.range(0));
  const auto side = static_cast<int>(state.range(1));
  const cv::Mat image = test::randomImage({4000, 3000}, type, 0, 255);
  zvk::Mat ours;
  cv::Mat theirs;
  reportRatio(state,
              bestSeconds(
                  [&] {
                    zvk::boxFilter(zvk::zvkView(image), ours, -1, {side, side});
                  },
                  9),
              bestSeconds(
                  [&] {
                    cv::boxFilter(image, theirs, -1, {side, side});
                  },
                  9));
}
ZEPHYL_BENCHMARK(boxFilterAgainstOpenCv)
    ->ArgNames({"type", "window"})
    ->ArgsProduct({{CV_8UC1, CV_16UC1, CV_32FC1}, {5, 31}});

}  // namespace
}  // namespace zephyl::bench
