/*
 * Turns a three-byte-per-pixel image into a one-byte-per-pixel mask with one or two net runs,
 * chosen by the engine's task type. In the coarse-and-refine path the coarse probabilities become
 * a trimap, the trimap gives a rectangle, and the second net's result for that rectangle is pasted
 * or blended into the mask. The other two paths run a single net and fill the mask directly from
 * its outputs. Images pass between the helpers as tightly packed rows, so a crop has to be copied
 * out before it can be resized. The paths share state through the engine: they read its extra
 * planes and earlier rectangles, and one case writes a plane back for a later run.
 */
#include "runners/portrait_two_stage.h"

#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <cstring>
#include <vector>

#include "imgcore/resize.h"
#include "runners/portrait_masks.h"
#include "runners/portrait_output.h"
#include "runners/portrait_prepare.h"
#include "runners/portrait_resample.h"

namespace zephyl {
namespace {

using Bytes = std::vector<uint8_t>;

// Scratch bytes for each destination column, handed to resizeGray. Trimaps, coarse masks and the
// refined alpha use the larger figure below when they are resized to the output or region.
constexpr int kGrayScratchPerColumn = 12;
constexpr int kTrimapScratchPerColumn = 18;

// Every model without a rule of its own, and task 14.
constexpr QsegTrimapParams kDefaultTrimap = {235, 40, 3, 3};

struct Size {
  int width, height;
  // The cast comes before the multiplication, so the product is computed in size_t and not in int.
  size_t pixels() const { return static_cast<size_t>(width) * height; }
};

Size sizeOf(const QsegTensorDesc& desc) {
  return {static_cast<int>(desc.width), static_cast<int>(desc.height)};
}

bool isModel(const QsegEngine& engine, std::initializer_list<int32_t> ids) {
  return std::find(ids.begin(), ids.end(), engine.modelId) != ids.end();
}

Status resizeGray(const uint8_t* src, Size from, uint8_t* dst, Size to, int scratchPerColumn) {
  // The scratch is counted in bytes but allocated as 16-bit elements, hence the division by 2.
  // With 12 bytes per column and 100 columns, 601 elements give 1202 bytes for the 1200 announced.
  // The extra element also keeps the buffer from being empty.
  std::vector<uint16_t> scratch(static_cast<size_t>(scratchPerColumn) * to.width / 2 + 1);
  return ResizeBilinear_Gray(scratch.data(), scratchPerColumn * to.width, src, from.width,
                             from.height, from.width, dst, to.width, to.height, to.width);
}

Status QsegResizeGray(const uint8_t* src, Size from, uint8_t* dst, Size to) {
  return resizeGray(src, from, dst, to, kGrayScratchPerColumn);
}

void QsegResizeBGR(const uint8_t* src, Size from, uint8_t* dst, Size to) {
  QsegResize(src, 3 * from.width, from.width, from.height, dst, 3 * to.width, to.width, to.height,
             3, 2);
}

// Copies a rectangle into a buffer of its own without gaps, because the resize helpers take the
// row stride from the width. The rectangle must lie inside the image, since nothing is clamped
// here.
Bytes cropRows(const uint8_t* src, int width, int bytesPerPixel, const QsegRect& rect) {
  const int rowBytes = rect.width() * bytesPerPixel;
  Bytes rows(static_cast<size_t>(rowBytes) * rect.height());
  for (int y = 0; y < rect.height(); ++y) {
    std::memcpy(&rows[static_cast<size_t>(y) * rowBytes],
                src + (static_cast<size_t>(rect.top + y) * width + rect.left) * bytesPerPixel,
                static_cast<size_t>(rowBytes));
  }
  return rows;
}

// Pixels of three bytes followed by one more from `extra`.
Bytes withPlane(const uint8_t* bgr, const uint8_t* extra, size_t pixels) {
  Bytes joined(pixels * 4);
  for (size_t p = 0; p < pixels; ++p) {
    std::memcpy(&joined[4 * p], bgr + 3 * p, 3);
    joined[4 * p + 3] = extra[p];
  }
  return joined;
}

// The lists must follow the net's own order of inputs and outputs, and each output buffer must
// already have its full size.
Status run(QsegNetBase& net, std::vector<const uint8_t*> inputs, std::vector<float*> outputs) {
  return net.Run(inputs.data(), outputs.data(), 0, nullptr);
}

// A net without outputs counts as not normalised, so the callers then apply their own softmax or
// stretch.
bool firstOutputNormalised(const QsegNetBase& net) {
  return !net.outputs().empty() && net.outputs()[0].normalised;
}

// One run gives two coarse planes and one fine plane. The coarse mask decides the sure pixels
// through the trimap, and the fine plane fills in the rest. The caller has already checked that
// the net has an input.
Status taskCoarseAndFine(QsegEngine& engine, QsegNetBase& net, const uint8_t* input,
                         uint8_t* mask) {
  const Size out{static_cast<int>(engine.outputWidth), static_cast<int>(engine.outputHeight)};
  const Size small = sizeOf(net.inputs().at(0));
  Bytes resized(small.pixels() * 3);
  QsegResizeBGR(input, out, resized.data(), small);
  std::vector<float> coarse(2 * small.pixels()), fine(small.pixels());
  ZEPHYL_TRY(run(net, {resized.data()}, {coarse.data(), fine.data()}));
  ZEPHYL_TRY(QsegSoftmax(engine.manager, coarse.data(), small.width, small.height, 2));
  Bytes coarseMask(small.pixels()), trimap(small.pixels());
  // Plane 0 of the two softmax planes is the one used as the mask.
  for (size_t p = 0; p < small.pixels(); ++p) coarseMask[p] = qsegProbabilityByte(coarse[p]);
  const QsegTrimapParams rule = kDefaultTrimap;
  QsegTrimap(coarseMask.data(), trimap.data(), small.height, small.width, rule.high, rule.low,
             rule.erosions, rule.dilations);
  // The smaller count bounds the reads from the net's planes and the writes to the mask. Mask
  // bytes beyond it keep the 0 written next.
  const size_t n = std::min(out.pixels(), small.pixels());
  std::memset(mask, 0, out.pixels());
  for (size_t p = 0; p < n; ++p) {
    // The ends of the trimap are final. Values between them take the fine output, which is still a
    // raw score and so goes through a sigmoid.
    mask[p] = trimap[p] == 0 || trimap[p] == 255 ? trimap[p] : qsegSigmoidByte(fine[p]);
  }
  return kOk;
}

// The first input gets the image and the engine's plane at full size, the second gets both resized
// to its own dimensions. The result is read as a probability, with no softmax or stretch.
Status taskTwoScales(QsegEngine& engine, QsegNetBase& net, const uint8_t* input, uint8_t* mask) {
  if (net.inputs().size() < 2 || !engine.bufferA) return kBadArgument;
  const Size out{static_cast<int>(engine.outputWidth), static_cast<int>(engine.outputHeight)};
  const Size full{static_cast<int>(engine.inputWidth), static_cast<int>(engine.inputHeight)};
  const Size second = sizeOf(net.inputs()[1]);
  Bytes image(second.pixels() * 3), feedback(second.pixels());
  QsegResizeBGR(input, out, image.data(), second);
  ZEPHYL_TRY(QsegResizeGray(engine.bufferA.data(), full, feedback.data(), second));
  const Bytes large = withPlane(input, engine.bufferA.data(), full.pixels());
  const Bytes smallScale = withPlane(image.data(), feedback.data(), second.pixels());
  std::vector<float> result(out.pixels());
  ZEPHYL_TRY(run(net, {large.data(), smallScale.data()}, {result.data()}));
  for (size_t p = 0; p < out.pixels(); ++p) mask[p] = qsegProbabilityByte(result[p]);
  return kOk;
}

// The blend of task 11: inside each rectangle the patch replaces the mask, ramping in from the
// rectangle's edges that lie inside the region. Only the region has a patch, so nothing outside
// it is touched.
void blendRects(uint8_t* mask, int maskWidth, const uint8_t* patch, const QsegRect& region,
                const std::vector<QsegRect>& rects) {
  for (const QsegRect& b : rects) {
    // An inverted rectangle is skipped before its width and height are used for the ramp.
    if (b.bottom < b.top) continue;
    // The ramp is 5% of the shorter side, truncated. A side below 20 gives 0, so the test below
    // takes the patch at once and the division by the ramp is never reached.
    const int ramp = static_cast<int>(0.05 * std::min(b.width(), b.height()));
    for (int y = std::max(b.top, region.top); y <= std::min(b.bottom, region.bottom); ++y) {
      for (int x = std::max(b.left, region.left); x <= std::min(b.right, region.right); ++x) {
        // Distance to the nearest edge that lies strictly inside the region. If there is none, it
        // stays at the maximum and the patch is copied unblended, so no seam fades out along the
        // region's own border.
        int d = INT32_MAX;
        if (b.top > region.top) d = std::min(d, y - b.top);
        if (b.bottom < region.bottom) d = std::min(d, b.bottom - y);
        if (b.left > region.left) d = std::min(d, x - b.left);
        if (b.right < region.right) d = std::min(d, b.right - x);
        uint8_t& m = mask[static_cast<size_t>(y) * maskWidth + x];
        const uint8_t p =
            patch[static_cast<size_t>(y - region.top) * region.width() + (x - region.left)];
        if (d >= ramp) {
          m = p;
        } else {
          // A shorter side of 80 gives a ramp of 4. At distance 2 the weight is 0.5, so a mask
          // value of 100 and a patch value of 200 give 150. At distance 0 the mask is kept. Where
          // rectangles overlap, the later one blends over what the earlier one wrote.
          const float a = static_cast<float>(d) / static_cast<float>(ramp);
          m = static_cast<uint8_t>((1.0F - a) * static_cast<float>(m) + a * static_cast<float>(p));
        }
      }
    }
  }
}

Status taskCoarseRefine(QsegEngine& engine, const uint8_t* input, uint8_t* mask) {
  QsegNetBase* coarseNet = engine.net(0);
  QsegNetBase* refineNet = engine.net(1);
  if (coarseNet == nullptr || refineNet == nullptr || coarseNet->inputs().empty() ||
      refineNet->inputs().empty()) {
    return kBadArgument;
  }
  const uint32_t task = engine.taskType;
  const Size out{static_cast<int>(engine.outputWidth), static_cast<int>(engine.outputHeight)};
  const Size full{static_cast<int>(engine.inputWidth), static_cast<int>(engine.inputHeight)};
  const Size coarse = sizeOf(coarseNet->inputs()[0]);
  const Size fine = sizeOf(refineNet->inputs()[0]);
  const bool pairModel = isModel(engine, {8005, 8006});

  // The coarse run.
  Bytes coarseInput(coarse.pixels() * 3);
  {
    // The image descriptor takes a writable pointer, so the const is cast away. The input serves
    // as the source of the resize here.
    OvraImage from = singlePlaneImage(OVRA_PAF_BGR, out.width, out.height,
                                      const_cast<uint8_t*>(input), 3 * out.width);
    OvraImage to = singlePlaneImage(OVRA_PAF_BGR, coarse.width, coarse.height, coarseInput.data(),
                                    3 * coarse.width);
    (void)ResizeArea_BGR(&from, &to);  // a failure leaves the copy as it is and the run goes on
  }
  std::vector<float> coarseOutput(2 * coarse.pixels());
  // Task 13 takes its extra plane from bufferA, tasks 10 and 11 from bufferB, and task 9 runs on
  // the image alone, so a null plane is an error for the others.
  const uint8_t* extra =
      task == 13 ? engine.bufferA.data() : (task == 9 ? nullptr : engine.bufferB.data());
  if (task != 9 && extra == nullptr) return kBadArgument;
  Status ran;
  if (task == 9) {
    ran = run(*coarseNet, {coarseInput.data()}, {coarseOutput.data()});
  } else if (coarseNet->inputCount() == 1) {
    Bytes small(coarse.pixels());
    ZEPHYL_TRY(QsegResizeGray(extra, full, small.data(), coarse));
    const Bytes joined = withPlane(coarseInput.data(), small.data(), coarse.pixels());
    ran = run(*coarseNet, {joined.data()}, {coarseOutput.data()});
  } else {
    // A net with separate inputs gets the extra plane as it is, without the resize of the joined
    // case.
    ran = run(*coarseNet, {coarseInput.data(), extra}, {coarseOutput.data()});
  }
  if (ran != kOk) return ran;  // the mask and the fed-back buffer stay as they were
  // This must come before the softmax, which works in place on the same buffer: the feedback is
  // made from the net's direct output. The count is capped by the size of bufferA.
  if (task == 13 && pairModel) {
    QsegFeedback_Write(QsegFeedback::kStretch0, engine, coarseOutput.data(), coarse.pixels(),
                       engine.bufferA.data(), std::min(coarse.pixels(), engine.bufferA.size()));
  }
  // A second softmax would flatten probabilities: 0.9 and 0.1 would become about 0.69 and 0.31.
  if (!firstOutputNormalised(*coarseNet)) {
    ZEPHYL_TRY(QsegSoftmax(engine.manager, coarseOutput.data(), coarse.width, coarse.height, 2));
  }
  // The pair models have the wanted class in plane 0, the others in plane 1.
  const float* chosen = coarseOutput.data() + (pairModel ? 0 : coarse.pixels());
  Bytes coarseMask(coarse.pixels()), coarseTrimap(coarse.pixels()), trimap(out.pixels());
  for (size_t p = 0; p < coarse.pixels(); ++p) coarseMask[p] = qsegProbabilityByte(chosen[p]);
  const QsegTrimapParams rule =
      QsegTrimapRule(engine, coarseMask.data(), coarse.width, coarse.height);
  QsegTrimap(coarseMask.data(), coarseTrimap.data(), coarse.height, coarse.width, rule.high,
             rule.low, rule.erosions, rule.dilations);
  ZEPHYL_TRY(resizeGray(coarseTrimap.data(), coarse, trimap.data(), out, kTrimapScratchPerColumn));

  // The region, and where the refined patch goes.
  QsegRect region;
  const bool found = QsegMaskBoundingBox(trimap.data(), out.height, out.width, &region);
  std::vector<QsegRect> blend;
  // Task 11 starts from the enlarged coarse mask, so that is the answer when no region is found.
  // The other tasks start from zeros and return an empty mask. The mask is written from here on,
  // so a later failure leaves this starting content in it.
  if (task == 11) {
    ZEPHYL_TRY(resizeGray(coarseMask.data(), coarse, mask, out, kTrimapScratchPerColumn));
    if (!found) return kOk;
    ZEPHYL_TRY(QsegNormalizeRect(out.height, out.width, &region));
    // The patch goes where earlier frames found the subject, grown around each find and kept
    // inside the region; without earlier finds, over the whole region.
    std::vector<QsegRect> expanded;
    QsegExpandRects(expanded, engine.previousRects, region.left, region.top, region.right,
                    region.bottom, 0.55F, 0.65F, 0.55F, 0.3F);
    if (expanded.empty()) expanded.push_back(region);
    QsegMergeRects(blend, expanded);
    QsegNormalizeRects(out.height, out.width, blend);
  } else {
    std::memset(mask, 0, out.pixels());
    if (!found) return kOk;
  }

  // The refine run on the region.
  const Bytes trimapRows = cropRows(trimap.data(), out.width, 1, region);
  const Bytes imageRows = cropRows(input, out.width, 3, region);
  const Size regionSize{region.width(), region.height()};
  Bytes refineTrimap(fine.pixels()), refineImage(fine.pixels() * 3);
  ZEPHYL_TRY(QsegResizeGray(trimapRows.data(), regionSize, refineTrimap.data(), fine));
  QsegResizeBGR(imageRows.data(), regionSize, refineImage.data(), fine);
  std::vector<float> refined(fine.pixels());
  // A single input takes the image and trimap interleaved. With two inputs the order depends on
  // the model: the pair models want the trimap first, the others the image first.
  if (refineNet->inputCount() == 1) {
    const Bytes joined = withPlane(refineImage.data(), refineTrimap.data(), fine.pixels());
    ZEPHYL_TRY(run(*refineNet, {joined.data()}, {refined.data()}));
  } else if (pairModel) {
    ZEPHYL_TRY(run(*refineNet, {refineTrimap.data(), refineImage.data()}, {refined.data()}));
  } else {
    ZEPHYL_TRY(run(*refineNet, {refineImage.data(), refineTrimap.data()}, {refined.data()}));
  }

  // Alpha from the refined output, stretched to its range unless it is a probability already.
  float low = FLT_MAX, high = -FLT_MAX;
  for (const float v : refined) {
    low = std::min(low, v);
    high = std::max(high, v);
  }
  const bool stretch = !firstOutputNormalised(*refineNet);
  Bytes alpha(fine.pixels());
  for (size_t p = 0; p < fine.pixels(); ++p) {
    const uint8_t t = refineTrimap[p];
    float v = refined[p];
    // With a range of -2 to 6, a value of 0 becomes 0.25. A constant output has no range, and
    // becomes 0 instead of being divided by zero.
    if (stretch) v = high > low ? (v - low) / (high - low) : 0.0F;
    alpha[p] = QsegRefinedAlpha(t, v);
  }
  Bytes patch(regionSize.pixels());
  const Status pasted =
      resizeGray(alpha.data(), fine, patch.data(), regionSize, kTrimapScratchPerColumn);
  if (pasted != kOk) return pasted;
  if (task == 11) {
    blendRects(mask, out.width, patch.data(), region, blend);
  } else {
    // Pixels outside the region keep the 0 set earlier, as these tasks copy the patch without a
    // ramp.
    for (int y = 0; y < region.height(); ++y) {
      std::memcpy(mask + static_cast<size_t>(region.top + y) * out.width + region.left,
                  &patch[static_cast<size_t>(y) * region.width()],
                  static_cast<size_t>(region.width()));
    }
  }
  return kOk;
}

}  // namespace

// The order of the tests matters. The first two model groups keep their fixed values even for task
// 10, while task 10 takes precedence over the two single-model rules after it.
QsegTrimapParams QsegTrimapRule(const QsegEngine& engine, const uint8_t* coarseMask, int width,
                                int height) {
  if (isModel(engine, {8005, 8006})) return {210, 30, 5, 8};
  if (isModel(engine, {1054, 102})) return {245, 30, 4, 4};
  if (engine.taskType == 10) {
    QsegRect box;
    (void)QsegMaskBoundingBox(coarseMask, height, width, &box);
    const float r = std::min(static_cast<float>(box.width()) / static_cast<float>(width),
                             static_cast<float>(box.height()) / static_cast<float>(height));
    // A box covering 0.75 of the width and 0.9 of the height gives r = 0.75, so 3 erosions and 4
    // dilations. At r = 0.3 both truncate to 1 and are raised to 2, so a small subject still gets
    // an unknown band.
    return {247, 55, std::max(static_cast<int>(5 * r), 2), std::max(static_cast<int>(6 * r), 2)};
  }
  if (engine.modelId == 7994) return {250, 30, 5, 4};
  if (engine.modelId == 105) return {250, 30, 5, 5};
  return kDefaultTrimap;
}

// The limits are wide because bilinear resizing mixes neighbouring trimap values, so exact 0 and
// 255 can't be relied on. The values 100 and 200 themselves still take the net's result.
uint8_t QsegRefinedAlpha(uint8_t trimap, float value) {
  if (trimap > 200) return 255;
  return trimap < 100 ? 0 : qsegProbabilityByte(value);
}

Status QsegRun_TwoStage(QsegEngine& engine, const uint8_t* input, uint8_t* mask) {
  if (input == nullptr || mask == nullptr) return kBadArgument;
  switch (engine.taskType) {
    case 9:
    case 10:
    case 11:
    case 13:
      return taskCoarseRefine(engine, input, mask);
    case 14:
    case 15: {
      QsegNetBase* net = engine.net(0);
      // Checked here because both single-net paths read the first input's description.
      if (net == nullptr || net->inputs().empty()) return kBadArgument;
      return engine.taskType == 14 ? taskCoarseAndFine(engine, *net, input, mask)
                                   : taskTwoScales(engine, *net, input, mask);
    }
    default:
      return kBadArgument;
  }
}

}  // namespace zephyl
