/*
 * Cuts a rectangle out of a BGR, gray or two-plane YUV 4:2:0 image, scales it to the net's input
 * size, turns it, and leaves it packed in `dst` with three bytes a pixel, or one for gray.
 * QsegPrep_ToNetInput checks the arguments, works out the crop and the size before the turn,
 * bundles them in a Job and hands that to the path of the format. Scaling comes before turning on
 * each path, so the Job's size is the net's with its sides swapped for 90 and 270. For colour, the
 * mode picks how the scaling is done.
 */
#include "runners/portrait_prepare.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "imgcore/color_kernels.h"
#include "imgcore/resize.h"
#include "imgcore/rotate.h"
#include "runners/portrait_resample.h"

namespace zephyl {
namespace {

// Working bytes per output column. The BGR and gray scratch arrays hold 16-bit elements, so their
// element count is half of it, while the size passed to the resize stays in bytes: at width 256
// the BGR scratch has 4096 elements and 8192 bytes.
constexpr int kBgrScratchPerColumn = 32;
constexpr int kGrayScratchPerColumn = 16;
constexpr int kYuvScratchPerColumn = 18;

bool quarterTurn(uint32_t rotation) { return rotation == 90 || rotation == 180 || rotation == 270; }
bool noTurn(uint32_t rotation) { return rotation == 0 || rotation == 360; }

// The part of the source that a member reads, and the size that it must reach.
struct Crop {
  int left = 0, top = 0, width = 0, height = 0;
  // `rows` is how many image lines share one line of the plane. Chroma passes 2 for it but 1 byte
  // per pixel, as two columns share a two-byte pair: a crop at left 10 and top 6 starts at byte 10
  // of chroma row 3. An odd left would split a pair, so the even edges from QsegNormalizeRect are
  // needed here.
  const uint8_t* start(const OvraImage& image, int plane, int bytesPerPixel, int rows = 1) const {
    return image.ppu8Plane[plane] + static_cast<ptrdiff_t>(image.pi32Pitch[plane]) * (top / rows) +
           static_cast<ptrdiff_t>(left) * bytesPerPixel;
  }
};

// Holds the source by reference, so a Job must not outlive the image it was built from.
struct Job {
  void* manager;
  const OvraImage& src;
  Crop crop;
  bool whole;         // no rectangle was given
  int width, height;  // the size before the turn
  uint8_t* dst;
};

Status cropOf(const OvraImage& src, const QsegRect* rect, Crop* crop) {
  if (rect == nullptr) {
    *crop = {0, 0, src.i32Width, src.i32Height};
    return kOk;
  }
  // Works on a copy, so the caller's rectangle keeps its values. With no rectangle the image is
  // taken at its full size, without the rounding to even edges.
  QsegRect r = *rect;
  ZEPHYL_TRY(QsegNormalizeRect(src.i32Height, src.i32Width, &r));
  *crop = {r.left, r.top, r.width(), r.height()};
  return kOk;
}

void copyRows(const uint8_t* from, int fromPitch, uint8_t* to, int toPitch, int rowBytes,
              int rows) {
  for (int y = 0; y < rows; ++y) {
    std::memcpy(to + static_cast<ptrdiff_t>(y) * toPitch,
                from + static_cast<ptrdiff_t>(y) * fromPitch, static_cast<size_t>(rowBytes));
  }
}

bool sameSize(const Job& job) {
  return job.crop.width == job.width && job.crop.height == job.height;
}

Status QsegPrep_BGR_Bilinear(const Job& job) {
  const uint8_t* start = job.crop.start(job.src, 0, 3);
  if (sameSize(job)) {
    copyRows(start, job.src.pi32Pitch[0], job.dst, 3 * job.width, 3 * job.width, job.height);
    return kOk;
  }
  ManagedArray<uint16_t> scratch(job.manager,
                                 static_cast<size_t>(kBgrScratchPerColumn) * job.width / 2);
  if (!scratch) return kOutOfMemory;
  return ResizeBilinear_BGR(scratch.data(), kBgrScratchPerColumn * job.width, start, job.crop.width,
                            job.crop.height, job.src.pi32Pitch[0], job.dst, job.width, job.height,
                            3 * job.width);
}

Status QsegPrep_BGR_Area(const Job& job) {
  OvraImage from =
      singlePlaneImage(OVRA_PAF_BGR, job.crop.width, job.crop.height,
                       const_cast<uint8_t*>(job.crop.start(job.src, 0, 3)), job.src.pi32Pitch[0]);
  OvraImage to = singlePlaneImage(OVRA_PAF_BGR, job.width, job.height, job.dst, 3 * job.width);
  return ResizeArea_BGR(&from, &to);
}

Status QsegPrep_BGR_Resample(const Job& job) {
  const int rowBytes = 3 * job.crop.width;
  ManagedArray<uint8_t> packed(job.manager, static_cast<size_t>(rowBytes) * job.crop.height);
  if (!packed) return kOutOfMemory;
  copyRows(job.crop.start(job.src, 0, 3), job.src.pi32Pitch[0], packed.data(), rowBytes, rowBytes,
           job.crop.height);
  QsegResize(packed.data(), rowBytes, job.crop.width, job.crop.height, job.dst, 3 * job.width,
             job.width, job.height, 3, 2);
  return kOk;
}

Status QsegPrep_Gray(const Job& job) {
  ManagedArray<uint16_t> scratch(job.manager,
                                 static_cast<size_t>(kGrayScratchPerColumn) * job.width / 2);
  if (!scratch) return kOutOfMemory;
  return ResizeBilinear_Gray(scratch.data(), kGrayScratchPerColumn * job.width,
                             job.crop.start(job.src, 0, 1), job.crop.width, job.crop.height,
                             job.src.pi32Pitch[0], job.dst, job.width, job.height, job.width);
}

// Two-plane 4:2:0 at the crop, or a packed W x H one: luma, then chroma with the same pitch.
OvraImage yuvCrop(const Job& job) {
  OvraImage image = job.src;
  // Only the size and the plane starts change; the pitches stay those of the source, since its
  // rows are still that far apart.
  image.i32Width = job.crop.width;
  image.i32Height = job.crop.height;
  image.ppu8Plane[0] = const_cast<uint8_t*>(job.crop.start(job.src, 0, 1));
  image.ppu8Plane[1] = const_cast<uint8_t*>(job.crop.start(job.src, 1, 1, 2));
  return image;
}

OvraImage packedYuv(uint32_t format, uint8_t* data, int width, int height) {
  OvraImage image = singlePlaneImage(format, width, height, data, width);
  // At 640 x 480 the luma takes 307200 bytes and the chroma starts right after it; with half as
  // many rows of the same width, it brings the total to 460800.
  image.ppu8Plane[1] = data + static_cast<ptrdiff_t>(width) * height;
  image.pi32Pitch[1] = width;
  return image;
}

Status toBgr(const OvraImage& yuv, OvraImage* bgr) {
  // A format other than OVRA_PAF_YUV420_LP is taken as VUVU, which holds because
  // QsegPrep_ToNetInput lets just these two get this far.
  return yuv.u32PixelArrayFormat == OVRA_PAF_YUV420_LP ? ColorConv_YUV420LP_To_BGR(&yuv, bgr)
                                                       : ColorConv_YUV420VUVU_To_BGR(&yuv, bgr);
}

// Modes 0 and 1: scaled and turned in YUV, then converted once at the net's size.
Status QsegPrep_YUV420_Scaled(const Job& job, uint32_t rotation, bool area, int netWidth,
                              int netHeight) {
  const uint32_t format = job.src.u32PixelArrayFormat;
  const size_t size = static_cast<size_t>(netWidth) * netHeight * 3 / 2;
  ManagedArray<uint8_t> scaled(job.manager, size);
  if (!scaled) return kOutOfMemory;
  OvraImage from = yuvCrop(job);
  OvraImage to = packedYuv(format, scaled.data(), job.width, job.height);
  if (area) {
    // The area shrink reads V, U pairs; the chroma order does not matter to it.
    from.u32PixelArrayFormat = to.u32PixelArrayFormat = OVRA_PAF_YUV420_VUVU;
    ZEPHYL_TRY(ResizeArea_YUV420(&from, &to));
    to.u32PixelArrayFormat = format;
  } else {
    ManagedArray<uint8_t> scratch(job.manager,
                                  static_cast<size_t>(kYuvScratchPerColumn) * job.width);
    if (!scratch) return kOutOfMemory;
    const int scratchSize = kYuvScratchPerColumn * job.width;
    ZEPHYL_TRY(format == OVRA_PAF_YUV420_LP
                   ? ResizeBilinear_YUV420LP(scratch.data(), scratchSize, &from, &to)
                   : ResizeBilinear_YUV420VUVU(scratch.data(), scratchSize, &from, &to));
  }
  // Declared outside the branch below because `result` may point into it until the conversion is
  // done.
  ManagedArray<uint8_t> turned;
  // Correct as it stands when nothing is turned, as the size before the turn is then the net's. A
  // turn replaces this view with one of `turned`.
  OvraImage result = packedYuv(format, scaled.data(), netWidth, netHeight);
  if (quarterTurn(rotation)) {
    turned = ManagedArray<uint8_t>(job.manager, size);
    if (!turned) return kOutOfMemory;
    const auto angle = static_cast<int>(rotation);
    uint8_t* luma = turned.data();
    uint8_t* chroma = luma + static_cast<ptrdiff_t>(netWidth) * netHeight;
    RotatePlane_U8(angle, to.ppu8Plane[0], job.width, job.width, job.height, luma, netWidth,
                   netWidth, netHeight);
    // Chroma is moved in two-byte units, so the two values of a pair stay together and in order,
    // over half as many rows as the luma.
    RotatePlane_U8x2(angle, to.ppu8Plane[1], job.width, job.width, job.height / 2, chroma, netWidth,
                     netWidth, netHeight / 2);
    result = packedYuv(format, turned.data(), netWidth, netHeight);
  }
  OvraImage bgr = singlePlaneImage(OVRA_PAF_BGR, netWidth, netHeight, job.dst, 3 * netWidth);
  return toBgr(result, &bgr);
}

// Mode 2: converted at the crop's size, then scaled and turned in B, G, R.
Status QsegPrep_YUV420_Resample(const Job& job, uint32_t rotation) {
  const int rowBytes = 3 * job.crop.width;
  ManagedArray<uint8_t> crop(job.manager, static_cast<size_t>(rowBytes) * job.crop.height);
  ManagedArray<uint8_t> scaled(job.manager, static_cast<size_t>(job.width) * job.height * 3);
  if (!crop || !scaled) return kOutOfMemory;
  const OvraImage yuv = yuvCrop(job);
  OvraImage bgr =
      singlePlaneImage(OVRA_PAF_BGR, job.crop.width, job.crop.height, crop.data(), rowBytes);
  ZEPHYL_TRY(toBgr(yuv, &bgr));
  QsegResize(crop.data(), rowBytes, job.crop.width, job.crop.height, scaled.data(), 3 * job.width,
             job.width, job.height, 3, 2);
  return QsegRotateInterleaved(rotation, scaled.data(), job.dst, 3, job.width, job.height);
}

// The three ways of each two-plane layout, thin over the two bodies that serve both layouts.
Status QsegPrep_YUV420LP_Bilinear(const Job& job, uint32_t rotation, int netWidth, int netHeight) {
  return QsegPrep_YUV420_Scaled(job, rotation, false, netWidth, netHeight);
}
Status QsegPrep_YUV420LP_Area(const Job& job, uint32_t rotation, int netWidth, int netHeight) {
  return QsegPrep_YUV420_Scaled(job, rotation, true, netWidth, netHeight);
}
Status QsegPrep_YUV420LP_Resample(const Job& job, uint32_t rotation) {
  return QsegPrep_YUV420_Resample(job, rotation);
}
Status QsegPrep_YUV420VUVU_Bilinear(const Job& job, uint32_t rotation, int netWidth,
                                    int netHeight) {
  return QsegPrep_YUV420_Scaled(job, rotation, false, netWidth, netHeight);
}
Status QsegPrep_YUV420VUVU_Area(const Job& job, uint32_t rotation, int netWidth, int netHeight) {
  return QsegPrep_YUV420_Scaled(job, rotation, true, netWidth, netHeight);
}
Status QsegPrep_YUV420VUVU_Resample(const Job& job, uint32_t rotation) {
  return QsegPrep_YUV420_Resample(job, rotation);
}

// Mode 1 shrinks by box means, which only fits a crop that is larger than the net on both sides;
// anything else is scaled bilinearly.
uint8_t effectiveMode(uint8_t mode, const Crop& crop, int width, int height) {
  // A side of equal length is not larger: a crop of 640 x 320 for a target of 320 x 320 goes
  // bilinear, while one of 640 x 322 keeps the area shrink.
  if (mode == kQsegArea && !(crop.width > width && crop.height > height)) return kQsegBilinear;
  return mode;
}

Status prepareBgr(const Job& job, uint32_t rotation, uint8_t mode, int netWidth, int netHeight) {
  // Tested before the mode is looked at, so a whole image of the right size is copied even with
  // kQsegResample, while a rectangle of that size still goes through QsegResize there.
  if (job.whole && sameSize(job)) {
    copyRows(job.src.ppu8Plane[0], job.src.pi32Pitch[0], job.dst, 3 * job.width, 3 * job.width,
             job.height);
  } else {
    switch (effectiveMode(mode, job.crop, job.width, job.height)) {
      case kQsegBilinear:
        ZEPHYL_TRY(QsegPrep_BGR_Bilinear(job));
        break;
      case kQsegArea:
        ZEPHYL_TRY(QsegPrep_BGR_Area(job));
        break;
      default:
        ZEPHYL_TRY(QsegPrep_BGR_Resample(job));
        break;
    }
  }
  if (noTurn(rotation)) return kOk;
  // The turn needs its own memory, since in place it would overwrite pixels it has yet to read.
  ManagedArray<uint8_t> turned(job.manager, static_cast<size_t>(netWidth) * netHeight * 3);
  if (!turned) return kOutOfMemory;
  ZEPHYL_TRY(QsegRotateInterleaved(rotation, job.dst, turned.data(), 3, job.width, job.height));
  std::memcpy(job.dst, turned.data(), turned.size());
  return kOk;
}

// Gray takes no mode: whatever the caller asked for, it is copied or scaled bilinearly.
Status prepareGray(const Job& job, uint32_t rotation, int netWidth, int netHeight) {
  if (job.whole && sameSize(job)) {
    copyRows(job.src.ppu8Plane[0], job.src.pi32Pitch[0], job.dst, job.width, job.width, job.height);
  } else {
    ZEPHYL_TRY(QsegPrep_Gray(job));
  }
  if (noTurn(rotation)) return kOk;
  if (!quarterTurn(rotation)) return kBadArgument;  // as for colour: the image stays unturned
  ManagedArray<uint8_t> turned(job.manager, static_cast<size_t>(netWidth) * netHeight);
  if (!turned) return kOutOfMemory;
  RotatePlane_U8(static_cast<int>(rotation), job.dst, job.width, job.width, job.height,
                 turned.data(), netWidth, netWidth, netHeight);
  std::memcpy(job.dst, turned.data(), turned.size());
  return kOk;
}

}  // namespace

// Makes left and top even and right and bottom odd, so that the crop covers whole 2 x 2 chroma
// blocks. Swapped edges are put in order, and edges outside the image are brought in. An image
// with a side under 2 is refused and the rectangle stays untouched.
Status QsegNormalizeRect(int height, int width, QsegRect* rect) {
  if (width < 2 || height < 2) return kBadArgument;
  const auto axis = [](int32_t& low, int32_t& high, int size) {
    const int32_t first = std::min(low, high);
    const int32_t last = std::max(low, high);
    // The low edge rounds outward and the high edge inward: 3 to 8 on a side of 10 becomes 2 to 7.
    low = std::clamp(first, 0, size - 1) & ~1;
    const int32_t r = std::clamp(last, 0, size - 1);
    high = (r & 1) != 0 ? r : r - 1;
    // Rounding can leave nothing: 4 to 4 becomes 4 to 3, which is widened to 4 to 5.
    if (high < low) {
      high = low + 1;
      // An odd side whose last line is even: step back so that the crop stays inside.
      if (high > size - 1) {
        // On a side of 5 that last 5 lies outside, so the pair becomes 2 to 3. It cannot fall
        // below 0, since an even `low` that gets here is at least 2.
        low -= 2;
        high = low + 1;
      }
    }
  };
  axis(rect->left, rect->right, width);
  axis(rect->top, rect->bottom, height);
  return kOk;
}

// Turns clockwise between packed images; width and height are those of `src`, and for 90 and 270
// the rows of `dst` are `height` pixels long. The two must not overlap, as pixels are written
// while others are still to be read.
Status QsegRotateInterleaved(uint32_t angle, const uint8_t* src, uint8_t* dst, int bytesPerPixel,
                             int width, int height) {
  if (height < 1) return kOk;
  const size_t c = static_cast<size_t>(bytesPerPixel);
  const auto from = [&](int y, int x) { return src + (static_cast<size_t>(y) * width + x) * c; };
  const auto to = [&](int row, int column, int rowLength) {
    return dst + (static_cast<size_t>(row) * rowLength + column) * c;
  };
  switch (angle) {
    case 0:
    case 360:
      std::memcpy(dst, src, static_cast<size_t>(width) * height * c);
      return kOk;
    case 90:
      // With a source 3 wide and 2 high, the pixel at row 0, column 0 goes to row 0, column 1 of a
      // result 2 wide and 3 high.
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) std::memcpy(to(x, height - 1 - y, height), from(y, x), c);
      }
      return kOk;
    case 180:
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
          std::memcpy(to(height - 1 - y, width - 1 - x, width), from(y, x), c);
      }
      return kOk;
    case 270:
      // Here the same pixel goes to row 2, column 0, as the first column becomes the last row.
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) std::memcpy(to(width - 1 - x, y, height), from(y, x), c);
      }
      return kOk;
    default:
      return kBadArgument;
  }
}

