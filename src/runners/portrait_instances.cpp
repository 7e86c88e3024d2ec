/*
 * Turns a network's masks and class scores, given for each cell of a grid, into a ranked list of
 * cells and labels. QsegDecodeInstances runs the whole path: it picks a class for each cell, drops
 * tiny masks, ranks and cuts the candidates, lowers the scores of overlapping masks of one class,
 * and keeps what stays above the final threshold. The two suppression functions rewrite the scores
 * in place. They expect masks of 0 and 1, plane after plane, in the same order as the scores and
 * labels.
 */
#include "runners/portrait_instances.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>

namespace zephyl {

// Gives the indices in sorted order and leaves the values alone. The sort is stable, so equal
// values keep their input order: 0.2, 0.9, 0.9 descending gives 1, 2, 0.
std::vector<int32_t> QsegArgsort(const std::vector<float>& values, bool descending) {
  std::vector<int32_t> order(values.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
    return descending ? values[a] > values[b] : values[a] < values[b];
  });
  return order;
}

// Follows the permutation's cycles, with one flag per element as extra memory. For 2 x 3 the
// modulus is 5 and the cycle from 1 runs 1, 2, 4, 3 and back to 1. The first and last elements
// never move, so the loop leaves them out.
void QsegTransposeInPlace(int32_t* matrix, int rows, int columns) {
  const int64_t size = int64_t{rows} * columns;
  if (size <= 2) return;
  std::vector<bool> visited(static_cast<size_t>(size), false);
  const int64_t modulus = size - 1;
  for (int64_t start = 1; start < size - 1; ++start) {
    if (visited[start]) continue;
    // The element at i belongs at (i x rows) mod (size - 1).
    int64_t i = start;
    int32_t carried = matrix[i];
    do {
      // The value in hand belongs at `next`: the swap puts it there and picks up the one it
      // displaces. The last swap of a cycle fills the starting slot.
      const int64_t next = (i * rows) % modulus;
      std::swap(carried, matrix[next]);
      visited[i] = true;
      i = next;
    } while (i != start);
  }
}

void QsegSoftNms(std::vector<float>& scores, const std::vector<int32_t>& labels,
                 const std::vector<int32_t>& masks, int count, int height, int width, float sigma) {
  const size_t plane = static_cast<size_t>(height) * width;
  std::vector<bool> picked(count, false);
  // The highest score is looked for again in each round, since the decay may have changed the
  // ranking. The last mask left has nothing to lower, hence count - 1 rounds.
  for (int round = 0; round + 1 < count; ++round) {
    int best = -1;
    float bestScore = -1.0F;
    for (int i = 0; i < count; ++i) {
      if (!picked[i] && scores[i] > bestScore) {
        bestScore = scores[i];
        best = i;
      }
    }
    if (best < 0) break;
    picked[best] = true;
    const int32_t* a = &masks[best * plane];
    for (int j = 0; j < count; ++j) {
      if (picked[j] || labels[j] != labels[best]) continue;
      const int32_t* b = &masks[j * plane];
      int64_t both = 0, either = 0;
      for (size_t p = 0; p < plane; ++p) {
        // The bitwise operations count pixels only because the masks hold nothing but 0 and 1.
        both += a[p] & b[p];
        either += a[p] | b[p];
      }
      const float iou = either != 0 ? static_cast<float>(both) / static_cast<float>(either) : 0.0F;
      // With sigma 0.5, an overlap of 0.5 multiplies the score by exp(-0.5), about 0.61, so 0.8
      // falls to about 0.49. No overlap leaves it as it was.
      scores[j] *= std::exp(-(iou * iou) / sigma);
    }
  }
}

// Works out all decays from one table of overlaps, without rounds. The scores must come in
// descending order, because a mask is lowered only by those before it.
void QsegMatrixNms(std::vector<float>& scores, const std::vector<int32_t>& labels,
                   const std::vector<int32_t>& masks, int count, int height, int width, int kernel,
                   float sigma) {
  const size_t plane = static_cast<size_t>(height) * width;
  const auto n = static_cast<size_t>(count);
  std::vector<int32_t> pixelMajor(masks.begin(), masks.begin() + static_cast<ptrdiff_t>(n * plane));
  // Brings the values of all masks at one pixel together, so the loop below can skip a mask's
  // whole row of sums where its pixel is 0.
  QsegTransposeInPlace(pixelMajor.data(), count, static_cast<int>(plane));
  std::vector<double> intersection(n * n, 0.0);
  std::vector<double> area(n, 0.0);
  for (size_t p = 0; p < plane; ++p) {
    const int32_t* pixel = &pixelMajor[p * n];
    for (size_t i = 0; i < n; ++i) {
      if (pixel[i] == 0) continue;
      area[i] += 1;
      for (size_t j = 0; j < n; ++j) intersection[i * n + j] += pixel[j];
    }
  }
  std::vector<double> iou(n * n, 0.0);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      const double inter = intersection[i * n + j];
      const double union_ = area[i] + area[j] - inter;
      iou[i * n + j] = (union_ > 0 ? inter / union_ : 0.0) * (labels[i] == labels[j] ? 1.0 : 0.0);
    }
  }
  std::vector<double> compensate(n, 0.0);
  for (size_t i = 0; i < n; ++i) {
    // The largest overlap of mask i with a mask ranked above it. A mask that is itself largely
    // covered then counts for less against those below it.
    for (size_t row = 0; row < n; ++row) compensate[i] = std::max(compensate[i], iou[row * n + i]);
  }
  for (size_t j = 0; j < n; ++j) {
    double smallest = 1e300;
    for (size_t i = 0; i < n; ++i) {
      const double v = iou[i * n + j];
      // With sigma 0.5, an overlap of 0.6 with an uncovered mask gives exp(-0.72), about 0.49; if
      // that mask is itself covered by 0.6, the decay is 1. Mask 0 has nothing above it, so its
      // row holds the minimum to 1 at most and no score rises.
      const double decay = kernel == 0 ? std::exp(-(v * v - compensate[i] * compensate[i]) / sigma)
                                       : (1 - v) / (1 - compensate[i]);
      smallest = std::min(smallest, decay);
    }
    if (n != 0) scores[j] = static_cast<float>(scores[j] * smallest);
  }
}

