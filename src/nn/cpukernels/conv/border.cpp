/*
 * Makes bordered copies of image planes for float and 8-bit samples. Each entry point refuses
 * negative pads before it writes anything, then hands the copying to shared helpers; no state is
 * kept between calls.
 */
#include "nn/cpukernels/conv/border.h"

#include <algorithm>

namespace zephyl::nn {

Result mf_QenN_Neon_MakeBorder_Run_FL(const Planes<const float>& source, const Pads& pads,
                                      const Planes<float>& bordered) {
  if (anyNegative(pads))
    return QENN_FAIL(Result::kBadArgument, "[ERROR] mf_QenN_MakeBorder3D_Neon_FL");
  copyWithBorder(source, pads, 0.0F, bordered);
  for (int c = 0; c < bordered.channels; ++c) {
    // Runs from the end of a plane's last row to the start of the next plane: with 4 rows of 8
    // floats and planes 40 apart, floats 32 to 39. The last plane needs its full stride allocated
    // too.
    std::fill(bordered.row(c, bordered.height), bordered.row(c + 1, 0), 0.0F);
  }
  return Result::kOk;
}

int32_t mf_QenN_MakeBorder3D_Neon_FL(const QenN_MakeBorderParam_FL* param) {
  const QenN_MakeBorderParam_FL& p = *param;
  if (p.source == nullptr || p.destination == nullptr) return kNullBorderPlanes;
  const Pads pads{p.padTop, p.padLeft, p.padBottom, p.padRight};
  if (p.borderType > 1 || anyNegative(pads)) return static_cast<int32_t>(Result::kBadArgument);
  // The destination stays unwritten here, so the caller must go on with the source.
  if (!pads.any() || p.channels < 1) return 0;
  const Planes<const float> source{p.source, p.channels, p.height, p.width, p.width, p.sourcePlane};
  const int width = p.width + p.padLeft + p.padRight;
  // Rows are dense: width 5 with pads 1 and 2 gives rows 8 floats apart.
  const Planes<float> bordered{p.destination, p.channels, p.height + p.padTop + p.padBottom,
                               width,         width,      p.destinationPlane};
  if (p.borderType == 0) {
    copyWithBorder(source, pads, p.padValue, bordered);
  } else {
    copyWithRepeatedEdge(source, pads, bordered);
  }
  return 0;
}

// The caller chooses `fill` because a quantized zero is the zero point, which need not be 0.
Result mf_QenN_Neon_MakeBorder_Run_U8(const Planes<const uint8_t>& source, const Pads& pads,
                                      uint8_t fill, const Planes<uint8_t>& bordered) {
  if (anyNegative(pads)) return Result::kBadArgument;
  copyWithBorder(source, pads, fill, bordered);
  return Result::kOk;
}

Result mf_QenN_MakeBorder3D_C_FL(const Planes<const float>& source, const Pads& pads,
                                 float padValue, const Planes<float>& bordered) {
  if (anyNegative(pads)) {
    QENN_ERROR("Error: Padding(Top, Left, Bottom, Right): %d %d %d %d\n", pads.top, pads.left,
               pads.bottom, pads.right);
    return QENN_FAIL(Result::kBadArgument, "Error: mf_QenN_MakeBorder3D_C_FL.");
  }
  // Runs even when all pads are zero.
  copyWithBorder(source, pads, padValue, bordered);
  return Result::kOk;
}

}  // namespace zephyl::nn
