// The colour-format converter on a 12-megapixel frame against OpenCV's conversion between the same
// layouts, on as many threads as the converter's pool has. OpenCV's rounds where ours truncates,
// and takes chroma from 2 x 2 means where ours takes the top-left pixel's; the work is otherwise
// alike.
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "imgcore/color_convert.h"
#include "platform/system_root.h"
#include "support/measure.h"
#include "support/pictures.h"

namespace zephyl::bench {
namespace {

constexpr int kWidth = 4000, kHeight = 3000;
constexpr int kConverterThreads = 4;

// A packed image of that format over one matrix, as OpenCV keeps it.
OvraImage describe(uint32_t format, cv::Mat& pixels) {
  OvraImage image = {format, kWidth, kHeight, {pixels.data}, {static_cast<int>(pixels.step)}};
  const int lumaBytes = kWidth * kHeight;
  if (format == OVRA_PAF_YUV420_LP || format == OVRA_PAF_YUV420_VUVU) {
    image.ppu8Plane[1] = pixels.data + lumaBytes;
    image.pi32Pitch[1] = kWidth;
  } else if (format == OVRA_PAF_YUV420PLANAR) {
    image.ppu8Plane[1] = pixels.data + lumaBytes;
    image.ppu8Plane[2] = pixels.data + lumaBytes * 5 / 4;
    image.pi32Pitch[1] = image.pi32Pitch[2] = kWidth / 2;
  }
  return image;
}

cv::Mat pixelsOf(uint32_t format) {
  if (format == OVRA_PAF_BGR) return test::randomImage({kWidth, kHeight}, CV_8UC3, 0, 256);
  if (format == OVRA_PAF_BGRA) return test::randomImage({kWidth, kHeight}, CV_8UC4, 0, 256);
  return test::randomImage({kWidth, kHeight * 3 / 2}, CV_8UC1, 0, 256);
}

// The machine's processor counts below a folder of its own, without the switches that take
// processors on and off line: a converter would switch offline ones on, and this is no device.
class SystemRootWithoutSwitches {
 public:
  SystemRootWithoutSwitches() {
    namespace fs = std::filesystem;
    if (std::getenv(platform::kSystemRootVariable)) return;
    root_ = fs::temp_directory_path() / "zephyl-bench-XXXXXX";
    if (!mkdtemp(root_.data())) std::abort();
    const fs::path cpus = "/sys/devices/system/cpu";
    fs::create_directories(root_ + cpus.string());
    for (const char* list : {"possible", "online"}) {
      std::ofstream(root_ + (cpus / list).string()) << std::ifstream(cpus / list).rdbuf();
    }
    setenv(platform::kSystemRootVariable, root_.c_str(), 1);
  }
  ~SystemRootWithoutSwitches() {
    if (root_.empty()) return;
    unsetenv(platform::kSystemRootVariable);
    std::filesystem::remove_all(root_);
  }

 private:
  std::string root_;
};

void colorConvAgainstOpenCv(benchmark::State& state) {
  const SystemRootWithoutSwitches root;
  const auto from = static_cast<uint32_t>(state.range(0));
  const auto to = static_cast<uint32_t>(state.range(1));
  const auto cvCode = static_cast<int>(state.range(2));
  cv::Mat source = pixelsOf(from), ours = pixelsOf(to), theirs;
  const OvraImage src = describe(from, source);
  OvraImage dst = describe(to, ours);
  const OwnedColorConv converter(ColorConv_Create(nullptr));
  const int alpha = 255;
  const double ourSeconds =
      bestSeconds([&] { ColorConv_Run(converter.get(), &src, &dst, &alpha); }, 9);
  const int openCvThreads = cv::getNumThreads();
  cv::setNumThreads(kConverterThreads);
  reportRatio(state, ourSeconds, bestSeconds([&] { cv::cvtColor(source, theirs, cvCode); }, 9));
  cv::setNumThreads(openCvThreads);
}
ZEPHYL_BENCHMARK(colorConvAgainstOpenCv)
    ->ArgNames({"from", "to", "cv"})
    ->Args({OVRA_PAF_YUV420_LP, OVRA_PAF_BGR, cv::COLOR_YUV2BGR_NV12})
    ->Args({OVRA_PAF_YUV420_VUVU, OVRA_PAF_BGRA, cv::COLOR_YUV2BGRA_NV21})
    ->Args({OVRA_PAF_YUV420PLANAR, OVRA_PAF_BGR, cv::COLOR_YUV2BGR_I420})
    ->Args({OVRA_PAF_BGR, OVRA_PAF_YUV420PLANAR, cv::COLOR_BGR2YUV_I420})
    ->Args({OVRA_PAF_BGRA, OVRA_PAF_YUV420_VUVU, cv::COLOR_BGRA2YUV_YV12});

}  // namespace
}  // namespace zephyl::bench
