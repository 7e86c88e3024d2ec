// What one run of the burst fusion works with: the burst's metadata, and all that follows from it.
#pragma once

#include <array>
#include <cstdint>

#include "gpuburst/vantri.h"

namespace zephyl::gpuburst {

// Not the numbering of the public interface.
enum VantriPattern : int { kPattRGGB, kPattBGGR, kPattGRBG, kPattGBRG };

inline constexpr int kFullScale = 16383;
inline constexpr int kWeightOne = 1024;
inline constexpr int kShadingNodes = kVantriShadingColumns * kVantriShadingRows;

struct meta_para {
  int width = 0, height = 0;
  int pack = 0;  // samples are never bit-packed
  int depth = 0;
  VantriPattern patt = kPattRGGB;
  uint32_t u32PixelArrayFormat = 0;
  int black_level[4] = {};  // only the first is read
  float awb_gain[4] = {};   // B, G, G, R
  float sensorGain = 0;     // five times the camera's
  float ispGain = 0;
  bool isNeedLSC = false;
  float lscTable[4][1024] = {};  // R, Gr, Gb, B; kShadingNodes of each are filled
};

// kBadArgument, after a message, for a format that is no RAW format.
Status VantriFillMetaPara(const zq_vantri_ctx& ctx, meta_para& meta);

// To standard output, one line a value.
void printMetaPara(const meta_para& meta);
void printDescriptors(const int32_t* rpc_fd, int count);

enum DemosaicMode : int { kDemosaicPpg = 0, kDemosaicAhd = 1 };  // any other: none

// How one pyramid level is searched; lengths are in its pixels.
struct SearchLevel {
  int patchSize = 0;
  int stride = 0;
  int border = 0;
  int halfPatch = 0;
  int variant = 0;  // kFourSweeps, or two passes of a sweep and a descent
};

inline constexpr int kFourSweeps = 1;
inline constexpr int kMaxLevels = 20;

struct VantriRunParam {
  // Of the whole Bayer cells. An odd frame's last row or column is filled in at the end.
  int height = 0, width = 0;
  int halfHeight = 0, halfWidth = 0;
  int frameHeight = 0, frameWidth = 0;

  uint32_t filters = 0;  // two bits for each cell position: 0 blue, 1 green, 2 red
  int black = 0, white = 0;
  std::array<float, 3> gains = {};  // white balance by those colours
  float sensorGain = 0, ispGain = 0;
  float gainProduct = 0;         // on the ISO scale
  float noiseA = 0, noiseB = 0;  // variance = a x luminance + b, on the luminance's scale

  bool isNeedLSC = false;
  std::array<const float*, 4> lscPlanes = {};  // by cell position; they point into meta_para
  int lscBorderX = 0, lscBorderY = 0;          // frame pixels before the grid begins
  int luminaryVariant = 1;

  int demosaicMode = kDemosaicPpg;
  bool ahdUsesYcc = false;
  bool ahdMedian = false;

  // Level 0 is the half-size gray image; a coarsest scale below the finest means no search.
  int finestScale = 1;
  int coarsestScale = 0;
  int descentIterations = 0;
  std::array<SearchLevel, kMaxLevels> levels = {};

  // Set for each frame.
  bool isReference = false;
  bool isShared = false;  // the frame or the output is the caller's own memory
  std::array<float, 4> positionGains = {};
};

VantriRunParam makeRunParam(const meta_para& meta);

// The noise model and the flow search, from the sizes and gains that are already set.
void VantriSetFlowParams(VantriRunParam& param);

}  // namespace zephyl::gpuburst
