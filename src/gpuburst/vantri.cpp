/*
 * Checks the caller's context, then drives one burst through the GPU steps: shading, the reference
 * frame, the other frames, normalisation. The state made by zq_vantri_initialize holds the GPU
 * handle and the frame size, and lasts from run to run. Each run refills its metadata and brackets
 * the GPU work with OclMfAllocRun and OclMfFreeRun. Validation comes before the metadata is
 * filled, because filling reads frame 0 and copies from the shading planes.
 */
#include "gpuburst/vantri.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <span>
#include <utility>

#include "gpuburst/frame_steps.h"
#include "imgcore/zq_error.h"
#include "platform/base_memory.h"

namespace zephyl {

// Members are destroyed in reverse order, so the handle goes first and the memory manager goes
// before the pool it was created on. The metadata lives here because a run's parameters point into
// its shading tables.
struct VantriState {
  static constexpr size_t kPoolBytes = 1 << 20;

  ManagedArray<uint8_t> pool{nullptr, kPoolBytes};
  std::unique_ptr<void, void (*)(void*)> memoryManager{nullptr, MMemMgrDestroy};
  gpuburst::OwnedHandle handle;
  gpuburst::meta_para meta;
  uint8_t verbose = 0;
  int height = 0, width = 0, flags = 0;
};

namespace {

using namespace gpuburst;

constexpr int kSmallestSide = 4;  // what the interpolations need
// Keeps the largest buffer, of 12 bytes a pixel, within a 32-bit size even with padded rows.
constexpr int64_t kMostPixels = int64_t{1} << 27;

bool isSupportedSize(int width, int height) {
  // The sum and product are 64-bit, so huge arguments cannot wrap round and pass. At the limit,
  // 2^27 pixels of 12 bytes make 1.5 GiB.
  return width >= kSmallestSide && height >= kSmallestSide &&
         (int64_t{width} + kRowAlignment) * height <= kMostPixels;
}

// Measures a step for the verbose output.
class StepTimer {
 public:
  explicit StepTimer(const VantriState& state) : enabled_(state.verbose & kVantriPrintTimes) {}

  // Prints the microseconds since the last lap under each of the names.
  void lap(std::initializer_list<const char*> names) {
    const int64_t now = zq::getTickCount();
    // The exchange starts the next lap at the moment this one ends, so no time is lost between
    // laps. Ticks are divided by 1000 to give microseconds.
    const auto elapsed = static_cast<unsigned long long>(now - std::exchange(start_, now)) / 1000;
    for (const char* name : names) {
      if (enabled_) zq::printf(0, "%s time is %llu\n", name, elapsed);
    }
  }

