#include <opencv2/imgproc.hpp>

#include "imgcore/cv_view.h"
#include "imgcore/imgproc.h"
#include "imgcore/parallel.h"
#include "support/measure.h"
#include "support/pictures.h"

namespace zephyl::bench {
namespace {

// OpenCV filters on one thread here; ours on the pool, or on one thread for the per-core figure.
void boxFilterAgainstOpenCv(benchmark::State& state) {
  const auto type = static_cast<int>(state.range(0));
  const auto side = static_cast<int>(state.range(1));
  const auto threads = static_cast<int>(state.range(2));  // 0: one for each processor
  zvk::ThreadPool::instance().reconfigure(threads > 0 ? threads : -1);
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
  zvk::ThreadPool::instance().reconfigure(-1);
}
ZEPHYL_BENCHMARK(boxFilterAgainstOpenCv)
    ->ArgNames({"type", "window", "threads"})
    ->ArgsProduct({{CV_8UC1, CV_16UC1, CV_32FC1}, {5, 31}, {0, 1}});

}  // namespace
}  // namespace zephyl::bench
