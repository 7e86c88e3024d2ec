/*
 * Finds corners in a grey image in stages: gradients become a tensor per pixel, the tensor a
 * response, the response a sorted list of local maxima, and that list a thinned set of points
 * whose positions are then refined. The thinning relies on the sort, because it accepts points
 * greedily. The per-pixel and per-corner work is split among threads that write separate elements,
 * so it needs no lock.
 */
#include "tilefusion/corners.h"

#include <algorithm>
#include <cfloat>
#include <opencv2/imgproc.hpp>

#include "imgcore/numeric.h"
#include "imgcore/zq_parallel.h"
#include "tilefusion/min_max_filter.h"

namespace zephyl {
namespace {

constexpr float kHarrisK = 0.04f;
constexpr size_t kFewestCandidates = 4;
constexpr size_t kMostCorners = 97;

// Gx Gx, Gx Gy and Gy Gy of Sobel derivatives, summed over 3 x 3.
cv::Mat_<cv::Vec3f> structureTensor(const zq::Mat& gray) {
  // The 4 is the weight on one side of the Sobel kernel and 255 the range of a sample: a full step
  // gives 1020, which scales to 1/3, so nine such squares sum to 1.
  constexpr float kScale = 1.0f / (4 * 3 * 255);
  cv::Mat_<int16_t> dx, dy;
  cv::spatialGradient(gray, dx, dy, 3, cv::BORDER_REPLICATE);
  cv::Mat_<cv::Vec3f> products(gray.size());
  zq::parallel_for({0, gray.rows}, [&](const zq::Range& rows) {
    for (int y = rows.start; y < rows.end; ++y) {
      for (int x = 0; x < gray.cols; ++x) {
        const float gx = dx(y, x) * kScale, gy = dy(y, x) * kScale;
        products(y, x) = {gx * gx, gx * gy, gy * gy};
      }
    }
  });
  cv::boxFilter(products, products, -1, {3, 3}, {-1, -1}, false);
  return products;
}

// Harris's response or, with k = 0, the tensor's smaller eigenvalue.
struct SorvaneHarrisBody {
  void operator()(const zq::Range& pixels) const {
    for (int i = pixels.start; i < pixels.end; ++i) {
      const float a = tensors[i][0], b = tensors[i][1], c = tensors[i][2];
      responses[i] = k > FLT_EPSILON ? a * c - b * b - (a + c) * (k * (a + c))
                                     : (a / 2 + c / 2) - std::sqrt(b * b + square(a / 2 - c / 2));
    }
  }

  const cv::Vec3f* tensors;
  float* responses;
  float k;
};

struct Candidate {
  float response;
  int y, x;
  auto operator<=>(const Candidate&) const = default;
};

// Strongest first; of equals, the later in raster order.
std::vector<Candidate> localMaxima(const cv::Mat_<float>& response, cv::Size window) {
  constexpr int kMargin = 3;
  zq::Mat dilated;
  zq::minMaxFilter(response, dilated, window / 2, zq::kFilterMaximum);
  std::vector<Candidate> candidates;
  for (int y = kMargin; y < response.rows - kMargin; ++y) {
    for (int x = kMargin; x < response.cols - kMargin; ++x) {
      // Equal neighbours all pass, so a plateau gives several candidates; spreadOut thins them.
      if (response(y, x) == dilated.at<float>(y, x)) candidates.push_back({response(y, x), y, x});
    }
  }
  std::sort(candidates.begin(), candidates.end(), std::greater());
  return candidates;
}

// Corners keep a cell's distance, and a cell's later ones need half the strength of its first.
std::vector<cv::Point2f> spreadOut(const std::vector<Candidate>& candidates, cv::Size size) {
  struct Cell {
    float threshold = 0;
    std::vector<cv::Point> points;
  };
  // For 650 x 480 the side is 40 and the grid 17 x 12, rounded up so that the last ten columns
  // have a cell too. A longer side below 16 would give 0 here and a division by zero next.
  const int side = std::max(size.width, size.height) / 16;
  const cv::Size grid(ceilDiv(size.width, side), ceilDiv(size.height, side));
  std::vector<Cell> cells(grid.area());

  const auto isCrowded = [&](cv::Point point) {
    // A point closer than one side lies in the same cell or one of its eight neighbours, so nine
    // cells suffice; the intersection drops those beyond the grid.
    const cv::Rect around =
        cv::Rect(point.x / side - 1, point.y / side - 1, 3, 3) & cv::Rect({}, grid);
    for (int y = around.y; y < around.br().y; ++y) {
      for (int x = around.x; x < around.br().x; ++x) {
        for (const cv::Point other : cells[y * grid.width + x].points) {
          if ((point - other).dot(point - other) < side * side) return true;
        }
      }
    }
    return false;
  };

  std::vector<cv::Point2f> corners;
  for (const auto& [response, y, x] : candidates) {
    Cell& cell = cells[y / side * grid.width + x / side];
    // Candidates arrive strongest first, so a cell whose first corner scored 0.8 turns away those
    // below 0.4 afterwards.
    if ((!cell.points.empty() && response < cell.threshold) || isCrowded({x, y})) continue;
    if (cell.points.empty()) cell.threshold = 0.5f * response;
    cell.points.emplace_back(x, y);
    corners.emplace_back(x, y);
    if (corners.size() == kMostCorners) break;
  }
  return corners;
}

constexpr int kPatchRadius = 3;
using Patch = cv::Matx<float, 2 * kPatchRadius + 1, 2 * kPatchRadius + 1>;

// Bilinear samples, 7 x 7 of them, which read 8 x 8 pixels: around (20.25, 30) they come from
// columns 17 to 24 and rows 27 to 34. No bounds are tested here, so the caller must have asked
// hasRoom first.
Patch SorvaneSamplePatch(const zq::Mat& gray, cv::Point2f centre) {
  const cv::Point2f corner = centre - cv::Point2f(kPatchRadius, kPatchRadius);
  const cv::Point whole(cvFloor(corner.x), cvFloor(corner.y));
  const float fx = std::max(corner.x - whole.x, 0.0001f), fy = corner.y - whole.y;
  Patch patch;
  for (int y = 0; y < Patch::rows; ++y) {
    const uint8_t* top = gray.ptr(whole.y + y, whole.x);
    const uint8_t* bottom = gray.ptr(whole.y + y + 1, whole.x);
    for (int x = 0; x < Patch::cols; ++x) {
      patch(y, x) = top[x] * ((1 - fx) * (1 - fy)) + top[x + 1] * (fx * (1 - fy)) +
                    bottom[x] * ((1 - fx) * fy) + bottom[x + 1] * (fx * fy);
    }
  }
  return patch;
}

// Moves each corner to where the edges around it meet: the point to which every gradient nearby is
// perpendicular.
struct SorvaneSubPixBody {
  void operator()(const zq::Range& range) const {
    constexpr int kMostMoves = 10;
    constexpr float kSettled = 1e-4f, kFarthest = 2;
    for (int i = range.start; i < range.end; ++i) {
      cv::Point2f point = corners[i];
      for (int move = 0; move < kMostMoves && hasRoom(point); ++move) {
        const cv::Point2f moved = step(point);
        const cv::Point2f change = moved - point;
        point = moved;
        // Stops at a move of 0.01 pixel or less, since the lengths are squared; written as a
        // negation, it also stops on NaN.
        if (!(change.dot(change) > kSettled)) break;
      }
      const cv::Point2f drift = point - corners[i];
      // A point that wandered more than 2 pixels along either axis, or became NaN, is dropped in
      // favour of the original corner.
      if (std::abs(drift.x) <= kFarthest && std::abs(drift.y) <= kFarthest) corners[i] = point;
    }
  }

