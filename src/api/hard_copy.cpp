/*
 * Registers a capture's planes with the DSP and manages shared-memory copies of them. A copy takes
 * two steps, AllocOffScreenBySrc for description and memory, then copyPlane for the contents.
 * ReleaseOffScreen gives it back and clears the pointer, which marks the image as empty.
 */
#include "api/hard_copy.h"

#include <algorithm>
#include <utility>

#include "api/api_log.h"
#include "imgcore/numeric.h"
#include "imgcore/ovra_image.h"
#include "platform/base_memory.h"
#include "platform/fastrpc.h"

namespace zephyl {
namespace {

int64_t planeBytes(const OvraImage& image) { return int64_t{image.i32Height} * image.pi32Pitch[0]; }

}  // namespace

Status register_buf(const InputInfo* info, bool reg) {
  const PerfTimer timer("register_buf");
  if (!info || info->ImgNum < 1 || info->ImgNum > QEN_ZEPHYL_MAX_FRAMES) return kBadArgument;
  for (int i = 0; i < info->ImgNum; ++i) {
    const OvraImage& image = info->InputImages[i];
    if (reg) apiLog("remote_register_buf succeed");
    // Descriptor -1 takes the registration back. Address and size are passed again, so the record
    // must describe the same planes both times.
    remote_register_buf(image.ppu8Plane[0], saturateCast<int>(planeBytes(image)),
                        reg ? info->i32InputFd[i] : -1);
    if (!reg) apiLog("remote_deregister_buf succeed");
  }
  return kOk;
}

int hardCopyHeight(const OvraImage& source) {
  // 4000 x 3008 is 5875 x 2048, and 4000 leaves 32 over 64, so 3000 rows remain. A width of 4096
  // keeps all its rows.
  const bool padded =
      int64_t{source.i32Width} * source.i32Height % 2048 == 0 && source.i32Width % 64 != 0;
  return source.i32Height - (padded ? 8 : 0);
}

Status AllocOffScreenBySrc(const OvraImage* src, OvraImage* dst, int minHeight) {
  const PerfTimer timer("AllocOffScreenBySrc");
  if (!src || !dst) return kBadArgument;
  // For a 4000 x 3008 source, a minHeight of 3008 lifts 3000 to 3008, and 4000 is still cut to
  // 3008.
  const int height = std::min(src->i32Height, std::max(hardCopyHeight(*src), minHeight));
  *dst =
      singlePlaneImage(src->u32PixelArrayFormat, src->i32Width, height, nullptr, src->pi32Pitch[0]);
  apiLog("pitch[0] = %d, height = %d", dst->pi32Pitch[0], dst->i32Height);
  apiLog("AllocOffScreenBySrc::rpcmem_alloc");
  // Ownership passes to the raw plane pointer, so ReleaseOffScreen must free it.
  dst->ppu8Plane[0] = allocateSharedBuffer(planeBytes(*dst)).release();
  if (dst->ppu8Plane[0]) return kOk;
  apiLog("AllocOffScreenBySrc error!");
  return kOutOfMemory;
}

void copyPlane(const OvraImage& from, const OvraImage& to) {
  // Rows line up because the copy took its source's pitch.
  MMemCpy(to.ppu8Plane[0], from.ppu8Plane[0], std::min(planeBytes(from), planeBytes(to)));
}

Status ReleaseOffScreen(OvraImage* img) {
  const PerfTimer timer("ReleaseOffScreen");
  if (!img || !img->ppu8Plane[0]) return kBadArgument;
  apiLog("ReleaseOffScreen::rpcmem_free");
  // Cleared while freeing, so a second release gets kBadArgument instead of freeing twice.
  rpcmem_free(std::exchange(img->ppu8Plane[0], nullptr));
  return kOk;
}

void releaseHardCopies(std::span<OvraImage> images) {
  for (OvraImage& image : images) {
    if (image.ppu8Plane[0]) ReleaseOffScreen(&image);
  }
}

}  // namespace zephyl
