#include "pipeline/masks.h"

#include <cstring>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "imgcore/cv_view.h"
#include "runstate/globals.h"
#include "runstate/log.h"

namespace zephyl {

int getportraitmask(RAW_HDR& /*hdr*/, Frames& /*hdrArray*/, zvk::Mat& /*portrait*/,
                    zvk::Mat& /*face*/, faceInfo* faces, int /*count*/) {
  if (faces->lFaceNum == 0) return 0;
  logAt(kLogSteps, "portrait and face masks are not part of this build; %d faces go without",
        faces->lFaceNum);
  return 0;
}

int get_sky_mask(RAW_HDR& /*hdr*/) {
  if (!GlobalDwaramVoid || !GlobalDwaramVoid->enable_skyseg) return 0;
  logAt(kLogSteps, "the sky segmentation is not part of this build");
  return 0;
}

void RefineHLGhostInPortraitCase(zvk::Mat& face_mask, zvk::Mat& hl_ghost) {
  if (face_mask.empty()) return;
  ZVK_ASSERT_AS(face_mask.size() == hl_ghost.size(), "face_mask.size() == hl_ghost.size()");
  for (int y = 0; y < hl_ghost.rows; ++y) {
    const uint8_t* face = face_mask.ptr(y);
    uint8_t* ghost = hl_ghost.ptr(y);
    for (int x = 0; x < hl_ghost.cols; ++x) {
      if (face[x]) ghost[x] = 0;
    }
  }
  cv::Mat view = zvk::cvView(hl_ghost);
  cv::boxFilter(view, view, -1, {5, 5}, {-1, -1}, true, cv::BORDER_REFLECT_101);
}

void rotate_mask(uint8_t* mask, int width, int height, int angle) {
  if (angle != 90 && angle != 180 && angle != 270) return;
  const int n = width;
  std::vector<uint8_t> out(static_cast<size_t>(width) * height);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      const int sy = angle == 90 ? x : angle == 180 ? n - 1 - y : n - 1 - x;
      const int sx = angle == 90 ? n - 1 - y : angle == 180 ? n - 1 - x : y;
      out[static_cast<size_t>(y) * n + x] = mask[static_cast<size_t>(sy) * n + sx];
    }
  }
  std::memcpy(mask, out.data(), out.size());
}

}  // namespace zephyl
