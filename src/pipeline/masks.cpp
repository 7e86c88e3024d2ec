/*
 * Builds the portrait, face and sky masks on a quarter-size thumbnail of the reference, and the
 * weights drawn from them. For people, portraitThumbnail makes the picture and portraitMasks turns
 * the orientation codes into angles, then runs the portrait segmenter and, if that succeeds, the
 * face module. For the sky, get_sky_mask runs the segmenter on hdr.ref_thumb_bgr and leaves
 * sky_mask and sky_weight in the shared RAW_HDR. The library steps return nonzero codes on
 * failure, which stop the work that depends on them.
 */
#include "pipeline/masks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "face_mask/face_mask.h"
#include "imgcore/alloc.h"
#include "imgcore/curves.h"
#include "imgcore/cv_view.h"
#include "imgcore/error.h"
#include "imgcore/mask_morphology.h"
#include "pipeline/colour_steps.h"
#include "platform/base_memory.h"
#include "raw/previews.h"
#include "runners/portrait_segmenter.h"
#include "runners/sky_segmenter.h"
#include "runstate/globals.h"
#include "runstate/log.h"

namespace zephyl {
namespace {

// Sizes of the heaps given to the two segmenters' memory managers, 30 and 40 MiB.
constexpr int64_t kPortraitWorkBytes = 30 << 20;
constexpr int64_t kSkyWorkBytes = 40 << 20;
constexpr int32_t kPortraitModel = 5070;
// The condition as the assertion reports it, shared by the portrait and the sky segmentation; the
// code itself compares with zvk::k8UC3.
constexpr const char* kBgrTypeCheck = "src_bgr.type() == ((0) | ((3 - 1) << 3))";

// The camera modes whose portrait mask is made hard, eroded and softened again.
constexpr std::array<int32_t, 8> kHardPortraitModes = {479,  488,   511,   1493,
                                                       9476, 12309, 12314, 12329};

// The face orientation codes and the angles they stand for.
struct OrientAngle {
  int32_t code, angle;
};
constexpr std::array<OrientAngle, 4> face_orient_angle = {{{1, 0}, {2, 90}, {4, 180}, {8, 270}}};

// A work block on the aligned heap with a memory manager over it, both gone at the end of the
// scope.
class WorkArea {
 public:
  explicit WorkArea(int64_t bytes)
      : block_(zvk::fastMalloc(static_cast<size_t>(bytes))),
        manager_(MMemMgrCreate(block_, bytes)) {}
  // A copy would destroy the manager and free the block a second time.
  WorkArea(const WorkArea&) = delete;
  WorkArea& operator=(const WorkArea&) = delete;
  ~WorkArea() {
    // The manager works inside the block, so it has to go before the block is freed.
    if (manager_) MMemMgrDestroy(manager_);
    zvk::fastFree(block_);
  }
  void* manager() const { return manager_; }

