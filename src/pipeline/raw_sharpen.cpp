#include "pipeline/raw_sharpen.h"

#include "burstmerge/helvar.h"
#include "imgcore/error.h"
#include "imgcore/ovra_image.h"
#include "runstate/frame.h"

namespace zephyl {
namespace {

// The tables of the sharpening stop at 12 bits; it brings the samples there itself.
constexpr float kUnitGains[4] = {1, 1, 1, 1};
constexpr uint32_t kBlack[4] = {0, 0, 0, 0};
constexpr uint32_t kWhite[4] = {4095, 4095, 4095, 4095};
constexpr int32_t kSelector = 92;
constexpr int32_t kToneAmount = 92;
constexpr int32_t kToneSlope = 64;
constexpr int32_t kUnread = 128;

bool isSixteenBitPlane(const zvk::Mat& m) {
  return m.type() == zvk::k16UC1 || m.type() == zvk::k16SC1;
}

OvraImage convertRaw2Ovra(const zvk::Mat& m, int bayer, int depth) {
  ZVK_ASSERT_AS(isSixteenBitPlane(m),
                "src.type() == ((2) | ((1 - 1) << 3)) || src.type() == ((3) | ((1 - 1) << 3))");
  return singlePlaneImage(combine_format(bayer, depth), m.cols, m.rows, m.data, m.step);
}

}  // namespace

Status raw_sharp(zvk::Mat& src, zvk::Mat& dst, int bayer, int depth, int strength) {
  const OvraImage from = convertRaw2Ovra(src, bayer, depth);
  OvraImage to = convertRaw2Ovra(dst, bayer, depth);
  ZVK_ASSERT(src.rows == dst.rows && src.cols == dst.cols && src.data != dst.data);
  // A failed sharpening may have written part of dst, or none of it.
  ZEPHYL_TRY(QHelvar_RawSharpen(nullptr, &from, &to, strength, strength, kSelector, kUnitGains,
                                kBlack, 1.0f, kWhite, kToneAmount, kToneSlope, kUnread, 0, 1));
  dst.copyTo(src);
  return kOk;
}

}  // namespace zephyl