 private:
  bool enabled_;
  int64_t start_ = zq::getTickCount();
};

bool hasValidFrames(const zq_vantri_ctx& ctx) {
  // The count is checked first, since the index check and the span over the frames depend on it.
  if (ctx.count < 1 || ctx.count > kVantriMaxFrames) return false;
  if (ctx.idxref < 0 || ctx.idxref >= ctx.count) return false;
  const auto hasOurSize = [&](const OvraImage& image) {
    return image.i32Width == ctx.state->width && image.i32Height == ctx.state->height;
  };
  // Only frame 0 has to state its size, but one that states another would be overrun.
  const auto isUsable = [&](const OvraImage& image) {
    const bool statesNoSize = image.i32Width == 0 && image.i32Height == 0;
    return image.ppu8Plane[0] != nullptr && (statesNoSize || hasOurSize(image));
  };
  return hasOurSize(ctx.frames[0]) && isUsable(ctx.output) &&
         std::ranges::all_of(std::span(ctx.frames, ctx.count), isUsable);
}

bool hasShadingTables(const zq_vantri_ctx& ctx) {
  const OvraImage& grid = ctx.lsc;
  const bool statesNoSize = grid.i32Width == 0 && grid.i32Height == 0;
  const bool hasOurSize =
      grid.i32Width == kVantriShadingColumns && grid.i32Height == kVantriShadingRows;
  return (statesNoSize || hasOurSize) && std::ranges::count(grid.ppu8Plane, nullptr) == 0;
}

// The position gains divide by white - black, and the kernels are built for finite numbers only.
bool hasUsableLevels(const meta_para& meta) {
  // A NaN or an infinity fails isfinite, and a negative gain fails the comparison; zero passes.
  const auto isGain = [](float gain) { return std::isfinite(gain) && gain >= 0; };
  // A depth of 10 gives 1023, so black may be 0 to 1022 and the divisor is at least 1.
  const int white = (1 << meta.depth) - 1;
  return meta.black_level[0] >= 0 && meta.black_level[0] < white && isGain(meta.sensorGain) &&
         isGain(meta.ispGain) && std::ranges::all_of(meta.awb_gain, isGain);
}

// The reference goes first, as the others are aligned to it: with 4 frames and reference 2 the
// order is 2, 0, 1, 3. Each ZEPHYL_TRY leaves at the first failure, and VantriRun does the
// cleaning up.
Status OclMfRunFrames(const zq_vantri_ctx& ctx, VantriRunParam& param) {
  OclMfHandle& handle = *ctx.state->handle;
  StepTimer timer(*ctx.state);
  const auto processFrame = [&](int index) {
    const cl_int code = OclMfProcessFrame(handle, ctx.frames[index].ppu8Plane[0], ctx.rpc_fd[index],
                                          index == ctx.idxref);
    timer.lap({"ocl"});
    return code;
  };

  ZEPHYL_TRY(OclMfLenshade(handle, param));
  timer.lap({"OclMfLenshade", "OclMfInit"});
  ZEPHYL_TRY(processFrame(ctx.idxref));
  for (int index = 0; index < ctx.count; ++index) {
    if (index != ctx.idxref) ZEPHYL_TRY(processFrame(index));
  }
  handle.buffers.reset();  // so that the output's buffer does not add to the peak
  // The output's descriptor follows those of the frames, at index count.
  ZEPHYL_TRY(OclNormalize(handle, ctx.output.ppu8Plane[0], ctx.rpc_fd[ctx.count], ctx.count));
  timer.lap({"normalize"});
  return kOk;
}

Status VantriRun(const zq_vantri_ctx& ctx) {
  const VantriState& state = *ctx.state;
  OclMfHandle& handle = *state.handle;
  VantriRunParam param = makeRunParam(state.meta);
  if (state.verbose & kVantriPrintParameters) printDescriptors(ctx.rpc_fd, ctx.count + 1);

  // An error left on the device by an earlier run must not count against this one.
  handle.gpu->device.clearError();
  OclMfAllocRun(handle, state.height, state.width, state.flags);
  // The steps that can return early sit in their own function, so that OclMfFreeRun is reached
  // after a failure too.
  const Status status = OclMfRunFrames(ctx, param);
  OclMfFreeRun(handle);
  return status;
}

void OclMfUnInit(std::unique_ptr<VantriState> state) {
  StepTimer timer(*state);
  // Released explicitly so that the lap measures it; the rest of the state goes when the parameter
  // is destroyed.
  state->handle.reset();
  timer.lap({"OclMfUnInit"});
}

}  // namespace

ComponentVersion zq_vantri_version() {
  return {1,
          0,
          125235020,
          35,
          "Quendra_Vantri_1.0.125235020.35",
          "Apr  1 2021, 13:51:18",
          "Copyright Quendra. All rights reserved."};
}

Status zq_vantri_initialize(zq_vantri_ctx* ctx, int width, int height, int flags, void* /*pool*/,
                            int /*poolFd*/, int /*poolSize*/) {
  // The reset that follows overwrites the state pointer without releasing it, so a context in use
  // has to be released first. Coming before the size check, it also leaves the state null on later
  // failures.
  if (ctx == nullptr) return kBadArgument;
  *ctx = {};
  if (!isSupportedSize(width, height)) return kBadArgument;

  auto state = std::make_unique<VantriState>();
  if (!state->pool) return kOutOfMemory;
  state->memoryManager.reset(MMemMgrCreate(state->pool.data(), VantriState::kPoolBytes));
  state->height = height;
  state->width = width;
  state->flags = flags;
  state->handle = OclMfCreate();
  ZEPHYL_TRY(state->handle->gpu->device.error());
  // Ownership passes to the context only here; until then an early return destroys the state with
  // all it holds.
  ctx->state = state.release();
  return kOk;
}

Status zq_vantri_run_all(zq_vantri_ctx* ctx) {
  if (ctx == nullptr) return kBadArgument;
  if (ctx->state == nullptr) return kBadState;
  VantriState& state = *ctx->state;
  // Copied because the timers and the run read the flags from the state, not from the context.
  state.verbose = ctx->verbose;
  if (!hasValidFrames(*ctx) || (ctx->isNeedLSC && !hasShadingTables(*ctx))) return kBadArgument;
  ZEPHYL_TRY(VantriFillMetaPara(*ctx, state.meta));
  // Printed before the levels are checked, so the values of a rejected run can still be seen.
  if (state.verbose & kVantriPrintParameters) printMetaPara(state.meta);
  return hasUsableLevels(state.meta) ? VantriRun(*ctx) : kBadArgument;
}

void zq_vantri_release(zq_vantri_ctx* ctx) {
  if (ctx == nullptr || ctx->state == nullptr) return;
  if (ctx->auxiliary.u32PixelArrayFormat != 0) ctx->auxiliary = {};
  // The exchange clears the context's pointer, which makes a second release do nothing.
  OclMfUnInit(std::unique_ptr<VantriState>(std::exchange(ctx->state, nullptr)));
}

}  // namespace zephyl