Status QsegPrep_ToNetInput(const QsegEngine& engine, const OvraImage* src, const QsegRect* rect,
                           uint32_t rotation, uint8_t* dst, uint8_t mode) {
  if (dst == nullptr || src == nullptr) return kBadArgument;
  const auto netWidth = static_cast<int>(engine.inputWidth);
  const auto netHeight = static_cast<int>(engine.inputHeight);
  const bool sideways = rotation == 90 || rotation == 270;
  // For a net of 256 x 144 and a turn of 90, the crop is scaled to 144 x 256, and the turn makes
  // it 256 x 144.
  const int width = sideways ? netHeight : netWidth;
  const int height = sideways ? netWidth : netHeight;
  const uint32_t format = src->u32PixelArrayFormat;
  // Four formats pass this test, so the default of the switch below means two-plane YUV.
  if (format != OVRA_PAF_BGR && format != OVRA_PAF_GRAY && format != OVRA_PAF_YUV420_LP &&
      format != OVRA_PAF_YUV420_VUVU) {
    return kBadArgument;
  }
  // As the image library answers for a missing plane; the copying paths would read through it.
  const bool twoPlanes = format == OVRA_PAF_YUV420_LP || format == OVRA_PAF_YUV420_VUVU;
  if (src->ppu8Plane[0] == nullptr || (twoPlanes && src->ppu8Plane[1] == nullptr)) {
    return kNullArgument;
  }
  Crop crop;
  ZEPHYL_TRY(cropOf(*src, rect, &crop));
  switch (format) {
    case OVRA_PAF_BGR:
      return prepareBgr({engine.manager, *src, crop, rect == nullptr, width, height, dst}, rotation,
                        mode, netWidth, netHeight);
    case OVRA_PAF_GRAY:
      return prepareGray({engine.manager, *src, crop, rect == nullptr, width, height, dst},
                         rotation, netWidth, netHeight);
    default: {
      const Job job{engine.manager, *src, crop, rect == nullptr, width, height, dst};
      const bool lp = format == OVRA_PAF_YUV420_LP;
      if (mode == kQsegResample) {
        return lp ? QsegPrep_YUV420LP_Resample(job, rotation)
                  : QsegPrep_YUV420VUVU_Resample(job, rotation);
      }
      if (effectiveMode(mode, crop, width, height) == kQsegArea) {
        return lp ? QsegPrep_YUV420LP_Area(job, rotation, netWidth, netHeight)
                  : QsegPrep_YUV420VUVU_Area(job, rotation, netWidth, netHeight);
      }
      return lp ? QsegPrep_YUV420LP_Bilinear(job, rotation, netWidth, netHeight)
                : QsegPrep_YUV420VUVU_Bilinear(job, rotation, netWidth, netHeight);
    }
  }
}

}  // namespace zephyl
