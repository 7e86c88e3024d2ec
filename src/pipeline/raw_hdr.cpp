/*
 * Fills the working object of the HDR stage from the first fnum frames: sizes, depth and low gain
 * come from the first, reference gain and lux index from the last.
 */
#include "pipeline/raw_hdr.h"

#include "imgcore/error.h"

namespace zephyl {
namespace {

// The list, once it is known to hold the frames that the members below are read from.
const Frames& holding(const Frames& hdrArray, int fnum) {
  ZVK_ASSERT_AS(fnum >= 1 && static_cast<int>(hdrArray.size()) >= fnum, "hdrArray.size() >= _fnum");
  return hdrArray;
}

}  // namespace

// Members are initialised in the order of their declaration, so bayer, with its check, must stay
// declared before the others that read hdrArray, and width and height before the thumbnail sizes.
// tuning is copied, but faces stays a pointer and must outlive the object.
RAW_HDR::RAW_HDR(const Frames& hdrArray, int fnum, uint32_t aiMode, uint32_t notState3,
                 const faceInfo* faces, uint32_t cameraState, int openLow,
                 const effect_param* tuning)
    : bayer(holding(hdrArray, fnum).front().bayer),
      _fnum(fnum),
      ref_id(fnum - 1),
      width(hdrArray.front().i32Width),
      height(hdrArray.front().i32Height),
      thumb_w(width / 4),
      thumb_h(height / 4),
      ref_total_gain(hdrArray[fnum - 1].totalGain),
      low_total_gain(hdrArray.front().totalGain),
      depth(hdrArray.front().depth),
      lux_index(hdrArray[fnum - 1].lux_index),
      notState3(notState3),
      aiMode(aiMode),
      faces(faces),
      openLow(openLow & 1),
      camera_state(cameraState),
      tuning(*tuning) {
  homo_matrix.resize(fnum);
  crop_rects.resize(fnum);
  for (int i = 0; i < fnum; ++i) {
    frame_images.push_back(hdrArray[i].mat());
    ev_list.push_back(hdrArray[i].ev);
    homo_matrix[i].resize(9);
    InitHomoMatrix(homo_matrix[i]);
    crop_rects[i] = {0, 0, thumb_w, thumb_h};
  }
}

}  // namespace zephyl
