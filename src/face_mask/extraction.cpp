// The network-based face mask: for each face, a widened box turned into an upright patch, its
// segmentation, and the result turned back, scaled to the box and merged by maximum.
#include <algorithm>
#include <cstring>

#include "face_mask/face_mask.h"
#include "imgcore/numeric.h"
#include "imgcore/resize.h"
#include "platform/base_memory.h"

namespace zephyl {
namespace {

constexpr int kBoxAlign = 4;
constexpr int kSmallestSide = 2;  // what the resizers can read
constexpr double kMinExtent = 1e-6;
constexpr int kBgrScratchPerColumn = 24;
constexpr int kYuvScratchPerColumn = 18;

// Margins as fractions of the face's width or height, per quadrant: left, right, top, bottom.
// The 0.4 side becomes the top of the upright patch, the 0.7 side its bottom.
constexpr float kMargins[4][4] = {
    {0.2f, 0.2f, 0.4f, 0.7f},
    {0.4f, 0.7f, 0.2f, 0.2f},
    {0.2f, 0.2f, 0.7f, 0.4f},
    {0.7f, 0.4f, 0.2f, 0.2f},
};

bool acceptedSource(uint32_t code) {
  switch (code) {
    case OVRA_PAF_BGR:
    case OVRA_PAF_YUYV:
    case OVRA_PAF_Y1VY0U:
    case OVRA_PAF_YUV420PLANAR:
    case OVRA_PAF_YUV420_LP:
    case OVRA_PAF_YUV420_VUVU:
      return true;
    default:
      return false;
  }
}

// Quarter turns from the roll angle: 0 for 0..44 and from 315, 1 from 45, 2 from 135, 3 from 225.
// The angle folds before the 45 is added, so that the largest angles cannot overflow.
int quadrantOf(int64_t angle) {
  return static_cast<int>((std::max<int64_t>(angle, 0) % 360 + 45) % 360 / 90);
}

struct Box {
  int32_t left, top, right, bottom;
};

// The face rectangle widened by its points, clipped, given margins and aligned.
Box faceBox(const QvslRect& face, const int32_t* points, int q, int32_t width, int32_t height) {
  int32_t left = face.left, top = face.top, right = face.right, bottom = face.bottom;
  for (int i = 0; i < kFacePoints; ++i) {
    const int32_t x = points[2 * i], y = points[2 * i + 1];
    left = std::max(std::min(left, x), 0);
    top = std::max(std::min(top, y), 0);
    right = std::min(std::max(right, x), width);
    bottom = std::min(std::max(bottom, y), height);
  }
  // A face far off the image has a negative extent and edges beyond int32: they are held to its
  // range and aligned in 64 bits, and such a box comes out empty.
  const auto bw = static_cast<float>(int64_t{right} - left);
  const auto bh = static_cast<float>(int64_t{bottom} - top);
  const float* m = kMargins[q];
  const auto edge = [](float value) { return int64_t{saturateCast<int32_t>(value)}; };
  const int64_t newLeft = edge(static_cast<float>(left) - m[0] * bw);
  const int64_t newRight = edge(static_cast<float>(right) + m[1] * bw);
  const int64_t newTop = edge(static_cast<float>(top) - m[2] * bh);
  const int64_t newBottom = edge(static_cast<float>(bottom) + m[3] * bh);
  constexpr int64_t kLow = ~int64_t{kBoxAlign - 1};
  return {static_cast<int32_t>(std::max<int64_t>(newLeft & kLow, 0)),
          static_cast<int32_t>(std::max<int64_t>(newTop & kLow, 0)),
          static_cast<int32_t>(std::min<int64_t>((newRight + kBoxAlign - 1) & kLow, width)),
          static_cast<int32_t>(std::min<int64_t>((newBottom + kBoxAlign - 1) & kLow, height))};
}

// dst(y, x) = src at the position that a turn by q quarters (clockwise) brings there.
QvslResult turn(const QvslImage& src, QvslImage& dst, int q) {
  if (q == 0) return qenvslr_ImgCpy(&src, &dst);
  const bool swapped = q != 2;
  if (src.fmtImg != dst.fmtImg ||
      (swapped ? src.dwWidth != dst.dwHeight || src.dwHeight != dst.dwWidth
               : src.dwWidth != dst.dwWidth || src.dwHeight != dst.dwHeight)) {
    return kQvslBadParam;
  }
  if (src.fmtImg != FORMAT_GRAY && src.fmtImg != FORMAT_BGR) return kQvslBadFormat;
  const int64_t bytes = src.fmtImg == FORMAT_BGR ? 3 : 1;
  const int64_t hs = src.dwHeight, ws = src.dwWidth;
  const int64_t sl = src.pixelArray.chunky.dwImgLine, dl = dst.pixelArray.chunky.dwImgLine;
  for (int64_t y = 0; y < dst.dwHeight; ++y) {
    uint8_t* d = dst.pixelArray.chunky.pPixel + y * dl;
    for (int64_t x = 0; x < dst.dwWidth; ++x) {
      int64_t row = 0, col = 0;
      if (q == 1) row = hs - 1 - x, col = y;
      if (q == 2) row = hs - 1 - y, col = ws - 1 - x;
      if (q == 3) row = x, col = ws - 1 - y;
      std::memcpy(d + x * bytes, src.pixelArray.chunky.pPixel + row * sl + col * bytes, bytes);
    }
  }
  return kQvslOk;
}

QvslImage maskImage(QvslMask& m) {
  QvslImage img{};
  qenvslr_MaskToImg(&m, &img);
  return img;
}

// Everything one face allocates; released on every way out.
struct FaceWork {
  explicit FaceWork(void* manager) : memory(manager) {}
  FaceWork(const FaceWork&) = delete;
  FaceWork& operator=(const FaceWork&) = delete;

