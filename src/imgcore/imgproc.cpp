/*
 * Runs OpenCV's image operations on the core's own matrices. Each function works out the size and
 * type of its result and hands a small operation to one shared runner. The runner creates the
 * destination, wraps both matrices as views without copying pixels, and ends the process if OpenCV
 * throws.
 */
#include "imgcore/imgproc.h"

#include <opencv2/imgproc.hpp>

#include "imgcore/cv_view.h"

namespace zvk {
namespace {

// Creates `dst` and lets `operation` fill it. The source is taken by value, so that it outlives a
// destination that was the same handle.
template <typename Operation>
void runOpenCv(Mat src, Mat& dst, Size size, int type, Operation operation) {
  ZVK_ASSERT(!src.empty());
  // A destination on the source's buffer lets go of it when the result has another shape or type;
  // the by-value handle still holds the pixels to read.
  if (dst.data == src.data && (dst.size() != size || src.type() != type)) dst.release();
  dst.create(size, type);
  cv::Mat view = cvView(dst);
  try {
    operation(cvView(src), view);
  } catch (const cv::Exception& exception) {
    ZVK_ERROR(kErrorBadArgument, exception.what());
  }
  // Had OpenCV allocated a new output, the result would sit in the view alone and `dst` would stay
  // unfilled.
  ZVK_ASSERT(view.data == dst.data);
}

}  // namespace

void resize(const Mat& src, Mat& dst, Size size, int interpolation) {
  runOpenCv(src, dst, size, src.type(), [&](const cv::Mat& in, cv::Mat& out) {
    cv::resize(in, out, out.size(), 0, 0, interpolation);
  });
}

void pyrDown(const Mat& src, Mat& dst, Size size) {
  // An area of 0 also covers a size with just one side missing. A 5 x 3 source gives 3 x 2.
  if (size.area() == 0) size = {(src.cols + 1) / 2, (src.rows + 1) / 2};
  runOpenCv(src, dst, size, src.type(),
            [](const cv::Mat& in, cv::Mat& out) { cv::pyrDown(in, out, out.size()); });
}

void pyrUp(const Mat& src, Mat& dst, Size size) {
  if (size.area() == 0) size = {src.cols * 2, src.rows * 2};
  runOpenCv(src, dst, size, src.type(),
            [](const cv::Mat& in, cv::Mat& out) { cv::pyrUp(in, out, out.size()); });
}

void buildPyramid(const Mat& src, std::vector<Mat>& levels, int maxLevel) {
  // A handle of its own, since `src` may be an element of `levels`, which the resize can move or
  // destroy.
  const Mat base = src;
  levels.resize(maxLevel + 1);
  levels[0] = base;
  // Each level is made from the one before, so the order must rise: 640 x 480 gives 320 x 240,
  // then 160 x 120.
  for (int level = 1; level <= maxLevel; ++level) pyrDown(levels[level - 1], levels[level]);
}

void convertTo(const Mat& src, Mat& dst, int depth, double scale, double offset) {
  // The channel count is the source's in either case; only the depth can change.
  const int type = depth < 0 ? src.type() : makeType(depthOf(depth), src.channels());
  runOpenCv(src, dst, src.size(), type,
            [&](const cv::Mat& in, cv::Mat& out) { in.convertTo(out, type, scale, offset); });
}

void cvtColorBGR2Gray(const Mat& src, Mat& dst) {
  // A bare depth used as a type means one channel.
  runOpenCv(src, dst, src.size(), src.depth(),
            [](const cv::Mat& in, cv::Mat& out) { cv::cvtColor(in, out, cv::COLOR_BGR2GRAY); });
}

void copyMakeBorder(const Mat& src, Mat& dst, int top, int bottom, int left, int right,
                    int borderType) {
  // Replicate and constant swap their codes 0 and 1 here; the reflecting and wrapping codes pass
  // through with the same numbers.
  const int cvBorder = borderType == kBorderReplicate  ? cv::BORDER_REPLICATE
                       : borderType == kBorderConstant ? cv::BORDER_CONSTANT
                                                       : borderType;
  runOpenCv(src, dst, {src.cols + left + right, src.rows + top + bottom}, src.type(),
            [&](const cv::Mat& in, cv::Mat& out) {
              cv::copyMakeBorder(in, out, top, bottom, left, right, cvBorder);
            });
}

void applyCLAHE(const Mat& src, Mat& dst, double clipLimit, Size tiles) {
  runOpenCv(src, dst, src.size(), src.type(), [&](const cv::Mat& in, cv::Mat& out) {
    // `tiles` counts the tiles across and down; it is not their size in pixels.
    cv::createCLAHE(clipLimit, {tiles.width, tiles.height})->apply(in, out);
  });
}

}  // namespace zvk
