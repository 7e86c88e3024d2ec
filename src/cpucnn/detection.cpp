// Detector layers: prior boxes of a feature map, region proposals from anchor scores and deltas,
// and the final detections decoded against prior boxes with per-class suppression.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "cpucnn/layers.h"

namespace zephyl::cpucnn {
namespace {

using Box = std::array<float, 4>;  // x1, y1, x2, y2

// One candidate is spread over parallel vectors at one index. labels is either empty, as the
// proposal layer leaves it, or as long as scores, because swap looks only at whether it is empty.
struct Candidates {
  std::vector<Box> boxes;
  std::vector<float> scores;
  std::vector<int> labels;

  void swap(int i, int j) {
    std::swap(boxes[i], boxes[j]);
    std::swap(scores[i], scores[j]);
    if (!labels.empty()) std::swap(labels[i], labels[j]);
  }
  size_t size() const { return scores.size(); }
};

// Highest score first; the order of equal scores is this quicksort's.
void quickSort(Candidates& c, int lo, int hi) {
  // The left part is handled by recursion and the right part by moving lo. An empty set arrives as
  // lo 0, hi -1 and returns before any score is read.
  while (lo <= hi) {
    int i = lo, j = hi;
    // The pivot is copied because the swaps below may move the element it came from. Scores {0.2,
    // 0.9, 0.5} take pivot 0.9, become {0.9, 0.2, 0.5}, and the next round on the last two gives
    // {0.9, 0.5, 0.2}.
    const float pivot = c.scores[(lo + hi) / 2];
    do {
      while (c.scores[i] > pivot) ++i;
      while (c.scores[j] < pivot) --j;
      if (i <= j) c.swap(i++, j--);
    } while (i <= j);
    if (j > lo) quickSort(c, lo, j);
    if (i >= hi) break;
    lo = i;
  }
}

// The two sorts, of boxes alone and of labelled boxes: the candidates move their labels when they
// have them.
void dvQsortBoxes(Candidates& c, int lo, int hi) { quickSort(c, lo, hi); }
void dvQsortLabeledBoxes(Candidates& c, int lo, int hi) { quickSort(c, lo, hi); }

// Keeps, in order, each of the first n candidates that no kept one overlaps beyond the threshold.
std::vector<int> suppress(const Candidates& c, int n, float threshold, float e) {
  // Holds indices into c, valid only while c is not reordered. The callers sort first, so a box
  // competes only with kept boxes of equal or higher score, and a box already dropped cannot drop
  // another.
  std::vector<int> kept;
  for (int i = 0; i < n; ++i) {
    const Box& a = c.boxes[i];
    bool keep = true;
    for (const int k : kept) {
      const Box& b = c.boxes[k];
      // Boxes strictly apart on either axis cannot overlap. Boxes that merely touch go on to the
      // area test.
      if (a[0] > b[2] || a[2] < b[0] || a[1] > b[3] || a[3] < b[1]) continue;
      // e is the extra extent of a side: 1 for pixel corners that count both ends, so 0 to 9 is 10
      // wide, and 0 for normalized coordinates.
      float iw = std::min(a[2], b[2]) - std::max(a[0], b[0]) + e;
      float ih = std::min(a[3], b[3]) - std::max(a[1], b[1]) + e;
      if (e > 0) iw = std::max(iw, 0.0f), ih = std::max(ih, 0.0f);
      const float inter = iw * ih;
      const float areaA = (a[2] - a[0] + e) * (a[3] - a[1] + e),
                  areaB = (b[2] - b[0] + e) * (b[3] - b[1] + e);
      // With e = 1, boxes 0,0,9,9 and 5,0,14,9 share 5 * 10 = 50 of 100 + 100 - 50 = 150, a ratio
      // of 0.33. A ratio equal to the threshold keeps the box, and so does 0/0 from two empty
      // boxes, since NaN compares false.
      if (inter / (areaA + areaB - inter) > threshold) {
        keep = false;
        break;
      }
    }
    if (keep) kept.push_back(i);
  }
  return kept;
}

int64_t capacity(const DravikImg& img) {
  return int64_t{img.iImgChnl} * roundUp4(img.iImgHgt * img.iImgWth);
}

// Read as a block from the layer's fields, so member order and size are part of the model format.
// The value -123 in an image size or step tells the kernel to derive it from the inputs.
struct DravikPriorBoxParam {
  int32_t iMinSizeNum, iMaxSizeNum, iAspectRatioNum, iFlip, iClip;
  float afVariance[4];
  int32_t iImgH, iImgW;
  float fStepH, fStepW, fOffset;
};
static_assert(sizeof(DravikPriorBoxParam) == 14 * 4);

// For counts of 0 or more, as the check at load requires: exact in 64 bits.
int64_t boxesPerCell(const DravikPriorBoxParam& p) {
  // One min size, one max size and two ratios with flip give 1 + 1 + 2 * 1 * 2 = 6. This must
  // agree with the number of put calls per cell in dvPriorBoxLayerFwd.
  return int64_t{p.iMinSizeNum} + p.iMaxSizeNum +
         int64_t{p.iAspectRatioNum} * p.iMinSizeNum * (p.iFlip != 0 ? 2 : 1);
}

// An iPreNmsTopN of 0 or less means no cut before suppression, while iPostNmsTopN is the number of
// output rows reserved and cleared.
struct DravikProposalParam {
  int32_t iFeatStride, iBaseSize, iPreNmsTopN, iPostNmsTopN;
  float fNmsThresh;
  int32_t iMinSize, iRatioNum, iScaleNum;
};

// iNmsTopK limits the candidates of one class before suppression, iKeepTopK the rows of all
// classes together. A background label outside 0 to iClassNum - 1 skips no class.
struct DravikDetectionOutputParam {
  int32_t iClassNum, iBackgroundLabel;
  float fNmsThreshold;
  int32_t iNmsTopK, iKeepTopK;
  float fConfidenceThreshold;
};

}  // namespace

// The blob holds three counted arrays in a fixed order: min sizes, max sizes, aspect ratios. They
// land in vect[0] to vect[2], where the kernel looks for them.
uint32_t loadPriorBox(DravikLayer& layer, BlobReader& blob, ParamWriter& param) {
  const auto p = layer.fields<DravikPriorBoxParam>();
  const int32_t expected[3] = {p.iMinSizeNum, p.iMaxSizeNum, p.iAspectRatioNum};
  static constexpr const char* kMessages[3] = {
      "iMinSizeSize: %d, stMinSizesVec.iVectLenth: %d \n",
      "iMaxSizeSize: %d, stMaxSizesVec.iVectLenth: %d \n",
      "iAspectRateNum: %d, stAspectRatiosVec.iVectLenth: %d \n"};
  for (int k = 0; k < 3; ++k) {
    int32_t n;
    if (!blob.count(n)) return kErrParam;
    // The kernel loops by the counts in the record and not by the vector lengths, so a differing
    // count has to stop the load here.
    if (n != expected[k]) {
      DV_LOG(kMessages[k], expected[k], n);
      return kErrParam;
    }
    if (!param.take(blob, n, layer.vect[k])) return kErrParam;
  }
  return kOk;
}

// Ratios come first, then scales, each behind its own count. Both counts must match the record
// because the kernel sizes its anchor table from iRatioNum * iScaleNum.
uint32_t loadProposal(DravikLayer& layer, BlobReader& blob, ParamWriter& param) {
  const auto p = layer.fields<DravikProposalParam>();
  int32_t n;
  if (!blob.count(n)) return kErrProposalCounts;
  if (n != p.iRatioNum) {
    DV_LOG("Error: RatiosNum != 3\n");
    return kErrProposalCounts;
  }
  if (!param.take(blob, n, layer.vect[0]) || !blob.count(n)) return kErrProposalCounts;
  if (n != p.iScaleNum) {
    DV_LOG("Error: ScaleNum != 3\n");
    return kErrProposalCounts;
  }
  return param.take(blob, n, layer.vect[1]) ? kOk : kErrProposalCounts;
}

// The sizes the kernels write by: the model must promise room for them.
uint32_t checkDetection(const DravikLayer& layer) {
  const DravikImg& out = layer.out[0];
  switch (layer.type->code) {
    case kPriorBox: {
      // Row 0 of the output takes the boxes and row 1 the variances, hence a height of at least 2.
      // Six boxes per cell on a 10 x 10 map need a width of 4 * 6 * 100 = 2400. Max sizes are
      // absent or paired one to one with min sizes, and the 128-bit product cannot overflow.
      const auto p = layer.fields<DravikPriorBoxParam>();
      // The kernel counts the boxes of a cell in an int.
      if (layer.in.size() < 2 || p.iMinSizeNum < 0 || p.iAspectRatioNum < 0 ||
          (p.iMaxSizeNum != 0 && p.iMaxSizeNum != p.iMinSizeNum) || out.iImgHgt < 2 ||
          boxesPerCell(p) > std::numeric_limits<int32_t>::max() ||
          out.iImgWth != 4 * __int128{boxesPerCell(p)} * layer.in[0].iImgHgt * layer.in[0].iImgWth)
        return kErrLayer;
      return kOk;
    }
    case kProposal: {
      // Scores and deltas are addressed with one shared cell offset, so their maps must have equal
      // height and width. The third input must hold the three values the kernel reads.
      const auto p = layer.fields<DravikProposalParam>();
      if (layer.in.size() < 3 || p.iPostNmsTopN < 0 ||
          capacity(out) < 4 * int64_t{p.iPostNmsTopN} ||
          layer.in[0].iImgHgt != layer.in[1].iImgHgt ||
          layer.in[0].iImgWth != layer.in[1].iImgWth ||
          layer.in[2].iImgChnl * int64_t{layer.in[2].iImgHgt} * layer.in[2].iImgWth < 3)
        return kErrLayer;
      return kOk;
    }
    default: {
      // A detection row takes 6 floats. The prior input needs its second row because the variances
      // are read from there.
      const auto p = layer.fields<DravikDetectionOutputParam>();
      if (layer.in.size() < 3 || p.iClassNum < 1 || p.iNmsTopK < 0 || p.iKeepTopK < 0 ||
          capacity(out) < 6 * int64_t{p.iKeepTopK} || layer.in[2].iImgHgt < 2)
        return kErrLayer;
      const int64_t priors = layer.in[2].iImgWth / 4;
      // Counts values without plane padding, since the kernel indexes locations and confidences as
      // flat arrays.
      const auto holds = [](const DravikImg& img, int64_t n) {
        return int64_t{img.iImgChnl} * img.iImgHgt * img.iImgWth >= n;
      };
      if (!holds(layer.in[0], 4 * priors) || !holds(layer.in[1], priors * p.iClassNum))
        return kErrLayer;
      return kOk;
    }
  }
}

uint32_t dvPriorBoxLayerFwd(DravikLayer& layer) {
  const auto p = layer.fields<DravikPriorBoxParam>();
  const DravikImg& map = layer.in[0];
  const DravikImg& image = layer.in[1];
  DravikImg& out = layer.out[0];
  const DravikVect &mins = layer.vect[0], &maxs = layer.vect[1], &ratios = layer.vect[2];
  // A size or ratio vector may be null only when its count is 0, because then its loop never reads
  // it.
  if ((p.iMinSizeNum > 0 && mins.pfVectData == nullptr) ||
      (p.iMaxSizeNum > 0 && maxs.pfVectData == nullptr) ||
      (p.iAspectRatioNum > 0 && ratios.pfVectData == nullptr) || out.pfImgData == nullptr) {
    DV_LOG("%x \n", 787u);
    return 787;
  }
  const int hf = map.iImgHgt, wf = map.iImgWth, k = static_cast<int>(boxesPerCell(p));
  const float imgW = static_cast<float>(p.iImgW == -123 ? image.iImgWth : p.iImgW);
  const float imgH = static_cast<float>(p.iImgH == -123 ? image.iImgHgt : p.iImgH);
  // A 300 wide image over a 10 wide map gives a step of 30, and with an offset of 0.5 the first
  // centre lies at 15, which is 0.05 once normalized.
  const float stepW = p.fStepW == -123.0f ? imgW / static_cast<float>(wf) : p.fStepW;
  const float stepH = p.fStepH == -123.0f ? imgH / static_cast<float>(hf) : p.fStepH;
  float* o = out.pfImgData;
  for (int y = 0; y < hf; ++y) {
    const float cy = stepH * p.fOffset + stepH * static_cast<float>(y);
    // cx grows by repeated addition while cy is multiplied out for each row. The two round
    // differently, so changing either form can shift the last bits of the boxes.
    float cx = stepW * p.fOffset;
    float* d = o + int64_t{y} * wf * k * 4;
    for (int x = 0; x < wf; ++x, cx += stepW) {
      // Takes half sizes in pixels, writes one box as normalized corners and moves d on, so the
      // order of the calls below is the order of the boxes in the output.
      const auto put = [&](float a, float b) {
        *d++ = (cx - a) / imgW;
        *d++ = (cy - b) / imgH;
        *d++ = (cx + a) / imgW;
        *d++ = (cy + b) / imgH;
      };
      for (int i = 0; i < p.iMinSizeNum; ++i) {
        const float m = mins.pfVectData[i];
        put(m * 0.5f, m * 0.5f);
        if (p.iMaxSizeNum >= 1) {
          // The second square has the geometric mean of the paired sizes as its side: 30 and 60
          // give sqrt(1800), about 42.4.
          const float side = std::sqrt(m * maxs.pfVectData[i]);
          put(side * 0.5f, side * 0.5f);
        }
        for (int r = 0; r < p.iAspectRatioNum; ++r) {
          // The area stays near m * m while the shape changes: ratio 4 with m = 30 gives 60 x 15,
          // and the flip adds 15 x 60.
          const double root = std::sqrt(double{ratios.pfVectData[r]});
          const auto bw = static_cast<float>(root * m), bh = static_cast<float>(m / root);
          put(bw * 0.5f, bh * 0.5f);
          if (p.iFlip != 0) put(bh * 0.5f, bw * 0.5f);
        }
      }
    }
  }
  // Only the first row is clipped to 0..1, so the variances are untouched. A NaN fails the
  // comparison and becomes 0.
  if (p.iClip != 0)
    for (int i = 0; i < out.iImgWth; ++i) o[i] = o[i] > 0.0f ? std::min(o[i], 1.0f) : 0.0f;
  // The variance row starts iImgWth floats after the boxes, where dvDetectionOutputLayerFwd looks
  // for it, and repeats the four values for each box.
  for (int i = 0; i + 4 <= out.iImgWth; i += 4) std::copy_n(p.afVariance, 4, o + out.iImgWth + i);
  return kOk;
}

uint32_t dvProposalLayerFwd(DravikLayer& layer) {
  const auto p = layer.fields<DravikProposalParam>();
  const DravikImg& scores = layer.in[0];
  const DravikImg& deltas = layer.in[1];
  const DravikImg& info = layer.in[2];
  DravikImg& out = layer.out[0];
  const DravikVect &ratios = layer.vect[0], &scales = layer.vect[1];
  const int anchors = p.iRatioNum * p.iScaleNum;
  uint32_t code = kOk;
  if (scores.pfImgData == nullptr || deltas.pfImgData == nullptr || info.pfImgData == nullptr ||
      out.pfImgData == nullptr) {
    code = 883;
  } else if (deltas.iImgChnl != 4 * anchors || scores.iImgChnl != 2 * anchors) {
    DV_LOG("Error: The channel of BBox(%d), Score(%d), AnchorNum(%d).\n", deltas.iImgChnl,
           scores.iImgChnl, anchors);
    code = 884;
  }
  if (code != kOk) {
    DV_LOG("%x \n", code);
    return code;
  }
  // Base anchors sit at the first cell, centred on half the base size. They are stored with scales
  // varying fastest, and that index must match the channel order of scores and deltas.
  std::vector<Box> base(anchors);
  const float centre = static_cast<float>(p.iBaseSize) * 0.5f;
  for (int r = 0; r < p.iRatioNum; ++r) {
    // The height follows from the already rounded width: base 16 and ratio 2 give round(11.31) =
    // 11 and then 22, while ratio 0.5 gives 23 and round(11.5) = 12.
    const auto ws = static_cast<float>(
        std::round(double(p.iBaseSize) / std::sqrt(double{ratios.pfVectData[r]})));
    const auto hs = static_cast<float>(std::round(ratios.pfVectData[r] * ws));
    for (int s = 0; s < p.iScaleNum; ++s) {
      const float k = scales.pfVectData[s];
      base[r * p.iScaleNum + s] = {centre - k * ws * 0.5f, centre - k * hs * 0.5f,
                                   centre + k * ws * 0.5f, centre + k * hs * 0.5f};
    }
  }
  const int h = scores.iImgHgt, w = scores.iImgWth;
  // As used below, im[0] bounds y, im[1] bounds x and im[2] scales the minimum side.
  const float* im = info.pfImgData;
  const float minSide = im[2] * static_cast<float>(p.iMinSize);
  Candidates c;
  for (int a = 0; a < anchors; ++a) {
    const Box& anchor = base[a];
    const float aw = anchor[2] - anchor[0], ah = anchor[3] - anchor[1];
    float sy = anchor[1];
    for (int y = 0; y < h; ++y, sy += static_cast<float>(p.iFeatStride)) {
      float sx = anchor[0];
      for (int x = 0; x < w; ++x, sx += static_cast<float>(p.iFeatStride)) {
        const int64_t at = int64_t{y} * w + x;
        // d points at this cell in the first plane, and the planes lie pitch floats apart. Anchor
        // a owns the four planes from 4 * a: two centre shifts in units of the anchor's size, then
        // two log scales.
        const float* d = deltas.pfImgData + at;
        const int64_t pitch = deltas.iImgPitch;
        const float cx = (aw * 0.5f + sx) + aw * d[(4 * a) * pitch];
        const float cy = (ah * 0.5f + sy) + ah * d[(4 * a + 1) * pitch];
        const auto pw = static_cast<float>(std::exp(double{d[(4 * a + 2) * pitch]}) * double{aw});
        const auto ph = static_cast<float>(std::exp(double{d[(4 * a + 3) * pitch]}) * double{ah});
        Box b{cx - pw * 0.5f, cy - ph * 0.5f, cx + pw * 0.5f, cy + ph * 0.5f};
        // Clamping comes before the size test, so a box mostly outside the image is judged by the
        // part that remains.
        b[0] = std::max(std::min(b[0], im[1] - 1.0f), 0.0f);
        b[2] = std::max(std::min(b[2], im[1] - 1.0f), 0.0f);
        b[1] = std::max(std::min(b[1], im[0] - 1.0f), 0.0f);
        b[3] = std::max(std::min(b[3], im[0] - 1.0f), 0.0f);
        if (b[2] - b[0] + 1.0f >= minSide && b[3] - b[1] + 1.0f >= minSide) {
          c.boxes.push_back(b);
          // Score planes 0 to anchors - 1 are skipped; anchor a takes its score from the second
          // half.
          c.scores.push_back(scores.pfImgData[(anchors + a) * int64_t{scores.iImgPitch} + at]);
        }
      }
    }
  }
  dvQsortBoxes(c, 0, static_cast<int>(c.size()) - 1);
  // The cut must follow the sort, otherwise it would drop candidates by position and not by score.
  int n = static_cast<int>(c.size());
  if (p.iPreNmsTopN > 0) n = std::min(n, p.iPreNmsTopN);
  const std::vector<int> kept = suppress(c, n, p.fNmsThresh, 1.0f);
  const int m = std::min(static_cast<int>(kept.size()), p.iPostNmsTopN);
  // Rows past the proposals found are cleared, so nothing stale reads as a box.
  std::fill(out.pfImgData, out.pfImgData + 4 * int64_t{p.iPostNmsTopN}, 0.0f);
  for (int r = 0; r < m; ++r) std::copy_n(c.boxes[kept[r]].begin(), 4, out.pfImgData + 4 * r);
  // The output shrinks to the m rows found, possibly 0. The clearing above therefore goes by
  // iPostNmsTopN and not by these fields, which an earlier run may have reduced.
  out.iImgChnl = 1;
  out.iImgHgt = m;
  out.iImgWth = 4;
  out.iImgPitch = 4 * m;
  return kOk;
}

uint32_t dvDetectionOutputLayerFwd(DravikLayer& layer) {
  const auto p = layer.fields<DravikDetectionOutputParam>();
  const DravikImg& loc = layer.in[0];
  const DravikImg& conf = layer.in[1];
  const DravikImg& priors = layer.in[2];
  DravikImg& out = layer.out[0];
  if (loc.pfImgData == nullptr || conf.pfImgData == nullptr || priors.pfImgData == nullptr ||
      out.pfImgData == nullptr)
    return 835;
  // Written as a negated range test so that a NaN threshold is refused too. Both 0 and 1 are
  // outside the range.
  if (!(p.fNmsThreshold > 0.0f && p.fNmsThreshold < 1.0f) ||
      !(p.fConfidenceThreshold > 0.0f && p.fConfidenceThreshold < 1.0f)) {
    DV_LOG("Error: fNmsThreshold:%f and fConfidenceThreshold:%f.\n", double{p.fNmsThreshold},
           double{p.fConfidenceThreshold});
    return 835;
  }
  const int np = priors.iImgWth / 4;
  std::vector<Box> decoded(np);
  for (int i = 0; i < np; ++i) {
    const float* pr = priors.pfImgData + 4 * i;
    const float* var = priors.pfImgData + priors.iImgWth + 4 * i;
    const float* l = loc.pfImgData + 4 * i;
    // The variances scale the deltas: a prior from 0.2 to 0.4 with variance 0.1 and delta 1 moves
    // its centre from 0.3 to 0.3 + 0.2 * 0.1 = 0.32.
    const float pw = pr[2] - pr[0], ph = pr[3] - pr[1];
    const float cx = (pr[0] + pr[2]) * 0.5f + pw * (var[0] * l[0]);
    const float cy = (pr[1] + pr[3]) * 0.5f + ph * (var[1] * l[1]);
    const float hw = static_cast<float>(std::exp(double{var[2] * l[2]}) * double{pw}) * 0.5f;
    const float hh = static_cast<float>(std::exp(double{var[3] * l[3]}) * double{ph}) * 0.5f;
    decoded[i] = {cx - hw, cy - hh, cx + hw, cy + hh};
  }
  Candidates all;
  all.labels.reserve(size_t(np));
  // Suppression runs within one class, so overlapping boxes of different classes survive and one
  // prior can be reported under several labels.
  for (int cls = 0; cls < p.iClassNum; ++cls) {
    if (cls == p.iBackgroundLabel) continue;
    Candidates c;
    c.labels.clear();
    for (int i = 0; i < np; ++i) {
      // Scores are grouped by prior: with 21 classes, class 5 of prior 2 is at 2 * 21 + 5 = 47.
      const float s = conf.pfImgData[int64_t{i} * p.iClassNum + cls];
      if (s > p.fConfidenceThreshold) {
        c.boxes.push_back(decoded[i]);
        c.scores.push_back(s);
        c.labels.push_back(cls);
      }
    }
    dvQsortLabeledBoxes(c, 0, static_cast<int>(c.size()) - 1);
    // Here 0 means no candidates at all, unlike iPreNmsTopN in the proposal layer.
    const int n = std::min(p.iNmsTopK, static_cast<int>(c.size()));
    for (const int k : suppress(c, n, p.fNmsThreshold, 0.0f)) {
      all.boxes.push_back(c.boxes[k]);
      all.scores.push_back(c.scores[k]);
      all.labels.push_back(cls);
    }
  }
  // The survivors are still grouped by class, so they are sorted again before iKeepTopK picks the
  // best overall.
  dvQsortLabeledBoxes(all, 0, static_cast<int>(all.size()) - 1);
  const int m = std::min(p.iKeepTopK, static_cast<int>(all.size()));
  // Rows past the detections found are cleared, so nothing stale reads as a detection.
  std::fill(out.pfImgData, out.pfImgData + 6 * int64_t{p.iKeepTopK}, 0.0f);
  for (int r = 0; r < m; ++r) {
    float* d = out.pfImgData + 6 * r;
    // A row is label, score, then the four corners. The output's shape is not changed; an unused
    // row shows by its score of 0, since a real score exceeds a positive threshold.
    d[0] = static_cast<float>(all.labels[r]);
    d[1] = all.scores[r];
    std::copy_n(all.boxes[r].begin(), 4, d + 2);
  }
  return kOk;
}

}  // namespace zephyl::cpucnn
