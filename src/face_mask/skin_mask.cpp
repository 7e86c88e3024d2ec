/*
 * Builds skin masks by shrinking the source to interleaved Y, U, V, looking each reduced pixel up
 * in a chroma and luma table, and scaling the result to the caller's size. The table is computed
 * once, on first use, and both entry points share it along with the reducer. The still form
 * smooths its masks and can split them by face. The streaming form skips the smoothing and instead
 * keeps its last reduced mask in the handle, so its result depends on earlier calls with blend 1.
 */
#include "face_mask/skin_mask.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "face_mask/filters.h"
#include "face_mask/mask_combine.h"
#include "face_mask/reduce.h"
#include "imgcore/ovra_image.h"
#include "platform/base_memory.h"

namespace zephyl {
namespace {

constexpr int64_t kMostSkinPixels = 0x10000;
constexpr int64_t kTemporalLimit = 0x40003;
constexpr int32_t kSmoothRadius = 4;

// Skin lies along a tilted ellipse of the chroma plane (U low, V high), widest at middle luma.
// Inside the ellipse the table is 255, falling linearly to 0 at 1.8 times its size, and nothing
// lies beyond the bounds of skin chroma.
constexpr double kCentreU = 53.5, kCentreV = 70.5;  // halved chroma
// Half-axes in halved chroma steps at full size; makeSkinLut scales both by the luma slice.
constexpr double kMajor = 66.0, kMinor = 7.2;
constexpr double kTilt = 0.806;  // radians from the U axis, toward falling V
constexpr double kFade = 0.8;
constexpr int kMostU = 106, kLeastV = 19, kMostV = 123;

std::array<uint8_t, kSkinLumaSlices * kSkinChroma * kSkinChroma> makeSkinLut() {
  std::array<uint8_t, kSkinLumaSlices * kSkinChroma * kSkinChroma> lut{};
  const double c = std::cos(kTilt), s = std::sin(kTilt);
  for (int l = 0; l < kSkinLumaSlices; ++l) {
    // The size follows the middle of each luma slice: slice 0 gives about 0.59, slices 7 and 8
    // nearly 1.0, and slice 15 about 0.59 again.
    const double size = 0.55 + 0.45 * std::sin(std::numbers::pi * (l + 0.5) / kSkinLumaSlices);
    for (int u = 0; u <= kMostU; ++u) {
      for (int v = kLeastV; v <= kMostV; ++v) {
        const double du = u - kCentreU, dv = v - kCentreV;
        // Rotates the offset into the ellipse's own axes, so that `along` grows with rising U and
        // falling V.
        const double along = du * c - dv * s, across = du * s + dv * c;
        const double d = std::hypot(along / (kMajor * size), across / (kMinor * size));
        // d is 1 on the ellipse's edge. A d of 1.2 gives (1.8 - 1.2) / 0.8 = 0.75, stored as 191;
        // the clamp holds everything inside at 255 and everything past 1.8 at 0.
        const double value = std::clamp((1.0 + kFade - d) / kFade, 0.0, 1.0) * 255;
        lut[(l * kSkinChroma + u) * kSkinChroma + v] = static_cast<uint8_t>(std::lround(value));
      }
    }
  }
  return lut;
}

bool skinSource(uint32_t code) {
  return code == OVRA_PAF_YUYV || code == OVRA_PAF_YUV420PLANAR || code == OVRA_PAF_YUV420_LP ||
         code == OVRA_PAF_YUV420_VUVU;
}

// The packed 4:2:2 reducer writes pixel pairs, so it leaves an odd last column: that column is
// copied from the one before it. The other sources sample every column.
void fillLastColumn(QvslImage& img) {
  // With a width of 7, pixel 5 is copied over pixel 6. A width of 1 has no column to copy from and
  // is left alone.
  if (img.dwWidth < 2 || img.dwWidth % 2 == 0) return;
  for (uint32_t y = 0; y < img.dwHeight; ++y) {
    uint8_t* row = img.pixelArray.chunky.pPixel + int64_t{y} * img.pixelArray.chunky.dwImgLine;
    std::copy_n(row + 3 * (img.dwWidth - 2), 3, row + 3 * (img.dwWidth - 1));
  }
}

// The packed 4:2:2 reducer takes a factor of 1 or an even one; the 4:2:0 reducers take any.
int64_t factorFor(const QvslImage& source, int64_t f) {
  // A factor of 3 becomes 4 for packed 4:2:2. Rounding up can only shrink the image further, so
  // the pixel limit still holds.
  return source.fmtImg == FORMAT_YUYV && f > 1 && f % 2 != 0 ? f + 1 : f;
}

// The reduced Y, U, V image of the source; the caller releases it.
QvslResult reduce(void* memory, const QvslImage& source, int64_t f, QvslImage& small) {
  // The sides round down, so a remainder of fewer than f source columns or rows has no pixel of
  // its own.
  ZEPHYL_TRY(
      qenvslr_ImgCreate(memory, &small, FORMAT_YUV, source.dwWidth / f, source.dwHeight / f));
  qenvslr_ReduceImage(&source, &small, f, f);
  if (source.fmtImg == FORMAT_YUYV) fillLastColumn(small);
  return kQvslOk;
}

// Owns the temporary image and mask of one call, so that every return, early ones included,
// releases them.
struct SkinWork {
  void* memory;
  QvslImage small{};
  QvslMask mask{};
  ~SkinWork() {
    qenvslr_ImgFree(memory, &small);
    qenvslr_MaskFree(memory, &mask);
  }
};

}  // namespace

std::span<const uint8_t> aSkinLut() {
  // The initialisation of a local static runs once even when threads race to it, and the returned
  // span stays valid because the table is never destroyed before exit.
  static const auto lut = makeSkinLut();
  return lut;
}

// The box is not clipped here: it must lie within both the image and the mask. An empty box leaves
// the mask at zero. The filter runs in place over the whole mask, so the smoothing also spreads a
// little beyond the box.
QvslResult SkinLutMask(void* hMemMgr, const QvslRect& box, const QvslImage* img, QvslMask* mask) {
  qenvslr_MaskSet(mask, 0);
  for (int64_t y = box.top; y < box.bottom; ++y) {
    const uint8_t* row = img->pixelArray.chunky.pPixel + y * img->pixelArray.chunky.dwImgLine;
    uint8_t* out = maskRow(*mask, y);
    for (int64_t x = box.left; x < box.right; ++x) out[x] = skinOf(row + 3 * x);
  }
  return qenvslr_MeanFilter_8u(hMemMgr, mask->pData, static_cast<int32_t>(mask->lLine),
                               static_cast<int32_t>(mask->dwWidth),
                               static_cast<int32_t>(mask->dwHeight), mask->pData, kSmoothRadius);
}

QvslResult QVSL_SkinMaskExtract(QvslHandle* h, const QvslFaceList* faces, const OvraImage* src,
                                QvslMask* masks, QvslMask* dst) {
  if (h == nullptr || faces == nullptr || src == nullptr || dst == nullptr) return kQvslBadParam;
  if (!skinSource(src->u32PixelArrayFormat)) return kQvslBadFormat;
  if (dst->dwHeight <= 0 || dst->dwWidth <= 0) return kQvslBadParam;
  const QvslImage source = QVSL_TransOVRAToInterImg(src);
  const int64_t w = source.dwWidth, hgt = source.dwHeight;
  // Starts from the height ratio and doubles until the area fits. A 4000 x 3000 source with a mask
  // 300 high starts at 10, which leaves 120000 pixels, so f becomes 20 and the reduced image 200 x
  // 150.
  int64_t f = std::max<int64_t>(hgt / dst->dwHeight, 1);
  while (w * hgt / (f * f) > kMostSkinPixels) f *= 2;
  f = factorFor(source, f);

  SkinWork work{h->hMemMgr};
  ZEPHYL_TRY(reduce(h->hMemMgr, source, f, work.small));
  ZEPHYL_TRY(qenvslr_MaskCreate(h->hMemMgr, &work.mask, work.small.dwWidth, work.small.dwHeight));
  // When the reduced image already has the caller's size, the table is applied in dst itself, and
  // later in masks[k], instead of in work.mask.
  const bool direct = work.small.dwWidth == dst->dwWidth && work.small.dwHeight == dst->dwHeight;
  QvslMask* working = direct ? dst : &work.mask;
  const QvslRect whole{0, 0, static_cast<int32_t>(working->dwWidth),
                       static_cast<int32_t>(working->dwHeight)};
  ZEPHYL_TRY(SkinLutMask(h->hMemMgr, whole, &work.small, working));
  ZEPHYL_TRY(qenvslr_MaskResize(h->hMemMgr, nullptr, working, dst, kMaskResizeZoom));
  if (masks == nullptr) return kQvslOk;

  // By this point dst is already filled, so a caller that gets kQvslNoFaces still has the
  // whole-image mask.
  if (faces->lFaceNum < 1) return kQvslNoFaces;
  // Face 0 has no box of its own read, since the loop below begins at 1, so a single face may come
  // without a list.
  if (faces->lFaceNum > 1 && faces->prcFaces == nullptr) return kQvslBadParam;  // boxes to read
  const int64_t count = std::min<int64_t>(faces->lFaceNum, kMostSkinFaces);
  auto sameSize = [dst](const QvslMask& m) {
    return m.dwWidth == dst->dwWidth && m.dwHeight == dst->dwHeight;
  };
  if (!sameSize(masks[0])) return kQvslBadParam;
  // Mask 0 starts as the full mask and loses one face's share on each pass of the loop.
  ZEPHYL_TRY(qenvslr_MaskCpy(dst, &masks[0]));
  masks[0].rcMask = {0, 0, static_cast<int32_t>(dst->dwWidth), static_cast<int32_t>(dst->dwHeight)};
  for (int64_t k = 1; k < count; ++k) {
    if (!sameSize(masks[k])) return kQvslBadParam;
    QvslMask* target = direct ? &masks[k] : &work.mask;
    const QvslRect& r = faces->prcFaces[k];
    // Face boxes come in source pixels and are brought to the reduced image, then widened by half
    // their size on each side. With f = 4, a face from 400 to 800 becomes 100 to 200 and then 50
    // to 250, clipped to the mask.
    const int64_t l = r.left / f, t = r.top / f, rr = r.right / f, b = r.bottom / f;
    const QvslRect box{static_cast<int32_t>(std::max<int64_t>(l + (l - rr) / 2, 0)),
                       static_cast<int32_t>(std::max<int64_t>(t + (t - b) / 2, 0)),
                       static_cast<int32_t>(std::min(rr + (rr - l) / 2, target->dwWidth)),
                       static_cast<int32_t>(std::min(b + (b - t) / 2, target->dwHeight))};
    // work.mask is reused for each face, which works because SkinLutMask clears it first.
    ZEPHYL_TRY(SkinLutMask(h->hMemMgr, box, &work.small, target));
    ZEPHYL_TRY(qenvslr_MaskResize(h->hMemMgr, nullptr, target, &masks[k], kMaskResizeZoom));
    ZEPHYL_TRY(qenvslr_MaskSubtract(&masks[0], &masks[k], &masks[0]));
  }
  return kQvslOk;
}

QvslResult QVSL_SkinMaskTemporal(QvslHandle* h, const OvraImage* src, const void* /*unused*/,
                                 OvraImage* dst, int64_t blend) {
  if (h == nullptr || src == nullptr || dst == nullptr) return kQvslBadParam;
  if (dst->u32PixelArrayFormat != OVRA_PAF_GRAY || !skinSource(src->u32PixelArrayFormat))
    return kQvslBadFormat;
  MMemSet(dst->ppu8Plane[0], 0, int64_t{dst->pi32Pitch[0]} * dst->i32Height);
  const QvslImage source = QVSL_TransOVRAToInterImg(src);
  const int64_t w = source.dwWidth, hgt = source.dwHeight;
  int64_t f = 2;
  // 262147 / 4 is 65536 in integer division, so a factor of 2 keeps to the same pixel limit up to
  // here. A 1920 x 1080 frame starts at 4, which leaves 129600 pixels, and ends at 8. The factors
  // are all even, so factorFor is not needed.
  if (w * hgt > kTemporalLimit) {
    f = 4;
    while (w * hgt / (f * f) > kMostSkinPixels) f *= 2;
  }
  h->lSkinFactor = f;
  SkinWork work{h->hMemMgr};
  ZEPHYL_TRY(qenvslr_MaskCreate(h->hMemMgr, &work.mask, w / f, hgt / f));
  qenvslr_MaskSet(&work.mask, 0);
  ZEPHYL_TRY(reduce(h->hMemMgr, source, f, work.small));
  // The mask and the reduced image are sized by the same divisions, so one pair of bounds serves
  // both.
  for (int64_t y = 0; y < work.mask.dwHeight; ++y) {
    const uint8_t* row =
        work.small.pixelArray.chunky.pPixel + y * work.small.pixelArray.chunky.dwImgLine;
    uint8_t* out = maskRow(work.mask, y);
    for (int64_t x = 0; x < work.mask.dwWidth; ++x) out[x] = skinOf(row + 3 * x);
  }
  if (blend == 1) {
    QvslMask& cache = h->mskCache;
    // On the first frame, or after a change of size, there is nothing to average with: the mask
    // passes unchanged and only seeds the cache.
    if (cache.pData == nullptr || cache.dwWidth != work.mask.dwWidth ||
        cache.dwHeight != work.mask.dwHeight) {
      qenvslr_MaskFree(h->hMemMgr, &cache);
      cache = {};
      ZEPHYL_TRY(qenvslr_MaskCreate(h->hMemMgr, &cache, work.mask.dwWidth, work.mask.dwHeight));
      qenvslr_MaskSet(&cache, 0);
    } else {
      for (int64_t y = 0; y < work.mask.dwHeight; ++y) {
        uint8_t* m = maskRow(work.mask, y);
        const uint8_t* c = maskRow(cache, y);
        for (int64_t x = 0; x < work.mask.dwWidth; ++x)
          m[x] = static_cast<uint8_t>((m[x] + c[x]) >> 1);
      }
    }
    // The cache receives the averaged mask, not the raw one, so older frames fade by half each
    // time: a pixel marked 200, 100, 100 comes out as 200, 150, 125.
    ZEPHYL_TRY(qenvslr_MaskCpy(&work.mask, &cache));
  }
  if (dst->i32Width <= 0 || dst->i32Height <= 0) return kQvslBadParam;
  // 8.8 bilinear into the descriptor; the last source row and column are the neighbours of
  // themselves, so every destination pixel is written.
  QvslMask out = QVSL_TransOVRAToMask(dst);
  return qenvslr_MaskResize_Bilinear(&work.mask, &out);
}

}  // namespace zephyl
