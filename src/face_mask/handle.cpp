// The module's handle, its version records and the conversions between host descriptors and the
// module's own image and mask records.
#include <algorithm>
#include <iterator>

#include "face_mask/face_mask.h"
#include "face_mask/precondition.h"
#include "imgcore/color_convert.h"
#include "imgcore/task_pool.h"
#include "platform/base_memory.h"

namespace zephyl {
namespace {

// One format under its two codes. The table below is searched in both directions, so a single new
// row serves both conversions.
struct FormatPair {
  uint32_t host;
  uint32_t module;
};

constexpr FormatPair kFormatPairs[] = {
    {OVRA_PAF_BGR, FORMAT_BGR},
    {OVRA_PAF_YUYV, FORMAT_YUYV},
    {OVRA_PAF_Y1VY0U, FORMAT_Y1VY0U},
    {OVRA_PAF_YUV420PLANAR, FORMAT_YUV420PLANAR},
    {OVRA_PAF_GRAY, FORMAT_GRAY},
    {OVRA_PAF_YUV420_LP, FORMAT_YUV420_LP},
    {OVRA_PAF_YUV420_VUVU, FORMAT_YUV420_VUVU},
    {OVRA_PAF_YUV422_LP, FORMAT_YUV422_LP},
};

// `side` picks the code to match, and the caller reads the other member from the returned row. A
// code without a row fails the check, which has to come before `found` is dereferenced.
const FormatPair& pairOf(uint32_t code, uint32_t FormatPair::*side) {
  const auto* found = std::find_if(std::begin(kFormatPairs), std::end(kFormatPairs),
                                   [&](const FormatPair& p) { return p.*side == code; });
  QVSL_REQUIRE_AS(found != std::end(kFormatPairs), "MFalse");
  return *found;
}

// Single-plane records describe their pixels through `chunky`.
bool singlePlane(uint32_t module) { return !hasPlanes(module) || module == FORMAT_GRAY; }

constexpr const char* kNotice = "Copyright the Zephyl authors. All rights reserved.";
constexpr ComponentVersion kVersion{
    3, 2, 12523, 319, "Quendra_Visalor_3.2.12523.319", "03/22/2021", kNotice};
constexpr ComponentVersion kBaseVersion{1,      0, 0, 2, "Quendra_Visalor_1.0.0.2", "11/07/2018",
                                        kNotice};

constexpr float kTuning[15] = {3.0f,       3.0f,     60.0f,      60.0f,    20.0f,
                               20.0f,      20.0f,    -0.281236f, 0.9222f,  1.27931f,
                               0.0758892f, 4.73508f, 2.861383f,  3.24988f, 5.0922f};
constexpr float kTuning2[4] = {-1.0f, 0.0f, 0.0f, -1.0f};

}  // namespace

// *phHandle is written before the allocation is tested, so the caller holds null when the result
// is kQvslNoHandle. phHandle itself must point to storage.
QvslResult QVSL_Create(void* hMemMgr, QvslHandle** phHandle) {
  auto* h = static_cast<QvslHandle*>(MMemAlloc(hMemMgr, sizeof(QvslHandle)));
  *phHandle = h;
  if (h == nullptr) return kQvslNoHandle;
  // Zeroing must precede the settings below. It also leaves mskCache empty, so QVSL_Release can
  // pass it on even if no call has filled it.
  MMemSet(h, 0, sizeof(QvslHandle));
  h->hMemMgr = hMemMgr;
  std::copy(std::begin(kTuning), std::end(kTuning), h->afTuning);
  std::copy(std::begin(kTuning2), std::end(kTuning2), h->afTuning2);
  h->lTuning1 = 1;
  h->lTuning2 = 10;
  h->fTuning3 = 1.0f;
  h->hWorkerPool = WorkerPool_Create(nullptr);
  return kQvslOk;
}

// Accepts null. The handle's own block goes last, because the manager, the cached mask and the
// pool are all read from it.
void QVSL_Release(QvslHandle* h) {
  if (h == nullptr) return;
  qenvslr_MaskFree(h->hMemMgr, &h->mskCache);
  WorkerPool_Destroy(nullptr, h->hWorkerPool);
  MMemFree(h->hMemMgr, h);
}

const ComponentVersion* QVSL_GetVersion() { return &kVersion; }
const ComponentVersion* QVSL_GetBaseVersion() { return &kBaseVersion; }

// The record borrows the host's pixels: only pointers and row lengths are taken over, so it must
// not outlive them or be given to qenvslr_ImgFree. One form of pixelArray is filled, chosen by
// singlePlane() just as in the opposite conversion.
QvslImage QVSL_TransOVRAToInterImg(const OvraImage* d) {
  QvslImage r{};
  r.dwWidth = static_cast<uint32_t>(d->i32Width);
  r.dwHeight = static_cast<uint32_t>(d->i32Height);
  r.fmtImg = pairOf(d->u32PixelArrayFormat, &FormatPair::host).module;
  if (singlePlane(r.fmtImg)) {
    r.pixelArray.chunky.dwImgLine = static_cast<uint32_t>(d->pi32Pitch[0]);
    r.pixelArray.chunky.pPixel = d->ppu8Plane[0];
  } else {
    for (int p = 0; p < 4; ++p) {
      r.pixelArray.planar.dwImgLine[p] = static_cast<uint32_t>(d->pi32Pitch[p]);
      r.pixelArray.planar.pPixel[p] = d->ppu8Plane[p];
    }
  }
  return r;
}

// Works on a copy because qenvslr_ImgSetPlanes rewrites pointers and row lengths; the caller's
// record stays as it was while the pixels are shared. That call must come before the planar branch
// reads the planes.
OvraImage QVSL_TransInterImgToOVRA(const QvslImage* record) {
  QvslImage r = *record;
  qenvslr_ImgSetPlanes(&r);
  OvraImage d{};
  d.u32PixelArrayFormat = pairOf(r.fmtImg, &FormatPair::module).host;
  d.i32Width = static_cast<int32_t>(r.dwWidth);
  d.i32Height = static_cast<int32_t>(r.dwHeight);
  if (singlePlane(r.fmtImg)) {
    d.ppu8Plane[0] = r.pixelArray.chunky.pPixel;
    d.pi32Pitch[0] = static_cast<int32_t>(r.pixelArray.chunky.dwImgLine);
  } else {
    for (int p = 0; p < 4; ++p) {
      d.ppu8Plane[p] = r.pixelArray.planar.pPixel[p];
      d.pi32Pitch[p] = static_cast<int32_t>(r.pixelArray.planar.dwImgLine[p]);
    }
  }
  return d;
}

// Null or a format other than gray yields an empty mask instead of an error, so callers have to
// test the result. Otherwise the mask refers to the host's pixels and its rectangle spans the
// whole image.
QvslMask QVSL_TransOVRAToMask(const OvraImage* d) {
  if (d == nullptr || d->u32PixelArrayFormat != OVRA_PAF_GRAY) return {};
  return {d->ppu8Plane[0],
          d->pi32Pitch[0],
          d->i32Width,
          d->i32Height,
          {0, 0, d->i32Width, d->i32Height}};
}

// Sizes must match, since nothing is scaled here. Equal formats take the plain copy and need no
// converter.
QvslResult QVSL_ImgColorConvert(void* hMemMgr, const QvslImage* src, QvslImage* dst) {
  if (src == nullptr || dst == nullptr || src->dwWidth != dst->dwWidth ||
      src->dwHeight != dst->dwHeight) {
    return kQvslBadParam;
  }
  if (src->fmtImg == dst->fmtImg) return qenvslr_ImgCpy(src, dst);
  const OvraImage from = QVSL_TransInterImgToOVRA(src);
  // `to` is only a descriptor of dst's pixels, so the converter writes straight into dst and
  // nothing has to be copied back.
  OvraImage to = QVSL_TransInterImgToOVRA(dst);
  const OwnedColorConv converter(ColorConv_Create(hMemMgr), ColorConvDeleter{hMemMgr});
  if (!converter) return kQvslBadParam;
  return ColorConv_Run(converter.get(), &from, &to, nullptr);
}

// Tries at most 20 sizes, largest first: 5242880 bytes, then 4980736, and so on down to 262144.
// The block is given back before returning, so the answer describes that moment and reserves
// nothing; 0 means that even the smallest step failed.
int64_t QVSL_ProbeMemory(void* hMemMgr) {
  constexpr int64_t kMost = 0x500000, kStep = 0x40000;
  for (int64_t size = kMost; size > 0; size -= kStep) {
    if (void* block = MMemAlloc(hMemMgr, size)) {
      MMemFree(hMemMgr, block);
      return size;
    }
  }
  return 0;
}

}  // namespace zephyl