 private:
  // Must stay declared ahead of manager_: members are initialised in declaration order, and the
  // manager is created over this block.
  void* block_;
  void* manager_;
};

// Borrows the pixels: the matrix must outlive the description and must not be reallocated after
// it. Three channels get one format code, anything else the single-plane one.
OvraImage describe(const zvk::Mat& image) {
  OvraImage d{};
  d.u32PixelArrayFormat = image.channels() == 3 ? 0x201u : 0x701u;
  d.i32Width = image.cols;
  d.i32Height = image.rows;
  d.ppu8Plane[0] = image.data;
  d.pi32Pitch[0] = image.step;
  return d;
}

// Replaces each pixel by the mean of the side x side square around it, in place, with the picture
// mirrored at its borders so that the edges don't darken.
void boxSmooth(zvk::Mat& mask, int side) {
  cv::Mat view = zvk::cvView(mask);
  cv::boxFilter(view, view, -1, {side, side}, {-1, -1}, true, cv::BORDER_REFLECT_101);
}

// Every byte through a table of 256 entries.
void mapBytes(zvk::Mat& image, const uint8_t* table) {
  // Counts bytes rather than pixels, so the channels of a colour image go through the same table.
  const int bytes = image.cols * image.channels();
  for (int y = 0; y < image.rows; ++y) {
    uint8_t* row = image.ptr(y);
    for (int x = 0; x < bytes; ++x) row[x] = table[row[x]];
  }
}

// The thumbnail of the level below the reference, lifted by the two levels' exposures, for the
// camera mode that fills the reference's ghosts from it.
void fillGhostsFromBrighterLevel(RAW_HDR& hdr, Frames& hdrArray, int r, zvk::Mat& thumb,
                                 const float* gains) {
  // Reads level r - 1, so the caller has to make sure that r is at least 1.
  const _tag_RAWImage& next = hdrArray[r - 1];
  spit_raw_bgr_down4_only8bit(next.mat(), thumb, gains, next.bayer, 1.0f, 0, next.depth, false);
  // The lift as fixed point with 10 fractional bits, rounded: exposures that add up to 1 give
  // 2048, which turns 100 into 200, while 128 would become 256 and is held at 255.
  const int factor =
      static_cast<int>(std::pow(2.0, hdr.ev_list[r] + hdr.ev_list[r - 1]) * 1024 + 0.5);
  std::array<uint8_t, 256> lift;
  for (int v = 0; v < 256; ++v) lift[v] = static_cast<uint8_t>(std::min((v * factor) >> 10, 255));
  mapBytes(thumb, lift.data());
}

// The faces as the face-mask module takes them, at the thumbnail's scale. A face narrower or
// shorter than kSmallestFace can shrink to an empty box there, which the module refuses: it is
// left out, and the capture goes on without its mask.
struct FaceList {
  // `sets` and `list` hold raw pointers into the vectors. These are therefore sized before a
  // pointer is taken and must not grow afterwards, and a copy of the object would still point into
  // the one it was made from.
  explicit FaceList(const faceInfo& faces) {
    std::vector<int> used;
    for (int i = 0; i < faces.lFaceNum; ++i) {
      const OvraRect& f = faces.pFaceRects[i];
      // A side of 3 pixels from 4 to 7 becomes 1 to 1 after the shift, which is empty; a side of 4
      // keeps at least one pixel wherever it starts.
      if (f.right - f.left >= kSmallestFace && f.bottom - f.top >= kSmallestFace) used.push_back(i);
    }
    const int n = static_cast<int>(used.size());
    rects.resize(n);
    angles.resize(n);
    points.resize(static_cast<size_t>(n) * kFacePoints * 2);
    sets.resize(n);
    for (int i = 0; i < n; ++i) {
      const OvraRect& f = faces.pFaceRects[used[i]];
      rects[i] = {f.left >> 2, f.top >> 2, f.right >> 2, f.bottom >> 2};
      // used[i] leads back to the face's own place in the input, which differs from i once a
      // smaller face has been skipped.
      angles[i] = faces.i32FaceOrientation[used[i]];
      // Each face gets its own block of points, all at its centre.
      int32_t* block = points.data() + static_cast<size_t>(i) * kFacePoints * 2;
      const int32_t cx = (rects[i].left + rects[i].right) / 2;
      const int32_t cy = (rects[i].top + rects[i].bottom) / 2;
      for (int p = 0; p < kFacePoints; ++p) block[2 * p] = cx, block[2 * p + 1] = cy;
      sets[i] = {block, kFacePoints};
    }
    // n can be 0 here even though the capture has faces, when they are all too small.
    list = {rects.data(), angles.data(), sets.data(), n};
  }
  std::vector<QvslRect> rects;
  std::vector<int64_t> angles;
  std::vector<int32_t> points;
  std::vector<QvslPointSet> sets;
  QvslFaceList list{};
};

}  // namespace

bool hardensPortrait(int32_t cameraMode) {
  return std::ranges::find(kHardPortraitModes, cameraMode) != kHardPortraitModes.end();
}

void hardenPortraitMask(zvk::Mat& mask) {
  for (int y = 0; y < mask.rows; ++y) {
    uint8_t* row = mask.ptr(y);
    // 128 itself falls to 0; 129 is the first value kept.
    for (int x = 0; x < mask.cols; ++x) row[x] = row[x] > 128 ? 255 : 0;
  }
  // Erodes while the mask is still hard, then softens, so the blur spreads around an outline
  // already drawn in by a pixel.
  MaskErode(mask.data, static_cast<int>(mask.step), mask.cols, mask.rows, 1);
  boxSmooth(mask, 5);
}

// Takes both the codes and the angles that portraitMasks puts in their place, so it holds before
// and after that rewrite. 8 passes as a code, 360 as an angle, and 45 fails. rotate_mask leaves a
// mask at 360 as it does at 0.
bool isKnownFaceOrientation(int32_t orientation) {
  for (const OrientAngle& o : face_orient_angle) {
    if (orientation == o.code) return true;
  }
  return orientation >= 0 && orientation <= 360 && orientation % 90 == 0;
}

int getportraitmask(RAW_HDR& hdr, Frames& hdrArray, zvk::Mat& portrait, zvk::Mat& face,
                    faceInfo* faces, int count) {
  // Without faces the masks are left untouched and the thumbnail isn't made.
  if (faces->lFaceNum == 0) return 0;
  zvk::Mat thumb = portraitThumbnail(hdr, hdrArray, count);
  return portraitMasks(thumb, portrait, face, faces);
}

// `count` must be at least 1, since the reference is the last level.
zvk::Mat portraitThumbnail(RAW_HDR& hdr, Frames& hdrArray, int count) {
  const int r = count - 1;
  const _tag_RAWImage& ref = hdrArray[r];
  const float gains[3] = {1.0f, 1.0f, 1.0f};
  zvk::Mat scaled(ref.i32Height / 4, ref.i32Width / 4, zvk::k8UC3);
  zvk::Mat thumb(scaled.rows, scaled.cols, zvk::k8UC3);
  spit_raw_bgr_down4(ref.mat(), scaled, thumb, gains, ref.bayer, 1.0f, 0, ref.depth, false);
  // The fill reads the level below the reference, so a capture of one level skips it.
  if (GlobalCameraMode == 495 && r >= 1) {
    fillGhostsFromBrighterLevel(hdr, hdrArray, r, scaled, gains);
    // `scaled` now holds the lifted lower level, and the result goes back into `thumb`, which is
    // also an input.
    LinearFusion_BGR_onlyghostmask255_src255(scaled, thumb, hdr.ghost_mask, hdr.hl_ghost, thumb);
    std::array<uint16_t, 256> gamma;
    calc_gamma_table(gamma.data(), 8, 3.0f);
    std::array<uint8_t, 256> table;
    // The gamma entries are 16 bits wide and are capped to fit a byte. The curve is applied after
    // the fusion, so filled ghosts and the rest of the picture get the same one.
    for (int v = 0; v < 256; ++v) table[v] = static_cast<uint8_t>(std::min<int>(gamma[v], 255));
    mapBytes(thumb, table.data());
  }
  return thumb;
}

// Rewrites the codes in place: 2 becomes 90, 8 becomes 270. No resulting angle equals a code, so a
// second call changes nothing, and values already given as angles pass through.
int portraitMasks(zvk::Mat& thumb, zvk::Mat& portrait, zvk::Mat& face, faceInfo* faces) {
  for (int i = 0; i < faces->lFaceNum; ++i) {
    int32_t& code = faces->i32FaceOrientation[i];
    for (const OrientAngle& o : face_orient_angle) {
      if (code == o.code) {
        code = o.angle;
        break;
      }
    }
  }
  int rc = get_portrait_mask(thumb, portrait, faces);
  // The face mask is skipped when the portrait mask failed, and the first code is the one
  // returned.
  if (rc == 0) rc = get_face_mask(thumb, face, faces);
  return rc;
}

// Needs at least one face, whose orientation is already an angle. The segmenter works on a small
// upright picture, so its mask is turned back and enlarged to the image's size afterwards.
int get_portrait_mask(zvk::Mat& src_bgr, zvk::Mat& dst, faceInfo* faces) {
  StopWatch watch("get_portrait_mask");
  QsegVersion version{};
  QSEG_GetVersion(&version);
  logAt(kLogSteps, "Partivo version: %s date: %s", version.version, version.date);
  ZVK_ASSERT_AS(src_bgr.type() == zvk::k8UC3, kBgrTypeCheck);

  WorkArea work(kPortraitWorkBytes);
  int32_t width = 112, height = 112, channels = 3;
  QsegEngine* handle = nullptr;
  // The module goes before its manager, on every way out.
  struct Release {
    // A reference, so the guard sees the handle that QSEG_Init sets later, and sees it null once
    // it has been cleared.
    QsegEngine*& handle;
    StopWatch& watch;
    ~Release() {
      if (!handle) return;
      QSEG_Uninit(&handle);
      watch.lap("QSEG_Uninit");
    }
  } release{handle, watch};

  Status rc = runStep(watch, "QSEG_Init",
                      [&] { return QSEG_Init(work.manager(), kPortraitModel, &handle); });
  if (rc != kOk) return rc;
  rc = runStep(watch, "QSEG_GetSegWHC",
               [&] { return QSEG_GetSegWHC(handle, &width, &height, &channels); });
  if (rc != kOk) return rc;
  // Allocated after the size query, because the module decides the network's input size.
  zvk::Mat netIn(height, width, zvk::k8UC3);
  zvk::Mat mask(height, width, zvk::k8UC1);
  const OvraImage source = describe(src_bgr);
  const int angle = faces->i32FaceOrientation[0];
  rc = runStep(watch, "QSEG_PreProcess", [&] {
    return QSEG_PreProcess(handle, &source, nullptr, static_cast<uint32_t>(angle), netIn.data, 0);
  });
  if (rc != kOk) return rc;
  rc = runStep(watch, "QSEG_DoSegment_SoftMaskOut",
               [&] { return QSEG_DoSegment_SoftMaskOut(handle, netIn.data, mask.data); });
  if (rc != kOk) return rc;
  // Shuts the module down before the remaining work on the mask. The null test in Release relies
  // on this call clearing the handle through its address.
  QSEG_Uninit(&handle);
  watch.lap("QSEG_Uninit");

  rotate_mask(mask.data, width, height, angle);
  // Hardening comes before the enlargement, so its one-pixel erosion counts in network pixels: for
  // a mask 112 wide and an image 1008 wide, that is 9 image pixels.
  if (hardensPortrait(GlobalCameraMode)) hardenPortraitMask(mask);
  dst.create(src_bgr.rows, src_bgr.cols, zvk::k8UC1);
  cv::Mat out = zvk::cvView(dst);
  // `out` already has the wanted size and type, so the resize writes into the pixels of `dst`
  // rather than into a new buffer.
  cv::resize(zvk::cvView(mask), out, out.size(), 0, 0, cv::INTER_LINEAR);
  return 0;
}

int get_face_mask(zvk::Mat& src, zvk::Mat& dst, faceInfo* faces) {
  StopWatch watch("get_face_mask");
  const ComponentVersion* version = QVSL_GetVersion();
  logAt(kLogSteps, "VisalorExtract version: %s date: %s", version->version, version->date);
  const FaceList list(*faces);
  // Allocated before describe takes its pixel pointer and pitch.
  dst.create(src.rows, src.cols, zvk::k8UC1);
  const OvraImage source = describe(src);
  OvraImage destination = describe(dst);

  QvslHandle* handle = nullptr;
  QvslResult rc = runStep(watch, "QVSL_Create", [&] { return QVSL_Create(nullptr, &handle); });
  if (rc != 0) return rc;
  rc = runStep(watch, "QVSL_VisalorExtract", [&] {
    return QVSL_VisalorExtract(handle, &source, &list.list, &destination, nullptr, nullptr);
  });
  // Runs after a failed extraction too. Its result is not put in rc, so the extraction's code
  // survives to the return; the lambda gives 0 because the call's own result isn't used.
  runStep(watch, "QVSL_Release", [&] {
    QVSL_Release(handle);
    return 0;
  });
  if (rc == 0) boxSmooth(dst, 5);
  return rc;
}

namespace {

// The segmenter's labels of the reference's thumbnail, in `sky_mask`.
Status segmentSky(RAW_HDR& hdr, int angle, StopWatch& watch) {
  logAt(kLogSteps, "device_orient=%d", angle);
  zvk::Mat& src_bgr = hdr.ref_thumb_bgr;
  ZVK_ASSERT_AS(src_bgr.type() == zvk::k8UC3, kBgrTypeCheck);
  // The segmenter writes rows of the width rounded up to 4 bytes: the plane gets room for them,
  // and the mask is a view of its first columns.
  const int pitch = (src_bgr.cols + 3) & ~3;
  // A thumbnail 1001 wide gets rows of 1004 bytes.
  const zvk::Mat plane(src_bgr.rows, pitch, zvk::k8UC1);
  hdr.sky_mask = zvk::Mat(plane, zvk::Rect{0, 0, src_bgr.cols, src_bgr.rows});
  const OvraImage source = describe(src_bgr);
  // The description carries the view's width but the wider plane's pitch, which is what the
  // segmenter's rows need.
  OvraImage destination = describe(hdr.sky_mask);

  const ComponentVersion* version = TERRAVU_GetVersion();
  logAt(kLogSteps, "TERRAVU_VERSION:%s date:%s", version->version, version->date);
  WorkArea work(kSkyWorkBytes);
  TerravuHandle* handle = nullptr;
  // Covers the early returns; `work` is declared earlier and so outlives the module that uses its
  // manager.
  struct Release {
    TerravuHandle*& handle;
    ~Release() {
      if (handle) TERRAVU_UnInit(handle);
    }
  } release{handle};
  Status rc = runStep(watch, "TERRAVU_Init", [&] { return TERRAVU_Init(work.manager(), &handle); });
  if (rc != kOk) return rc;
  const uint16_t rotation = static_cast<uint16_t>(angle);
  rc = runStep(watch, "TERRAVU_Terravumentation",
               [&] { return TERRAVU_Terravumentation(handle, &source, &rotation, &destination); });
  if (rc != kOk) return rc;
  // Clears the handle first so that the guard doesn't shut the module down again, while the
  // shutdown's own code can still be returned.
  TerravuHandle* done = handle;
  handle = nullptr;
  return runStep(watch, "TERRAVU_UnInit", [&] { return TERRAVU_UnInit(done); });
}

}  // namespace

// Needs sky_mask and the reference's grey thumbnail at the same size. The grey value picks a
// weight from a table, and pixels with another label than sky get 0.
void get_sky_weight(RAW_HDR& hdr) {
  const zvk::Mat& ref_img = hdr.thumb_grays[hdr.ref_id];
  ZVK_ASSERT_AS(ref_img.type() == zvk::k8UC1, "ref_img.type() == ((0) | ((1 - 1) << 3))");
  ZVK_ASSERT_AS(ref_img.size() == hdr.sky_mask.size(), "ref_img.size() == sky_mask.size()");
  hdr.sky_weight.create(hdr.sky_mask.rows, hdr.sky_mask.cols, zvk::k8UC1);
  std::array<float, 256> table;
  calc_gauss_weight_table(table.data(), 48, kGaussAbove, 48.0f);
  int sky = 0;
  for (int y = 0; y < ref_img.rows; ++y) {
    const uint8_t* gray = ref_img.ptr(y);
    const uint8_t* label = hdr.sky_mask.ptr(y);
    uint8_t* weight = hdr.sky_weight.ptr(y);
    for (int x = 0; x < ref_img.cols; ++x) {
      const float m = label[x] == kSkyLabel ? 255.0f : 0.0f;
      sky += label[x] == kSkyLabel;
      // A table entry of 1 gives 255 * 0.65 = 165.75, stored as 166, so even the heaviest sky
      // stays well short of 255 at that entry.
      const float v = std::round(table[gray[x]] * m * 0.65f);
      weight[x] = static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
    }
  }
  // The limit is a fiftieth of the pixels: in a 1000 x 750 thumbnail, 14999 sky pixels clear the
  // weights and 15000 keep them.
  if (sky < ref_img.rows * ref_img.cols / 50) {
    hdr.sky_weight.setTo(0);
  } else {
    // Lets the weight fade across the sky's outline instead of stopping at a step.
    boxSmooth(hdr.sky_weight, 9);
  }
}

int get_sky_mask(RAW_HDR& hdr) {
  // With no parameters set, or the switch off, this is a success that leaves both sky images as
  // they were.
  if (!GlobalDwaramVoid || !GlobalDwaramVoid->enable_skyseg) return 0;
  StopWatch watch("get_scene_segmask");
  const int angle = GlobalRotation;
  // Other angles skip the segmenter without an error; a sky_mask that is already there still gets
  // its weights below.
  if (angle == 0 || angle == 90 || angle == 180 || angle == 270) {
    const Status rc = segmentSky(hdr, angle, watch);
    if (rc != kOk) return rc;
  }
  if (!hdr.sky_mask.empty()) get_sky_weight(hdr);
  watch.lap("get_sky_weight");
  return 0;
}

int wait_sky_seg_thread(DuskweaveHandle* /*handle*/) {
  logAt(kLogSteps, "Terravumentation_GPU_End_Return thread has be joined!");
  return 0;
}

void RefineHLGhostInPortraitCase(zvk::Mat& face_mask, zvk::Mat& hl_ghost) {
  // An empty mask also skips the smoothing, so the ghosts stay exactly as they were.
  if (face_mask.empty()) return;
  ZVK_ASSERT_AS(face_mask.size() == hl_ghost.size(), "face_mask.size() == hl_ghost.size()");
  for (int y = 0; y < hl_ghost.rows; ++y) {
    const uint8_t* face = face_mask.ptr(y);
    uint8_t* ghost = hl_ghost.ptr(y);
    for (int x = 0; x < hl_ghost.cols; ++x) {
      // Any nonzero value clears, so the soft rim of the mask counts as much as its middle.
      if (face[x]) ghost[x] = 0;
    }
  }
  cv::Mat view = zvk::cvView(hl_ghost);
  // Smoothing after the clearing brings some ghost back within two pixels of the outline: along a
  // straight edge, the first cleared pixel next to ghosts of 255 sees two of five columns and
  // becomes 102.
  cv::boxFilter(view, view, -1, {5, 5}, {-1, -1}, true, cv::BORDER_REFLECT_101);
}

// Expects height equal to width and rows without padding, since `width` serves as both side and
// row step.
void rotate_mask(uint8_t* mask, int width, int height, int angle) {
  if (angle != 90 && angle != 180 && angle != 270) return;
  const int n = width;
  // A separate buffer, because turning in place would overwrite pixels that are still to be read.
  std::vector<uint8_t> out(static_cast<size_t>(width) * height);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      // Finds the source of each output pixel. At 90 with side 3, output row 0, column 0 comes
      // from row 0, column 2, so the picture turns anticlockwise; 270 turns it clockwise.
      const int sy = angle == 90 ? x : angle == 180 ? n - 1 - y : n - 1 - x;
      const int sx = angle == 90 ? n - 1 - y : angle == 180 ? n - 1 - x : y;
      out[static_cast<size_t>(y) * n + x] = mask[static_cast<size_t>(sy) * n + sx];
    }
  }
  std::memcpy(mask, out.data(), out.size());
}

}  // namespace zephyl
