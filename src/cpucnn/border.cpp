/*
 * Allocates 16-byte aligned blocks, copies planar float images into a wider frame and adds a bias
 * to each plane. makeBordered is the owning route: it sizes and allocates the destination, then
 * either copies the planes itself or passes the buffer on to makeBorder, which fills it row by
 * row. Planes lie a pitch apart, counted in floats, while the rows inside a plane are packed at
 * that plane's width.
 */
#include "cpucnn/border.h"

#include <algorithm>
#include <cstring>

#include "platform/large_blocks.h"

namespace zephyl::cpucnn {

void* dvFastMalloc_Align16Byte(uint64_t bytes) {
  constexpr size_t kAlignment = 16;
  // Matters where size_t is narrower than 64 bits: the cast below would cut the request and yield
  // a block that is too small.
  if (bytes > SIZE_MAX) return nullptr;
  return platform::allocateBlock(static_cast<size_t>(bytes), kAlignment);
}

void dvFastFree_Align16Byte(void* block) { platform::freeBlock(block); }

namespace {

uint32_t makeBorder(const float* src, int32_t channels, int32_t height, int32_t width,
                    int32_t srcPitch, const DravikPad* pad, int32_t dstPitch, float* dst,
                    bool log) {
  if (src == nullptr || dst == nullptr) {
    if (log)
      DV_LOG("pfSrc: %p,  pfDst: %p \n", static_cast<const void*>(src), static_cast<void*>(dst));
    return kBorderNull;
  }
  if (pad->enPadType >= 2) {
    if (log)
      DV_LOG("pstPad->enPadType: %d,  pstPad->enPadType: %d \n", pad->enPadType, pad->enPadType);
    return kBorderBadPad;
  }
  if (pad->iPadTop < 0 || pad->iPadBottom < 0 || pad->iPadLeft < 0 || pad->iPadRight < 0) {
    if (log)
      DV_LOG(
          "pstPad->iPadTop: %d,  pstPad->iPadBottom: %d, pstPad->iPadLeft: %d, pstPad->iPadRight: "
          "%d \n",
          pad->iPadTop, pad->iPadBottom, pad->iPadLeft, pad->iPadRight);
    return kBorderBadPad;
  }
  const int outW = pad->iPadLeft + width + pad->iPadRight;
  const int outH = pad->iPadTop + height + pad->iPadBottom;
  // The pads are known to be non-negative here, so equal sizes mean there is no border, and dst
  // stays untouched.
  if ((outW == width && outH == height) || channels < 1) return kOk;
  const bool replicate = pad->enPadType == 1;
  const float value = pad->fPadValue;
  for (int c = 0; c < channels; ++c) {
    const float* s = src + static_cast<ptrdiff_t>(c) * srcPitch;
    float* d = dst + static_cast<ptrdiff_t>(c) * dstPitch;
    for (int y = 0; y < outH; ++y, d += outW) {
      // The source row behind this output row. With iPadTop 1 and height 3, y 0 gives -1 and y 4
      // gives 3, both outside the image.
      const int row = y - pad->iPadTop;
      if (!replicate && (row < 0 || row >= height)) {
        std::fill(d, d + outW, value);
        continue;
      }
      // In replicate mode the clamp repeats the first or last source row, so a corner of the
      // border takes the nearest corner value of the image.
      const float* r = s + static_cast<ptrdiff_t>(std::clamp(row, 0, height - 1)) * width;
      std::fill(d, d + pad->iPadLeft, replicate ? r[0] : value);
      std::copy(r, r + width, d + pad->iPadLeft);
      std::fill(d + pad->iPadLeft + width, d + outW, replicate ? r[width - 1] : value);
    }
  }
  return kOk;
}

}  // namespace

uint32_t dvMakeBorderImg(const float* src, int32_t channels, int32_t height, int32_t width,
                         int32_t srcPitch, const DravikPad* pad, int32_t dstPitch, float* dst) {
  return makeBorder(src, channels, height, width, srcPitch, pad, dstPitch, dst, true);
}

uint32_t dvMakeBorderImgNoLog(const float* src, int32_t channels, int32_t height, int32_t width,
                              int32_t srcPitch, const DravikPad* pad, int32_t dstPitch,
                              float* dst) {
  return makeBorder(src, channels, height, width, srcPitch, pad, dstPitch, dst, false);
}

void dvAddPlaneBias(float* data, int32_t channels, int32_t h, int32_t w, int32_t pitch,
                    const float* bias) {
  const int64_t n = int64_t{h} * w;
  for (int c = 0; c < channels; ++c) {
    float* p = data + static_cast<ptrdiff_t>(c) * pitch;
    for (int64_t i = 0; i < n; ++i) p[i] += bias[c];
  }
}

uint32_t makeBordered(const DravikImg& src, const DravikPad& pad, BorderedImage& out, bool log) {
  const int64_t h64 = int64_t{pad.iPadTop} + src.iImgHgt + pad.iPadBottom;
  const int64_t w64 = int64_t{pad.iPadLeft} + src.iImgWth + pad.iPadRight;
  if (pad.iPadTop < 0 || pad.iPadBottom < 0 || pad.iPadLeft < 0 || pad.iPadRight < 0)
    return kBorderBadPad;
  if (h64 * w64 * src.iImgChnl > kMaxBorderedFloats) {
    if (log) DV_LOG("NULL == pfTmpBorderImg \n");
    return 3;
  }
  const auto h = static_cast<int>(h64), w = static_cast<int>(w64);
  const int pitch = roundUp4(h * w);
  // The planes belong to out.data and out.img only points into them, so the image must not be used
  // after its BorderedImage is gone.
  out.data = alignedFloats(int64_t{src.iImgChnl} * pitch);
  if (!out.data) {
    if (log) DV_LOG("NULL == pfTmpBorderImg \n");
    return 3;
  }
  out.img = DravikImg{3, 0, src.iImgChnl, h, w, pitch, out.data.get()};
  // The border maker writes nothing when all pads are 0, which would leave the new buffer
  // uninitialised. The copy goes plane by plane because the two pitches may differ.
  if (h == src.iImgHgt && w == src.iImgWth) {
    for (int c = 0; c < src.iImgChnl; ++c)
      std::copy(src.plane(c), src.plane(c) + src.planeSize(), out.img.plane(c));
    return kOk;
  }
  return dvMakeBorderImgNoLog(src.pfImgData, src.iImgChnl, src.iImgHgt, src.iImgWth, src.iImgPitch,
                              &pad, pitch, out.data.get());
}

}  // namespace zephyl::cpucnn
