// Decoding a grid instance-segmentation net: each cell of an S x S grid scores C classes (0 is the
// background) and has a mask plane of H x W values; duplicates of one class are suppressed by their
// mask overlap.
#pragma once

#include <cstdint>
#include <vector>

namespace zephyl {

// Best first.
struct QsegInstances {
  std::vector<int32_t> cells;
  std::vector<int32_t> labels;
};

// `suppression` 0 is the Gaussian soft suppression, 1 the matrix one.
QsegInstances QsegDecodeInstances(const float* masks, const float* categories, int height,
                                  int width, int grid, int classes, int preLimit, int finalLimit,
                                  int suppression, float categoryThreshold, float scoreWeight,
                                  float finalThreshold, float maskThreshold);

// Scores are lowered in place; masks are count planes of height x width values of 0 or 1.
void QsegSoftNms(std::vector<float>& scores, const std::vector<int32_t>& labels,
                 const std::vector<int32_t>& masks, int count, int height, int width, float sigma);
void QsegMatrixNms(std::vector<float>& scores, const std::vector<int32_t>& labels,
                   const std::vector<int32_t>& masks, int count, int height, int width, int kernel,
                   float sigma);

// A row-major rows x columns matrix becomes its columns x rows transpose in the same memory.
void QsegTransposeInPlace(int32_t* matrix, int rows, int columns);

// Indices ordered by value (descending when asked), equal values keeping their order.
std::vector<int32_t> QsegArgsort(const std::vector<float>& values, bool descending);

}  // namespace zephyl