  void* memory;
  QvslImage smllFace{}, smllFace_bgr{}, imgCropBgr{}, imgNetIn{};
  QvslMask mskNet{}, mskRot{}, mskBox{};
  ManagedArray<uint16_t> scratch;

  ~FaceWork() {
    for (QvslImage* img : {&smllFace, &smllFace_bgr, &imgCropBgr, &imgNetIn})
      qenvslr_ImgFree(memory, img);
    for (QvslMask* m : {&mskNet, &mskRot, &mskBox}) qenvslr_MaskFree(memory, m);
  }

  QvslResult takeScratch(int perColumn) {
    scratch = ManagedArray<uint16_t>(memory, size_t{kPatchSide} * perColumn / 2);
    return scratch ? kQvslOk : kQvslNoMemory;
  }
  int scratchBytes() const { return static_cast<int>(scratch.size() * 2); }
};

// The box stretched to the patch size in B, G, R, still in the source's orientation.
QvslResult stretchBox(FaceWork& w, const QvslImage& crop) {
  void* const memory = w.memory;
  ZEPHYL_TRY(qenvslr_ImgCreate(memory, &w.smllFace, crop.fmtImg, kPatchSide, kPatchSide));
  ZEPHYL_TRY(qenvslr_ImgCreate(memory, &w.smllFace_bgr, FORMAT_BGR, kPatchSide, kPatchSide));
  switch (crop.fmtImg) {
    case FORMAT_YUV420_LP:
    case FORMAT_YUV420_VUVU: {
      ZEPHYL_TRY(w.takeScratch(kYuvScratchPerColumn));
      const OvraImage from = QVSL_TransInterImgToOVRA(&crop);
      OvraImage to = QVSL_TransInterImgToOVRA(&w.smllFace);
      ZEPHYL_TRY(
          int64_t{crop.fmtImg == FORMAT_YUV420_LP
                      ? ResizeBilinear_YUV420LP(w.scratch.data(), w.scratchBytes(), &from, &to)
                      : ResizeImage(w.scratch.data(), w.scratchBytes(), &from, &to, kResizeBilinear,
                                    0, kPatchSide)});
      return QVSL_ImgColorConvert(memory, &w.smllFace, &w.smllFace_bgr);
    }
    case FORMAT_BGR:
      ZEPHYL_TRY(w.takeScratch(kBgrScratchPerColumn));
      ZEPHYL_TRY(int64_t{ResizeBilinear_BGR(
          w.scratch.data(), w.scratchBytes(), crop.pixelArray.chunky.pPixel,
          static_cast<int>(crop.dwWidth), static_cast<int>(crop.dwHeight),
          static_cast<int>(crop.pixelArray.chunky.dwImgLine), w.smllFace.pixelArray.chunky.pPixel,
          kPatchSide, kPatchSide, static_cast<int>(w.smllFace.pixelArray.chunky.dwImgLine))});
      return QVSL_ImgColorConvert(memory, &w.smllFace, &w.smllFace_bgr);
    default:
      ZEPHYL_TRY(qenvslr_ImgCreate(memory, &w.imgCropBgr, FORMAT_BGR, crop.dwWidth, crop.dwHeight));
      ZEPHYL_TRY(QVSL_ImgColorConvert(memory, &crop, &w.imgCropBgr));
      ZEPHYL_TRY(w.takeScratch(kBgrScratchPerColumn));
      return ResizeBilinear_BGR(w.scratch.data(), w.scratchBytes(),
                                w.imgCropBgr.pixelArray.chunky.pPixel,
                                static_cast<int>(crop.dwWidth), static_cast<int>(crop.dwHeight),
                                static_cast<int>(w.imgCropBgr.pixelArray.chunky.dwImgLine),
                                w.smllFace_bgr.pixelArray.chunky.pPixel, kPatchSide, kPatchSide,
                                static_cast<int>(w.smllFace_bgr.pixelArray.chunky.dwImgLine));
  }
}

// The upright patch and an empty network mask; the stretch's records are released.
QvslResult makePatch(FaceWork& w, const QvslImage& crop, int q) {
  ZEPHYL_TRY(stretchBox(w, crop));
  ZEPHYL_TRY(qenvslr_ImgCreate(w.memory, &w.imgNetIn, FORMAT_BGR, kPatchSide, kPatchSide));
  ZEPHYL_TRY(turn(w.smllFace_bgr, w.imgNetIn, q));
  ZEPHYL_TRY(qenvslr_MaskCreate(w.memory, &w.mskNet, kPatchSide, kPatchSide));
  qenvslr_MaskSet(&w.mskNet, 0);
  w.scratch = {};
  for (QvslImage* img : {&w.smllFace, &w.smllFace_bgr, &w.imgCropBgr})
    qenvslr_ImgFree(w.memory, img);
  return kQvslOk;
}

QvslResult extractFace(QvslHandle* h, const QvslImage& source, QvslMask& mask, const QvslRect& face,
                       const int32_t* points, int64_t angle) {
  const int q = quadrantOf(angle);
  const auto width = static_cast<int32_t>(source.dwWidth),
             height = static_cast<int32_t>(source.dwHeight);
  const Box box = faceBox(face, points, q, width, height);
  // A box the resizers cannot read: a face off the image or on its very edge.
  if (int64_t{box.right} - box.left < kSmallestSide ||
      int64_t{box.bottom} - box.top < kSmallestSide) {
    return kQvslBadParam;
  }

  QvslImage crop = source;
  ZEPHYL_TRY(qenvslr_ImgOffset(&crop, box.left, box.top));
  crop.dwWidth = static_cast<uint32_t>(box.right - box.left);
  crop.dwHeight = static_cast<uint32_t>(box.bottom - box.top);

  FaceWork w{h->hMemMgr};
  ZEPHYL_TRY(makePatch(w, crop, q));
  ZEPHYL_TRY(SegmentFace(h->hMemMgr, h->hWorkerPool, &w.imgNetIn, &w.mskNet));

  const float fl = static_cast<float>(box.left) / static_cast<float>(width);
  const float fr = static_cast<float>(box.right) / static_cast<float>(width);
  if (static_cast<double>(fr - fl) < kMinExtent) return kQvslBadParam;
  const float ft = static_cast<float>(box.top) / static_cast<float>(height);
  const float fb = static_cast<float>(box.bottom) / static_cast<float>(height);
  if (static_cast<double>(fb - ft) < kMinExtent) return kQvslBadParam;
  const auto mw = static_cast<float>(mask.dwWidth), mh = static_cast<float>(mask.dwHeight);
  const auto dl = static_cast<int64_t>(fl * mw), dr = static_cast<int64_t>(fr * mw);
  const auto dt = static_cast<int64_t>(ft * mh), db = static_cast<int64_t>(fb * mh);
  if (dr - dl <= 0 || db - dt <= 0) return kQvslBadParam;

  const bool swapped = q == 1 || q == 3;
  ZEPHYL_TRY(qenvslr_MaskCreate(w.memory, &w.mskRot, swapped ? w.mskNet.dwHeight : w.mskNet.dwWidth,
                                swapped ? w.mskNet.dwWidth : w.mskNet.dwHeight));
  if (q == 0) {
    ZEPHYL_TRY(qenvslr_MaskCpy(&w.mskNet, &w.mskRot));
  } else {
    QvslImage net = maskImage(w.mskNet), rot = maskImage(w.mskRot);
    ZEPHYL_TRY(turn(net, rot, (4 - q) % 4));
  }
  ZEPHYL_TRY(qenvslr_MaskCreate(w.memory, &w.mskBox, dr - dl, db - dt));
  ZEPHYL_TRY(qenvslr_MaskResize_mcv(w.memory, &w.mskRot, &w.mskBox));
  for (int64_t r = dt; r < db; ++r) {
    uint8_t* out = maskRow(mask, r);
    const uint8_t* in = maskRow(w.mskBox, r - dt);
    for (int64_t c = dl; c < dr; ++c) out[c] = std::max(out[c], in[c - dl]);
  }
  return kQvslOk;
}

}  // namespace

QvslResult QVSL_VisalorExtract(QvslHandle* h, const OvraImage* src, const QvslFaceList* faces,
                               OvraImage* mask, void* /*reserved1*/, void* /*reserved2*/) {
  if (src == nullptr || mask == nullptr || h == nullptr || faces == nullptr)
    return kQvslMissingArgument;
  if (!acceptedSource(src->u32PixelArrayFormat) || mask->u32PixelArrayFormat != OVRA_PAF_GRAY) {
    return kQvslBadFormat;
  }
  const QvslImage source = QVSL_TransOVRAToInterImg(src);
  QvslMask out = QVSL_TransOVRAToMask(mask);
  MMemSet(mask->ppu8Plane[0], 0, int64_t{mask->pi32Pitch[0]} * mask->i32Height);
  for (int64_t i = 0; i < faces->lFaceNum; ++i) {
    // A list that counts faces but lacks one of its arrays is an argument missing, like the
    // point sets.
    if (faces->pPointSets == nullptr || faces->prcFaces == nullptr || faces->plAngles == nullptr)
      return kQvslMissingArgument;
    const QvslPointSet& points = faces->pPointSets[i];
    if (points.pptPoints == nullptr) return kQvslNullPoints;
    if (points.lPointNum != kFacePoints) return kQvslPointCount;
    ZEPHYL_TRY(
        extractFace(h, source, out, faces->prcFaces[i], points.pptPoints, faces->plAngles[i]));
  }
  return kQvslOk;
}

}  // namespace zephyl
