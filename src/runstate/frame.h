// What the pipeline and the algorithms know of a capture's input: its frames, its lens shading and
// its faces. None of these records owns what it points to.
#pragma once

#include <cstdint>
#include <vector>

#include "imgcore/bayer.h"
#include "imgcore/mat.h"
#include "zephyl/zephyl.h"

namespace zephyl {

// One RAW frame. Inside the pipeline its rows are packed.
struct _tag_RAWImage {
  void* data = nullptr;  // 16-bit samples
  int32_t i32Width = 0;
  int32_t i32Height = 0;
  int32_t step = 0;   // bytes from one row to the next
  int32_t depth = 0;  // significant bits: 10, 12, 14 or 16
  BayerPattern bayer = QBP_RGGB;
  float ev = 0;  // nominal and whole on entry; after the first stage real, and 0 for the brightest
  float sensorGain = 0;
  float ispGain = 0;
  float totalGain = 0;
  float adrcGain = 0;
  float shutter = 0;
  float awb_gain[3] = {};       // R, G, B
  float ccm[9] = {};            // row by row
  int32_t black_level[4] = {};  // by Bayer position
  int32_t lux_index = 0;
  int64_t flash_used = 0;
  int32_t angle = 0;  // rotation of the device, in degrees
  int32_t fd = 0;

  zvk::Size size() const { return {i32Width, i32Height}; }
  // A view of the samples, as packed rows.
  zvk::Mat mat(int type = zvk::k16SC1) const { return {i32Height, i32Width, type, data}; }
  // The same as a descriptor; the depth must be one that combine_format takes.
  OvraImage image() const;
};

using Frames = std::vector<_tag_RAWImage>;

// A black level above this is given at 14-bit scale, whatever the frame's depth.
inline constexpr int kHighestNativeBlack = 960;

// A black level at the scale of samples of `depth` bits.
int blackAtDepth(int black, int depth);

// The format code of a RAW image of 10, 12 or 14 bits. Anything else is fatal.
uint32_t combine_format(uint32_t bayer, uint32_t depth);

// Gains on a coarse grid that spans the frame.
struct _tag_QEN_LenshadingTable {
  int64_t enable_lsc = 0;
  int32_t lsc_w = 0;
  int32_t lsc_h = 0;
  float flscTable[4][QEN_ZEPHYL_LSC_CAPACITY] = {};  // R, Gr, Gb, B; lsc_h rows of lsc_w each
};

struct faceInfo {
  int32_t lFaceNum = 0;                   // at most QEN_ZEPHYL_MAX_FACES
  OvraRect* pFaceRects = nullptr;         // in pixels of the full frame
  int32_t* i32FaceOrientation = nullptr;  // one for each face
};

}  // namespace zephyl
