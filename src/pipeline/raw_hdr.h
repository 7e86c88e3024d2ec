// The working object of a capture's second half: alignment, masks and the HDR blend of one frame of
// each exposure level, the reference last. The steps that take it fill its images one by one.
#pragma once

#include <vector>

#include "imgcore/mat.h"
#include "imgcore/status.h"
#include "raw/homography.h"
#include "runstate/frame.h"
#include "runstate/stop_watch.h"
#include "runstate/tuning.h"

namespace zephyl {

struct RAW_HDR {
  // hdrArray must hold at least fnum frames of one size.
  RAW_HDR(const Frames& hdrArray, int fnum, uint32_t aiMode, uint32_t notState3,
          const faceInfo* faces, uint32_t cameraState, int openLow, const effect_param* tuning);

  std::vector<zvk::Mat> frame_images;  // the Bayer plane of each level; later the max-luma planes
  std::vector<zvk::Mat>
      thumb_grays;  // quarter-size 8-bit grey of each frame, warped to the reference
  std::vector<zvk::Mat> thumb_maxs;         // the same of the brightest channel
  std::vector<zvk::Mat> thumb_match_grays;  // brightness-matched greys, for tracking and ghosts
  zvk::Mat ref_thumb_bgr;                   // the reference's 8-bit BGR thumbnail
  zvk::Mat ref_thumb_bgr8;                  // of the HDR stage's reference
  zvk::Mat ref_bgr16;
  zvk::Mat ghost_mask, hl_ghost;  // all ghosts, and those over clipped highlights

  BayerPattern bayer;
  int _fnum;
  int ref_id;
  int thumb_scale = 4;
  int width, height;
  int thumb_w, thumb_h;
  float ref_total_gain;
  float low_total_gain;
  float thumb_gains[3] = {1, 1, 1};
  int depth;
  int black_level = 0;
  int lux_index;
  std::vector<float> ev_list;
  std::vector<HomoMatrix> homo_matrix;  // from the reference thumbnail to each frame's
  std::vector<zvk::Mat> offsetX, offsetY;
  std::vector<OvraRect> crop_rects;  // of each warped frame, in thumbnail pixels
  uint32_t notState3;
  uint32_t aiMode;
  const faceInfo* faces;
  zvk::Mat face_mask, portrait_mask;
  bool openLow;
  std::vector<zvk::Mat> yuv_y_stack, yuv_y, yuv_u, yuv_v;
  zvk::Mat ghost_map, ghost_map_only;  // full size, smoothed
  float gamma = 2.3f;
  int hdr_num = 0;
  StopWatch watch;
  uint32_t camera_state;
  zvk::Mat blue_weight, red_mask;
  effect_param tuning;
  zvk::Mat bgr16;  // the demosaic of the frame being prepared
  zvk::Mat sky_mask, sky_weight;
};

// Aligns every frame to the reference on thumbnails: homographies and offset maps.
void get_warp_martix(RAW_HDR& hdr);

// Warps the thumbnails, records what each covers and finds the ghosts. `lscQuarter` is the
// quarter-size shading map, which the ghost detection does not use.
[[nodiscard]] Status deghost_hardmask(RAW_HDR& hdr, zvk::Mat& lscQuarter);

// Exposure weights of three grey thumbnails of rising exposure, summing to 255.
void calc_weight_samllmask(std::vector<zvk::Mat>& thumb_grays, std::vector<zvk::Mat>& weights,
                           int unused);

}  // namespace zephyl
