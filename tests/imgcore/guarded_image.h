// An OvraImage of random bytes whose planes are separate matrices with padded rows.
#pragma once

#include <vector>

#include "imgcore/ovra_image.h"
#include "support/pictures.h"

namespace zephyl::test {

struct GuardedImage {
  GuardedImage(uint32_t format, int width, int height, uint64_t seed) {
    // Formats without a layout of their own borrow their twin's.
    const uint32_t layout = format == OVRA_PAF_RGB    ? OVRA_PAF_BGR
                            : format == OVRA_PAF_RGBA ? OVRA_PAF_BGRA
                                                      : PixelFormat(format);
    int rows[3];
    OffScreenSetPlanes(&image, width, height, layout, rows);
    image.u32PixelArrayFormat = format;
    for (int plane = 0; plane < 3 && image.pi32Pitch[plane] > 0; ++plane) {
      image.pi32Pitch[plane] += 4;
      planes.push_back(
          randomImage({image.pi32Pitch[plane], rows[plane] + 1}, CV_8U, 0, 256, seed + plane));
      image.ppu8Plane[plane] = planes.back().data;
    }
  }

  // The top-left corner of a plane, as pixels of that many bytes.
  cv::Mat view(int plane, cv::Size size, int bytes = 1) const {
    return {size, CV_8UC(bytes), planes[plane].data, planes[plane].step};
  }

  OvraImage image = {};
  std::vector<cv::Mat> planes;
};

}  // namespace zephyl::test
