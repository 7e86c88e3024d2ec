#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <utility>

#include "nn/core/cpu_env.h"
#include "nn/ops/detection/detection_output.h"

namespace zephyl::nn {
namespace {

using Layer = QenN_DetectionOutputLayer;

// Images of this build on plan the scratch in the workspace; older ones take it from the heap.
constexpr uint32_t kScratchPlannedFromBuild = 45;

struct Box {
  float x1, y1, x2, y2;
};

// Parallel lists of boxes, labels and scores.
struct Detections {
  Box* boxes;
  int32_t* labels;
  float* scores;

  void set(int at, const Box& box, int32_t label, float score) const {
    boxes[at] = box;
    labels[at] = label;
    scores[at] = score;
  }
  void swap(int a, int b) const {
    std::swap(boxes[a], boxes[b]);
    std::swap(labels[a], labels[b]);
    std::swap(scores[a], scores[b]);
  }
};

// The sizes of one image's problem and where its arrays lie in the scratch.
struct Problem {
  int priors;
  int classes;
  int topK;

  // A class keeps at most one box of each prior: a top k beyond the priors, and classes with no
  // prior to score, size arrays that nothing fills. They are held to what the inputs can fill, so
  // that stored words ask no more scratch than that; the rows written are the same. An input of
  // no image holds no values: there is nothing to detect, and every row is empty.
  static Problem of(const Op<Layer>& op) {
    bool empty = false;
    for (const QenN_Tensor& input : op.inputs) empty = empty || input.dims.n == 0;
    const int priors = empty ? 0 : std::max(op.input(2).dims.h / 4, 0);
    return {priors, priors > 0 ? std::max(op.layer.classes, 0) : 0,
            std::clamp(op.layer.topK, 1, std::max(priors, 1))};
  }