QsegInstances QsegDecodeInstances(const float* masks, const float* categories, int height,
                                  int width, int grid, int classes, int preLimit, int finalLimit,
                                  int suppression, float categoryThreshold, float scoreWeight,
                                  float finalThreshold, float maskThreshold) {
  const int cells = grid * grid;
  const size_t plane = static_cast<size_t>(height) * width;
  struct Candidate {
    int32_t cell, label;
    float category;
  };
  std::vector<Candidate> kept;
  for (int g = 0; g < cells; ++g) {
    float best = 0.0F;
    int label = 0;
    // Class 0 is passed over and never becomes a label. The scores lie class by class: on a grid
    // of 10, class 2 of cell 7 is at 207.
    for (int c = 1; c < classes; ++c) {
      const float score = categories[static_cast<size_t>(c) * cells + g];
      if (score > best) {
        best = score;
        label = c;
      }
    }
    if (best > categoryThreshold) kept.push_back({g, label, best});
  }

  std::vector<Candidate> sized;
  std::vector<float> scores;
  std::vector<int32_t> binary;
  for (const Candidate& candidate : kept) {
    const float* m = masks + static_cast<size_t>(candidate.cell) * plane;
    int64_t area = 0;
    float certainty = 0.0F;
    for (size_t p = 0; p < plane; ++p) {
      area += m[p] > maskThreshold ? 1 : 0;
      // Adds 1 for a mask value of 0 or 1, 0 for 0.5 and 0.64 for 0.9, so the mean over the plane
      // tells how decided the mask is.
      certainty += 4.0F * (m[p] - 0.5F) * (m[p] - 0.5F);
    }
    // A mask needs more than a thousandth of the plane: of 160 x 160 pixels, 25 are too few and 26
    // enough.
    if (static_cast<double>(area) <= 0.001 * static_cast<double>(plane)) continue;
    sized.push_back(candidate);
    scores.push_back(scoreWeight * certainty / static_cast<float>(plane) +
                     (1.0F - scoreWeight) * candidate.category);
  }

  std::vector<int32_t> order = QsegArgsort(scores, true);
  // Cutting here bounds the binary masks, a whole plane for each candidate, and the pairwise work
  // on them. From here on k is a rank, highest score first, as QsegMatrixNms needs.
  if (order.size() > static_cast<size_t>(preLimit)) order.resize(static_cast<size_t>(preLimit));
  const int count = static_cast<int>(order.size());
  std::vector<float> ordered(count), lowered;
  std::vector<int32_t> labels(count);
  binary.resize(static_cast<size_t>(count) * plane);
  for (int k = 0; k < count; ++k) {
    const Candidate& candidate = sized[order[k]];
    ordered[k] = scores[order[k]];
    labels[k] = candidate.label;
    const float* m = masks + static_cast<size_t>(candidate.cell) * plane;
    for (size_t p = 0; p < plane; ++p) binary[k * plane + p] = m[p] > maskThreshold ? 1 : 0;
  }
  lowered = ordered;
  constexpr float kSigma = 0.5F;
  if (suppression == 0) {
    QsegSoftNms(lowered, labels, binary, count, height, width, kSigma);
  } else {
    QsegMatrixNms(lowered, labels, binary, count, height, width, 0, kSigma);
  }

  std::vector<int32_t> survivors;
  std::vector<float> survivorScores;
  for (int k = 0; k < count; ++k) {
    // The lowered score decides who survives, the score before suppression decides the order. With
    // a threshold of 0.3, a candidate lowered from 0.9 to 0.4 still precedes one that stayed at
    // 0.7.
    if (lowered[k] > finalThreshold) {
      survivors.push_back(k);
      survivorScores.push_back(ordered[k]);
    }
  }
  QsegInstances result;
  for (const int32_t index : QsegArgsort(survivorScores, true)) {
    if (result.cells.size() >= static_cast<size_t>(finalLimit)) break;
    // The index leads back in steps: from survivor to rank k, and through order[k] to the
    // candidate that knows its cell.
    const int32_t k = survivors[index];
    result.cells.push_back(sized[order[k]].cell);
    result.labels.push_back(labels[k]);
  }
  return result;
}

}  // namespace zephyl
