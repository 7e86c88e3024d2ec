/*
 * Repairs defective sensor pixels in a whole burst from a single defect map. The GPU classifies
 * the pixels of the last frame once, and the CPU then applies that map to every frame in parallel,
 * the last one included. The frames must therefore share one size and one Bayer layout, and black
 * level and gains are taken from the last frame for all of them. The GPU step has to finish before
 * the repair starts, because the map is its output.
 */
#include "pipeline/bad_pixels.h"

#include <array>
#include <vector>

#include "gpuburst/bad_pixels.h"
#include "imgcore/bayer.h"
#include "imgcore/ovra_image.h"
#include "imgcore/parallel.h"
#include "runstate/log.h"
#include "runstate/stop_watch.h"

namespace zephyl {
namespace {

constexpr int kBorder = 4;
constexpr float kThresholdScale = 2.0f;
constexpr int kSmallestDefect = 11;  // above black

// The frame at its own depth, which may still be 16 bits here.
OvraImage describeRaw(const _tag_RAWImage& frame) {
  const uint32_t format = frame.depth == 16 ? OVRA_PAF_RAW16 + static_cast<uint32_t>(frame.bayer)
                                            : combine_format(frame.bayer, frame.depth);
  // Rows are two bytes per sample with no padding between them.
  return singlePlaneImage(format, frame.i32Width, frame.i32Height, frame.data, 2 * frame.i32Width);
}

// Fixed point with ten fractional bits, rounded to nearest for positive gains: 1.5 becomes 1536
// and 1.9 becomes 1946.
int q10(float gain) { return static_cast<int>(gain * 1024 + 0.5f); }

}  // namespace

void BPC_via_NeighborMax_ReadPosit(OvraImage* frame, OvraImage* badType, int black, float thScale) {
  const int width = frame->i32Width, height = frame->i32Height;
  for (int y = kBorder; y < height - kBorder; ++y) {
    const uint8_t* types = planeRow<uint8_t>(*badType, 0, y);
    uint16_t* row = planeRow<uint16_t>(*frame, 0, y);
    // Reads the live frame, so neighbours above and to the left may already have been corrected in
    // this pass.
    const auto at = [&](int dy, int dx, int x) {
      return planeRow<uint16_t>(*frame, 0, y + dy)[x + dx];
    };
    for (int x = kBorder; x < width - kBorder; ++x) {
      const uint8_t type = types[x];
      if (type != kLoneDefect && type != kPairedDefect) continue;
      const int d = row[x] - black;
      // Samples this close to black are left alone even when marked: with black at 64, a value of
      // 74 is skipped and 75 is examined.
      if (d < kSmallestDefect) continue;
      // Steps of two stay on the same Bayer colour, and the border of four keeps them inside the
      // image.
      const std::array<int, 8> neighbours = {at(-2, -2, x), at(-2, 0, x), at(-2, 2, x),
                                             at(0, -2, x),  at(0, 2, x),  at(2, -2, x),
                                             at(2, 0, x),   at(2, 2, x)};
      // Compares levels above black. With black 64, a scale of 2 and a sample of 264, d is 200: a
      // neighbour of 150 passes as 172 < 200, one of 170 fails as 212.
      const auto accepted = [&](int c) {
        return static_cast<float>(c - black) * thScale < static_cast<float>(d);
      };
      if (type == kLoneDefect) {
        int largest = neighbours[0];
        for (const int n : neighbours) largest = std::max(largest, n);
        if (accepted(largest)) row[x] = static_cast<uint16_t>(largest);
        continue;
      }
      int top = neighbours[0], second = neighbours[0];
      for (const int n : neighbours) {
        if (n > top) {
          second = top;
          top = n;
        } else if (n > second) {
          second = n;
        }
        if (accepted(second)) row[x] = static_cast<uint16_t>(second);
      }
    }
  }
}

// The burst must not be empty, since its first and last frames are read straight away.
Status bad_pixels_correct_bacth(Frames& frames) {
  StopWatch watch("bad pixel correct");
  const _tag_RAWImage& first = frames.front();
  const _tag_RAWImage& last = frames.back();
  zvk::Mat types(first.i32Height, first.i32Width, zvk::k8UC1);
  OvraImage typeMap = singlePlaneImage(0x701, types.cols, types.rows, types.data, types.step);
  std::vector<OvraImage> images;
  for (const _tag_RAWImage& frame : frames) images.push_back(describeRaw(frame));

  const int black = last.black_level[0];
  const BayerLayout layout(first.bayer);
  int gains[4];
  // Gains are stored by position in the 2x2 Bayer cell, so the order follows the sensor's layout;
  // both greens share one gain.
  gains[layout.position(kBayerR)] = q10(last.awb_gain[0]);
  gains[layout.position(kBayerGr)] = gains[layout.position(kBayerGb)] = q10(last.awb_gain[1]);
  gains[layout.position(kBayerB)] = q10(last.awb_gain[2]);

  OclBPCContext* context = nullptr;
  runStep(watch, "OclInit", [&] { context = OclInit(&images.back()); });
  const int code = runStep(watch, "OclBPCStep1", [&] {
    return OclBPCStep1(context, &images.back(), &typeMap, gains, black, kBorder, kThresholdScale);
  });
  // Released before the code is checked, so that a failed step does not keep the context.
  runStep(watch, "OclUnInit", [&] { return OclUnInit(context); });
  if (code != 0) return code;

  // Each task writes its own frame and only reads the shared map, so no locking is needed.
  const auto correct = [&](const zvk::Range& range) {
    for (int i = range.start; i < range.end; ++i) {
      BPC_via_NeighborMax_ReadPosit(&images[i], &typeMap, black, kThresholdScale);
    }
  };
  zvk::parallel_for({0, static_cast<int>(frames.size())}, correct,
                    static_cast<double>(frames.size()));
  watch.lap("BPC_via_NeighborMax_ReadPosit");
  return kOk;
}

}  // namespace zephyl