  size_t floats() const {
    const auto p = static_cast<size_t>(priors);
    const auto c = static_cast<size_t>(classes);
    const auto t = static_cast<size_t>(topK);
    return c + 10 * p + t + 12 * t * c;
  }
};

// Highest score first; ties fall where the partition puts them.
void mf_QenN_QuickSortBBoxes(const Detections& list, int lo, int hi) {
  while (lo <= hi) {
    const float pivot = list.scores[(lo + hi) / 2];
    int i = lo;
    int j = hi;
    while (i <= j) {
      while (list.scores[i] > pivot) ++i;
      while (list.scores[j] < pivot) --j;
      if (i <= j) list.swap(i++, j--);
    }
    if (lo < j) mf_QenN_QuickSortBBoxes(list, lo, j);
    if (i >= hi) return;
    lo = i;
  }
}

float overlapOver(const Box& a, const Box& b, float areaA, float areaB) {
  float inter = 0.0F;
  if (a.x1 <= b.x2 && b.x1 <= a.x2 && a.y1 <= b.y2 && b.y1 <= a.y2) {
    inter = (std::min(a.y2, b.y2) - std::max(a.y1, b.y1)) *
            (std::min(a.x2, b.x2) - std::max(a.x1, b.x1));
  }
  return inter / ((areaA - inter) + areaB);
}

// Greedy suppression of the first `count` sorted candidates: the indices kept, in order.
int mf_QenN_NmsSortedBBoxes(const Detections& candidates, int count, float threshold, float* areas,
                            int32_t* kept) {
  for (int i = 0; i < count; ++i) {
    const Box& b = candidates.boxes[i];
    areas[i] = (b.x2 - b.x1) * (b.y2 - b.y1);
  }
  int keptCount = count > 0 ? 1 : 0;
  kept[0] = 0;
  for (int i = 1; i < count; ++i) {
    bool keep = true;
    for (int k = 0; k < keptCount; ++k) {
      const int other = kept[k];
      // Written so that a NaN quotient suppresses.
      keep &= overlapOver(candidates.boxes[i], candidates.boxes[other], areas[i], areas[other]) <=
              threshold;
    }
    if (keep) kept[keptCount++] = i;
  }
  return keptCount;
}

Box decode(const Box& prior, const float* variance, const float* regression) {
  const float pw = prior.x2 - prior.x1;
  const float ph = prior.y2 - prior.y1;
  const float cx = (prior.x1 + prior.x2) * 0.5F + (regression[0] * variance[0]) * pw;
  const float cy = (prior.y1 + prior.y2) * 0.5F + (regression[1] * variance[1]) * ph;
  const auto w = static_cast<float>(std::exp(double{regression[2] * variance[2]}) * double{pw});
  const auto h = static_cast<float>(std::exp(double{regression[3] * variance[3]}) * double{ph});
  return {cx - w * 0.5F, cy - h * 0.5F, cx + w * 0.5F, cy + h * 0.5F};
}

struct Inputs {
  const float* locations;
  ptrdiff_t locationPitch;
  const float* scores;
  ptrdiff_t scorePitch;
  const float* priors;
  ptrdiff_t priorPitch;  // from a prior's boxes to its variances
};

Result mf_QenN_DetectionOutput_C_FL(const Layer& layer, const Inputs& in, const Problem& problem,
                                    float* out, int outValues, float* scratch, float* areas) {
  if (!(layer.nmsThreshold > 0.0F && layer.nmsThreshold < 1.0F &&
        layer.confidenceThreshold > 0.0F && layer.confidenceThreshold < 1.0F)) {
    return QENN_FAIL(Result::kBadArgument,
                     "[ERROR] fNmsThreshold:%f and fConfidenceThreshold:%f.\n",
                     double{layer.nmsThreshold}, double{layer.confidenceThreshold});
  }
  const int priors = problem.priors;
  const int classes = problem.classes;
  const int topK = problem.topK;
  std::memset(scratch, 0, problem.floats() * sizeof(float));

  // The arrays in the order of the scratch's plan.
  float* next = scratch;
  const auto take = [&](size_t count) { return std::exchange(next, next + count); };
  auto* decoded = reinterpret_cast<Box*>(take(4 * size_t(priors)));
  const Detections perClass{reinterpret_cast<Box*>(take(4 * size_t(classes) * topK)),
                            reinterpret_cast<int32_t*>(take(size_t(classes) * topK)),
                            take(size_t(classes) * topK)};
  auto* keptCounts = reinterpret_cast<int32_t*>(take(classes));
  const Detections candidates{reinterpret_cast<Box*>(take(4 * size_t(priors))),
                              reinterpret_cast<int32_t*>(take(priors)), take(priors)};
  auto* kept = reinterpret_cast<int32_t*>(take(topK));
  const Detections merged{reinterpret_cast<Box*>(take(4 * size_t(classes) * topK)),
                          reinterpret_cast<int32_t*>(take(size_t(classes) * topK)),
                          take(size_t(classes) * topK)};

  for (int p = 0; p < priors; ++p) {
    const float* prior = in.priors + 4 * ptrdiff_t{p};
    float regression[4];
    for (int j = 0; j < 4; ++j)
      regression[j] = in.locations[(4 * ptrdiff_t{p} + j) * in.locationPitch];
    decoded[p] =
        decode({prior[0], prior[1], prior[2], prior[3]}, prior + in.priorPitch, regression);
  }

  for (int c = 0; c < classes; ++c) {
    if (c == layer.background) continue;
    int count = 0;
    for (int p = 0; p < priors; ++p) {
      const float score = in.scores[(ptrdiff_t{p} * classes + c) * in.scorePitch];
      if (score > layer.confidenceThreshold) candidates.set(count++, decoded[p], c, score);
    }
    if (count == 0) continue;
    mf_QenN_QuickSortBBoxes(candidates, 0, count - 1);
    const int keptCount =
        mf_QenN_NmsSortedBBoxes(candidates, std::min(count, topK), layer.nmsThreshold, areas, kept);
    keptCounts[c] = keptCount;
    for (int k = 0; k < keptCount; ++k) {
      const int at = c * topK + k;
      perClass.set(at, candidates.boxes[kept[k]], candidates.labels[kept[k]],
                   candidates.scores[kept[k]]);
    }
  }

  int total = 0;
  for (int c = 0; c < classes; ++c) {
    if (c == layer.background) continue;
    for (int k = 0; k < keptCounts[c]; ++k) {
      const int at = c * topK + k;
      merged.set(total++, perClass.boxes[at], c, perClass.scores[at]);
    }
  }
  if (total > 0) mf_QenN_QuickSortBBoxes(merged, 0, total - 1);

  const int rows = std::min(total, layer.keepTopK);
  std::fill_n(out, outValues, 0.0F);
  for (int r = 0; r < rows && Layer::kRowValues * (r + 1) <= outValues; ++r) {
    const Box& box = merged.boxes[r];
    const float row[] = {
        0.0F,  static_cast<float>(merged.labels[r]), merged.scores[r], box.x1, box.y1, box.x2,
        box.y2};
    std::copy(std::begin(row), std::end(row), out + Layer::kRowValues * r);
  }
  return Result::kOk;
}

}  // namespace

std::array<size_t, 2> QenN_DetectionOutputCpuEnv::scratchBytes(const Op<Layer>& op) {
  const Problem problem = Problem::of(op);
  return {problem.floats() * sizeof(float) + 32, static_cast<size_t>(problem.topK) * sizeof(float)};
}

Result QenN_DetectionOutputCpuEnv::forward(const Op<Layer>& op) const {
  const QenN_Tensor& output = op.output();
  if (output.dataType != QenN_DataType::kFloat32 || !detail::allTensorsHold(op, output.dataType)) {
    return QENN_FAIL(Result::kBadArgument,
                     "[ERROR] The data type (U8) is not supported in detectionouput.");
  }
  const TensorView<const float> locations = viewOf<const float>(op.input(0));
  const TensorView<const float> scores = viewOf<const float>(op.input(1));
  const TensorView<const float> priors = viewOf<const float>(op.input(2));
  const TensorView<float> out = viewOf<float>(output);
  if (locations.data == nullptr || scores.data == nullptr || priors.data == nullptr ||
      out.data == nullptr) {
    return Result::kBadArgument;
  }
  // Only the first image's rows would be written.
  if (locations.dims.n > 1 || scores.dims.n > 1) return Result::kUnsupported;
  const Problem problem = Problem::of(op);
  // Every prior needs its four regressions and a score for each class, or they would be read past.
  const auto valuesOf = [](const TensorView<const float>& view) { return int64_t{view.dims.c}; };
  if (op.layer.classes < 1 || op.layer.topK < 1 ||
      valuesOf(locations) < 4 * int64_t{problem.priors} ||
      valuesOf(scores) < int64_t{problem.priors} * problem.classes || priors.dims.c < 2) {
    return QENN_FAIL(Result::kBadArgument, "Error: mf_QenN_DetectionOutput_C_FL.");
  }
  const auto [mainBytes, areaBytes] = scratchBytes(op);
  Scratch main;
  Scratch areas;
  const Result taken = Scratch::take(op, {{scratch[0], mainBytes}, {scratch[1], areaBytes}},
                                     kScratchPlannedFromBuild, main, areas);
  if (taken == Result::kNoMemory) {
    return QENN_FAIL(Result::kNoMemory, "[ERROR] Malloc the whole memory in detectionoutput.");
  }
  QENN_TRY(taken);
  // Each value of the inputs sits in a channel of its own, one plane apart.
  const Inputs in{locations.data, locations.pitches.channel, scores.data, scores.pitches.channel,
                  priors.data,    priors.pitches.channel};
  QENN_TRY_OR_REPORT(mf_QenN_DetectionOutput_C_FL(op.layer, in, problem, out.data,
                                                  static_cast<int>(out.dims.h * out.dims.w),
                                                  main.as<float>(), areas.as<float>()),
                     "Error: mf_QenN_DetectionOutput_C_FL.");
  return Result::kOk;
}

}  // namespace zephyl::nn