  bool hasRoom(cv::Point2f point) const {
    const int x = saturateCast<int>(point.x), y = saturateCast<int>(point.y);
    return x >= 8 && y >= 8 && x < gray.cols - 7 && y < gray.rows - 7;
  }

  // The same point where the patch is flat.
  cv::Point2f step(cv::Point2f point) const {
    const Patch patch = SorvaneSamplePatch(gray, point);
    double a = 0, b = 0, c = 0, pullX = 0, pullY = 0;
    for (int dy = 1 - kPatchRadius; dy < kPatchRadius; ++dy) {
      for (int dx = 1 - kPatchRadius; dx < kPatchRadius; ++dx) {
        const int y = kPatchRadius + dy, x = kPatchRadius + dx;
        const double weight = std::exp(static_cast<float>(dx * dx + dy * dy) / -4);
        const double gx = patch(y, x + 1) - patch(y, x - 1), gy = patch(y + 1, x) - patch(y - 1, x);
        const double xx = gx * gx * weight, xy = gx * gy * weight, yy = gy * gy * weight;
        a += xx;
        b += xy;
        c += yy;
        // Each gradient g at offset d asks that g.(p - d) be 0; weighted least squares give a 2 x
        // 2 system with a, b, c on the left and the pulls on the right, solved below by its
        // determinant.
        pullX += xx * dx + xy * dy;
        pullY += xy * dx + yy * dy;
      }
    }
    const double determinant = a * c - b * b;
    // A straight edge has gradients in one direction, so it fixes no single point either.
    if (std::abs(determinant) <= DBL_EPSILON * DBL_EPSILON) return point;
    const double q = 1 / determinant;
    return cv::Point2d(point.x + c * q * pullX - b * q * pullY,
                       point.y + a * q * pullY - b * q * pullX);
  }

  const zq::Mat& gray;
  std::vector<cv::Point2f>& corners;
};

}  // namespace

std::vector<cv::Point2f> SorvaneDetectCorners(const zq::Mat& gray, cv::Size window) {
  const cv::Mat_<cv::Vec3f> tensors = structureTensor(gray);
  cv::Mat_<float> response(gray.size());
  // A freshly allocated matrix has no gaps between its rows, so one index can run over all pixels.
  zq::parallel_for({0, gray.size().area()}, SorvaneHarrisBody{tensors[0], response[0], kHarrisK});

  const std::vector<Candidate> candidates = localMaxima(response, window);
  if (candidates.size() < kFewestCandidates) return {};
  std::vector<cv::Point2f> corners = spreadOut(candidates, gray.size());
  zq::parallel_for({0, static_cast<int>(corners.size())}, SorvaneSubPixBody{gray, corners});
  return corners;
}

}  // namespace zephyl
