/*
 * Translates the caller's context into meta_para, and meta_para into the parameters of one run.
 * VantriFillMetaPara copies what it needs, shading tables included; makeRunParam then derives
 * sizes, levels, gains and table order, and ends with the noise model and the search levels. The
 * pattern table ties the two stages together, because its index is the VantriPattern stored in
 * between. The result keeps pointers into the meta_para, which must outlive it and stay unchanged
 * while it is in use.
 */
#include "gpuburst/run_param.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "imgcore/bayer.h"
#include "imgcore/zq_error.h"

namespace zephyl::gpuburst {
namespace {

constexpr float kSensorGainFactor = 5;

struct PatternInfo {
  BayerPattern layout;
  // The lowest two bits belong to the first position: 0x16 is 00 01 01 10 in binary, which reads
  // 2, 1, 1, 0 from the low end, or R, G, G, B. The byte is repeated to fill the word.
  uint32_t filters;
};

// By VantriPattern.
constexpr PatternInfo kPatterns[] = {
    {QBP_RGGB, 0x16161616}, {QBP_BGGR, 0x94949494}, {QBP_GRBG, 0x49494949}, {QBP_GBRG, 0x61616161}};

// The stride is smaller than the patch, so neighbouring patches overlap: by 2 pixels here and by 8
// at the coarse levels.
constexpr SearchLevel kFineLevel = {8, 6, 8, 4, kFourSweeps};
constexpr SearchLevel kCoarseLevel = {32, 24, 32, 16, 0};
constexpr int kDescentIterations = 30;

// The level at which the longer side is nearest 128 pixels, as long as a coarse patch still fits.
// A frame too small for that is searched at the finest level alone, if a fine patch fits there;
// below that the flow is zero.
int coarsestScaleFor(int halfWidth, int halfHeight, int finestScale) {
  const auto [shorter, longer] = std::minmax(halfWidth, halfHeight);
  // Adding 0.5 before the cast rounds to the nearest level. A half-size image of 2000 x 1500 gives
  // log2(15.6) + 0.5 = 4.47, so level 4, where the longer side is 125.
  const int bySize = static_cast<int>(std::log2(longer / 128.0) + 0.5);
  const auto patches = static_cast<unsigned>(shorter / kCoarseLevel.patchSize);
  // The bit width less one is the last level at which the shorter side still holds a coarse patch:
  // 1500 / 32 = 46 gives 5, and 1500 >> 5 is 46. With no patch at all it is -1, which falls below
  // the finest scale.
  const int coarsest = std::min(bySize, static_cast<int>(std::bit_width(patches)) - 1);
  const bool finestFits = (shorter >> finestScale) >= kFineLevel.patchSize;
  if (coarsest >= finestScale) return coarsest;
  return finestFits ? finestScale : 0;
}

// The "/n" belongs to the line: readers of these dumps expect it.
#define PRINT_FIELD(format, field) \
  std::printf("FILE: %s, LINE: %d: " #field "=" format "\n/n", __FILE_NAME__, __LINE__, field)

}  // namespace

Status VantriFillMetaPara(const zq_vantri_ctx& ctx, meta_para& meta) {
  const OvraImage& frame = ctx.frames[0];
  const std::optional<RawFormat> format = parseRawFormat(frame.u32PixelArrayFormat);
  if (!format) {
    zq::printf(0, "unsupport OVRA_PAF_RAW type %u\n", frame.u32PixelArrayFormat);
    return kBadArgument;
  }
  // The position found becomes the VantriPattern, so the table has to keep the order of that enum.
  const auto* pattern = std::ranges::find(kPatterns, format->pattern, &PatternInfo::layout);
  // Replaces the whole struct, so shading tables from an earlier run do not survive in it.
  meta = {.width = frame.i32Width,
          .height = frame.i32Height,
          .depth = format->depth,
          .patt = static_cast<VantriPattern>(pattern - kPatterns),
          .u32PixelArrayFormat = frame.u32PixelArrayFormat,
          .black_level = {ctx.black, ctx.black, ctx.black, 0},
          .awb_gain = {ctx.gainB, ctx.gainG, ctx.gainG, ctx.gainR},
          .sensorGain = ctx.sensorgain * kSensorGainFactor,
          .ispGain = ctx.ispgain,
          .isNeedLSC = ctx.isNeedLSC != 0};
  for (int channel = 0; meta.isNeedLSC && channel < 4; ++channel) {
    std::memcpy(meta.lscTable[channel], ctx.lsc.ppu8Plane[channel], kShadingNodes * sizeof(float));
  }
  return kOk;
}

void printMetaPara(const meta_para& meta_para) {
  PRINT_FIELD("%f", meta_para.awb_gain[0]);
  PRINT_FIELD("%f", meta_para.awb_gain[3]);
  PRINT_FIELD("%f", meta_para.sensorGain);
  PRINT_FIELD("%f", meta_para.ispGain);
  PRINT_FIELD("%d", meta_para.depth);
  PRINT_FIELD("%d", meta_para.black_level[0]);
  PRINT_FIELD("%d", meta_para.width);
  PRINT_FIELD("%d", meta_para.height);
  PRINT_FIELD("%d", meta_para.patt);
  PRINT_FIELD("%d", meta_para.pack);
  PRINT_FIELD("%d", meta_para.u32PixelArrayFormat);
  PRINT_FIELD("%d", meta_para.isNeedLSC);
}

void printDescriptors(const int32_t* rpc_fd, int count) {
  for (int i = 0; i < count; ++i) PRINT_FIELD("%d", rpc_fd[i]);
}

VantriRunParam makeRunParam(const meta_para& meta) {
  VantriRunParam param;
  param.frameHeight = meta.height;
  param.frameWidth = meta.width;
  // Clears the lowest bit to keep whole Bayer cells: 4001 becomes 4000.
  param.height = meta.height & ~1;
  param.width = meta.width & ~1;
  param.filters = kPatterns[meta.patt].filters;
  param.black = meta.black_level[0];
  param.white = (1 << meta.depth) - 1;
  // Index 2 is the second green, so red comes from index 3.
  param.gains = {meta.awb_gain[0], meta.awb_gain[1], meta.awb_gain[3]};
  param.sensorGain = meta.sensorGain;
  param.ispGain = meta.ispGain;
  param.isNeedLSC = meta.isNeedLSC;
  const BayerLayout layout(kPatterns[meta.patt].layout);
  for (int position = 0; position < 4; ++position) {
    // The tables are stored by channel but looked up by cell position, so the layout reorders the
    // pointers.
    param.lscPlanes[position] = meta.lscTable[layout.channel(position)];
  }
  // Has to come last, as it reads the sizes and gains set above.
  VantriSetFlowParams(param);
  return param;
}

void VantriSetFlowParams(VantriRunParam& param) {
  // The model was fitted to 10-bit samples; this is (2047 / 1023)^2.
  constexpr float kToLuminanceScale = 4.003911f;
  // Camera gains of 1 arrive as a sensor gain of 5 and an ISP gain of 1, so the product is 500.
  // That gives noiseA = 0.2550 x 4.0039 = 1.021 and noiseB = (0.197 + 0.1765 + 0.225) x 4.0039 =
  // 2.396.
  param.gainProduct = 100 * param.sensorGain * param.ispGain;
  const double v = param.gainProduct;
  param.noiseA = static_cast<float>(0.0005 * v + 0.0050057) * kToLuminanceScale;
  param.noiseB = static_cast<float>(0.000394 * v + 7.06e-7 * v * v + 0.225) * kToLuminanceScale;

  param.halfHeight = param.height / 2;
  param.halfWidth = param.width / 2;
  param.finestScale = 1;
  param.coarsestScale = coarsestScaleFor(param.halfWidth, param.halfHeight, param.finestScale);
  param.descentIterations = kDescentIterations;
  // Every level starts out coarse, then the two lowest are replaced. Level 0 lies below the finest
  // scale and gets no patch size, only a variant.
  param.levels.fill(kCoarseLevel);
  param.levels[0] = {.variant = kFourSweeps};
  param.levels[1] = kFineLevel;
}

}  // namespace zephyl::gpuburst
