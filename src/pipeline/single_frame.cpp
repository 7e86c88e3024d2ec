/*
 * Turns one mosaic frame into the caller's luma and chroma planes: shading gains first, then the
 * demosaic to BGR, then colour matrix and tone curve. The shading step writes into the frame's own
 * samples, so sending the same frame through twice would apply the gains twice.
 */
#include "pipeline/single_frame.h"

#include "imgcore/curves.h"
#include "pipeline/lens_shading.h"
#include "raw/demosaic.h"
#include "raw/yuv_output.h"
#include "runstate/stop_watch.h"

namespace zephyl {
namespace {

constexpr int kOutputDepth = 10;

// Input and output are both 10-bit values. The points lie densest near black, where the curve is
// steepest: 1 goes to 5, but 512 only to 678.
constexpr CurvePoint kToneCurvePoints[] = {
    {0, 0},     {1, 5},     {2, 10},    {4, 19},      {8, 35},     {16, 64},
    {32, 108},  {64, 176},  {128, 282}, {256, 441},   {384, 568},  {512, 678},
    {640, 775}, {768, 865}, {896, 947}, {1000, 1011}, {1023, 1023}};

void correctShading(const _tag_RAWImage& frame, const _tag_QEN_LenshadingTable* lsc) {
  // The maps are half the frame's size both ways, one entry to a 2x2 Bayer cell.
  const GainMaps maps(frame.size());
  lsc_rescale(lsc, maps.planes(), frame.i32Width / 2, frame.i32Height / 2, frame.bayer,
              frame.awb_gain);
  apply_lsc_digitalgain(frame, maps.planes());
}

}  // namespace

Status single_frame_demosaic(const _tag_RAWImage* frame, const _tag_QEN_LenshadingTable* lsc,
                             const OvraImage* output) {
  correctShading(*frame, lsc);
  const zvk::Mat bgr(frame->size(), zvk::k16SC3);
  runStep("BayerRaw_demosaic", [&] { BayerRaw_demosaic(*frame, describeBgr(*frame, bgr)); });
  writeOutput(bgr, frame->depth, frame->ccm, *output);
  return kOk;
}

Status BayerRaw_demosaic(const _tag_RAWImage& input, const _tag_RAWImage& bgrout) {
  ZVK_ASSERT_AS(input.i32Width == bgrout.i32Width, "input.width == bgrout.width");
  ZVK_ASSERT_AS(input.i32Height == bgrout.i32Height, "input.height == bgrout.height");
  ZVK_ASSERT(3 * input.step == bgrout.step);

  // The demosaic writes R, G, B and treats red and blue alike. Telling it that the blue samples are
  // the red ones yields B, G, R without a pass to swap them.
  const auto redForBlue = static_cast<BayerPattern>(BayerLayout(input.bayer).position(kBayerB));
  zvk::Mat bgr = bgrout.mat(zvk::k16SC3);
  raw_engine::demosaic(input.mat(), bgr, redForBlue, raw_engine::kDemosaicPpg);
  return kOk;
}

_tag_RAWImage describeBgr(const _tag_RAWImage& frame, const zvk::Mat& bgr) {
  // Size, depth and pattern stay those of the mosaic; only the pixels and the step change, which
  // meets the checks in BayerRaw_demosaic. The record holds a bare pointer, so `bgr` must outlive
  // its use.
  _tag_RAWImage record = frame;
  record.data = bgr.data;
  record.step = 3 * frame.step;
  return record;
}

const uint16_t* YuvToneCurve() {
  // Built on the first call and kept for the life of the program, so the returned pointer stays
  // valid.
  static const auto curve = MonotoneCurve(kToneCurvePoints).table<uint16_t>(1 << kOutputDepth);
  return curve.data();
}

void writeOutput(const zvk::Mat& bgr, int depth, const float* ccm, const OvraImage& output) {
  const zvk::Mat y(bgr.rows, bgr.cols, zvk::k16SC1, output.ppu8Plane[0], output.pi32Pitch[0]);
  const zvk::Mat uv(bgr.rows / 2, bgr.cols, zvk::k16SC1, output.ppu8Plane[1], output.pi32Pitch[1]);
  convert_bgr_to_yuv(bgr, y, uv, depth, kOutputDepth, ccm, YuvToneCurve());
}

}  // namespace zephyl
