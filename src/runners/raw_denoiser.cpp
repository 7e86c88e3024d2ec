// The network sees the frame as a padded mosaic whose Bayer phase is always its own (R, Gr, Gb, B
// for most models), so one network serves every pattern. Tiles of 512 x 512 quads go to four DSP
// jobs and, in the mixed mode, a GPU share thread, or all to the engine net. On the processor the
// mosaic is never made: each tile reads its samples, borders and mirrored edges included, from the
// frame through the mosaic's map, and writes the part of its core that the crop would keep into a
// result of the frame's size, which replaces the frame only when every tile succeeded and nobody
// cancelled. The GPU stage pads into a mosaic of its own.
#include "runners/raw_denoiser.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "imgcore/numeric.h"
#include "imgcore/task_pool.h"
#include "models/denoiser_models.h"
#include "platform/android_log.h"
#include "platform/base_memory.h"
#include "runners/denoise_tiles.h"
#include "runners/raw_opencl_stage.h"
#include "runners/raw_packing.h"

namespace zephyl {
namespace {

constexpr const char* kTag = "Qen_Purelux_L2";
constexpr int kBuiltInModelId = 3368;
constexpr int kChannels = 4;
constexpr int kCore = kTileOverlap / 2;  // quads of a tile's border that its neighbour writes
constexpr int kGpuShareWorker = kDspJobs;
// Tiles that run through the DSP runtime at once. The denoiser runs beside the burst fusion, off
// the capture's critical path, so it takes fewer copies of its net (each with a workspace of
// about 37 MB) than it has jobs; the jobs wait for them in turn.
constexpr int kRawNets = 2;
constexpr float kDitherAmplitude = 0.001961F;
constexpr int kNoiseMapModels[] = {34513, 34517};

constexpr std::array<int, 65> kModelIds = {
    3391,  3361,  3364,  3367,  3434,  3452,  3482,  3451,  3435,  3456,  3471,  3368,  3492,
    3485,  3436,  3459,  3486,  3501,  3511,  3494,  3531,  3532,  3437,  3369,  33611, 3512,
    3514,  34510, 34511, 34515, 34513, 34516, 34517, 34919, 34519, 34819, 34523, 34525, 33614,
    3493,  3516,  34531, 34930, 34532, 34524, 3517,  34935, 34534, 34535, 34936, 3594,  34937,
    34823, 3365,  35914, 3603,  3531,  3632,  3459,  35920, 35921, 3588,  3664,  3589,  35925};

int modelIdOf(int index) {
  return index >= 0 && index < static_cast<int>(kModelIds.size()) ? kModelIds[index] : index;
}

// The built-in dither: uniform values within half an 8-bit step, the same on every run.
const std::vector<float>& builtInDither() {
  static const std::vector<float> table = [] {
    std::vector<float> values(size_t{kTileSide} * kTileSide);
    uint32_t state = 0x9e3779b9U;
    for (float& value : values) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      value = (static_cast<float>(state >> 8) / 16777215.0F * 2.0F - 1.0F) * kDitherAmplitude;
    }
    return values;
  }();
  return table;
}

}  // namespace

class PureluxHandle {
 public:
  int inBits = 14, outBits = 14, height = 0, width = 0, modelId = 0, useHta = 0;
  int gain = 0;
  float gainR = 1.0F, gainG = 1.0F, gainB = 1.0F;
  int addNoise = 0, bayerCode = 1;
  void* manager = nullptr;
  bool initialised = false;  // init succeeded: what a failed one leaves only takes a release

  // Per frame, from Pureluxcpu_Init.
  TileGrid grid;
  int paddedWidth = 0, paddedHeight = 0;
  RawPacking packing = RawPacking::kRedFirst;
  MosaicMap map;              // of the mosaic to the frame, for the current run
  MosaicPlacement placement;  // of the frame in the mosaic, for the current run
  const uint8_t* noiseMap = nullptr;
  int dspTiles = 0, gpuShare = 0;
  ManagedArray<uint16_t> result;  // the frame's denoised samples, on the processor
  ManagedArray<float> dither;
  bool frameReady = false;

  // For the models that take a noise map: four planes of a tile, bound as the net's input 1.
  bool takesNoiseMap = false;
  ManagedArray<float> noisePlanes;

  // GPU-only mode with an OpenCL net: the kernels around it, and their weight tables.
  bool gpuStage = false;
  PureluxOclStage stage;
  float weights[kTileOverlap] = {};

  OwnedTaskPool pool;
  DspTileExecutor dsp;
  EngineTileExecutor engine;
};

namespace {

struct Run {
  PureluxHandle* handle;
  const uint16_t* frame;  // what the tiles read
  uint16_t* target;       // where they write, with the frame's rows
  std::array<GammaTables, kChannels> tables;
  ProcessCallback callback;
  void* userData;
  std::atomic<bool> cancelled{false};

  bool proceed() {
    if (cancelled.load(std::memory_order_relaxed)) return false;
    if (callback != nullptr && callback(0, 0, userData) == kCancelled) {
      __android_log_print(ANDROID_LOG_INFO, kTag, "QAD POINT MERR_USER_CANCEL==True\n");
      cancelled.store(true, std::memory_order_relaxed);
      return false;
    }
    return true;
  }
};

void transferParameters(PureluxHandle* handle, const PureluxParam* param) {
  handle->inBits = param->iInBits;
  handle->outBits = param->iOutBits;
  handle->gain = param->iGain;
  handle->gainR = param->fGainR;
  handle->gainG = param->fGainG;
  handle->gainB = param->fGainB;
  handle->height = param->iHeight;
  handle->width = param->iWidth;
  handle->bayerCode = param->iBayerCode;
  handle->noiseMap = param->pNoiseMap;
  handle->packing = rawPacking(handle->modelId, handle->bayerCode);
}

void padFrame(PureluxHandle* handle, const uint16_t* frame, uint16_t* mosaic) {
  handle->placement =
      padBayer(frame, handle->width, handle->height, mosaic, handle->paddedWidth,
               handle->paddedHeight, rawPhaseShift(handle->packing, handle->bayerCode));
}

// The samples of the frame that the crop replaces, from the result; with `kept`, the others from
// there.
void takeResult(const uint16_t* result, const PureluxHandle* handle, uint16_t* frame,
                const uint16_t* kept = nullptr) {
  const MosaicAxis& across = handle->map.across;
  const MosaicAxis& down = handle->map.down;
  const auto w = static_cast<size_t>(handle->width);
  for (int y = 0; y < handle->height; ++y) {
    const size_t row = y * w;
    const bool cropped = y >= down.origin && y < down.origin + down.count;
    if (kept != nullptr && (!cropped || across.origin > 0 || across.count < handle->width)) {
      // Only an exact fit of the mosaic drops samples: its first rows or columns.
      for (size_t x = 0; x < w; ++x) {
        const bool inside =
            cropped && x >= size_t(across.origin) && x < size_t(across.origin) + across.count;
        if (!inside) frame[row + x] = kept[row + x];
      }
    }
    if (cropped && result != frame) {
      std::copy_n(result + row + across.origin, across.count, frame + row + across.origin);
    }
  }
}

// The noise map's value under each quad of a tile, as a fraction, in all four planes. The map has
// one value for each quad of the frame; quads of the padding take the nearest one.
void fillNoisePlanes(PureluxHandle* handle, int tile) {
  if (!handle->takesNoiseMap || handle->noiseMap == nullptr) return;
  const int quadRows = handle->height / 2, quadColumns = handle->width / 2;
  const size_t plane = size_t{kTileSide} * kTileSide;
  float* planes = handle->noisePlanes.data();
  for (int r = 0; r < kTileSide; ++r) {
    const int y = 2 * (handle->grid.originY[tile] + r) - handle->placement.top;
    const int qy = std::clamp(y / 2, 0, quadRows - 1);
    for (int c = 0; c < kTileSide; ++c) {
      const int x = 2 * (handle->grid.originX[tile] + c) - handle->placement.left;
      const int qx = std::clamp(x / 2, 0, quadColumns - 1);
      const float level = handle->noiseMap[static_cast<size_t>(qy) * quadColumns + qx] / 100.0F;
      const size_t at = size_t{kTileSide} * r + c;
      for (int k = 0; k < kChannels; ++k) planes[plane * k + at] = level;
    }
  }
}

// A tile's sensor rows or columns in the padded mosaic (2 x kTileSide from its origin), by the
// frame's index that they read (-1 for the mosaic's zeros) and the one that the crop gives them
// (-1 for none).
struct TileLines {
  std::array<int, 2 * kTileSide> source;
  std::array<int, 2 * kTileSide> target;

  TileLines(const MosaicAxis& axis, int originQuads) {
    for (int i = 0; i < 2 * kTileSide; ++i) {
      source[i] = axis.source(2 * originQuads + i);
      target[i] = axis.target(2 * originQuads + i);
    }
  }
};

// One tile: its quads of the padded mosaic, read from the frame, through the network, and the core
// of the result, where the crop keeps it, into the result.
Status runTile(Run& run, TileExecutor& executor, int slot, int tile) {
  PureluxHandle* handle = run.handle;
  const TileGrid& grid = handle->grid;
  const size_t w = handle->width;
  const TileView view(executor, slot);
  const int maxIn = run.tables[0].maxIn;
  const TileLines rows(handle->map.down, grid.originY[tile]);
  const TileLines columns(handle->map.across, grid.originX[tile]);

  for (int r = 0; r < kTileSide; ++r) {
    for (int c = 0; c < kTileSide; ++c) {
      for (int k = 0; k < kChannels; ++k) {
        const int y = rows.source[2 * r + k / 2], x = columns.source[2 * c + k % 2];
        const int sample = y < 0 || x < 0 ? 0 : run.frame[y * w + x];
        view.put(run.tables[k], size_t{kTileSide} * r + c, k, std::min(sample, maxIn));
      }
    }
  }
  ZEPHYL_TRY(executor.run(slot));

  const int top = grid.firstRow(tile) ? 0 : kCore;
  const int bottom = grid.lastRow(tile) ? kTileSide : kTileSide - kCore;
  const int left = grid.firstColumn(tile) ? 0 : kCore;
  const int right = grid.lastColumn(tile) ? kTileSide : kTileSide - kCore;
  const float* dither = handle->dither.data();
  uint16_t* out = run.target;
  for (int r = top; r < bottom; ++r) {
    for (int c = left; c < right; ++c) {
      const size_t pixel = size_t{kTileSide} * r + c;
      const float d = dither[pixel] * 65535.0F;
      for (int k = 0; k < kChannels; ++k) {
        const int y = rows.target[2 * r + k / 2], x = columns.target[2 * c + k % 2];
        if (y < 0 || x < 0) continue;
        // A network value that is not a number counts as 0 rather than indexing anywhere.
        const int v = std::clamp(saturateCast<int>(view.level(pixel, k) + d), 0, 65535);
        out[y * w + x] = run.tables[k].inverse[v];
      }
    }
  }
  return kOk;
}

// One worker's tiles: the first failure ends it.
Status runTiles(Run& run, TileExecutor& executor, int slot, TileRange range, bool dsp) {
  for (int tile = range.first; tile < range.end; ++tile) {
    if (!run.proceed()) return kOk;
    if (!dsp) fillNoisePlanes(run.handle, tile);
    if (const Status status = runTile(run, executor, slot, tile); status != kOk) {
      if (dsp) {
        __android_log_print(ANDROID_LOG_INFO, kTag, "Qen_HTP_Process_WithDsp [%d] fail =  %d!\n",
                            tile + 1, status);
      } else {
        __android_log_print(ANDROID_LOG_INFO, kTag, "Run QenKivo forward failed = %d!\n", status);
      }
      return status;
    }
  }
  return kOk;
}

struct Job {
  int taskId = -1;
  Run* run = nullptr;
  int index = 0;
  TileRange tiles{};
  Status result = kOk;
};

void runJob(void* argument) {
  auto* job = static_cast<Job*>(argument);
  job->result = runTiles(*job->run, job->run->handle->dsp, job->index, job->tiles, true);
}

// Every tile through the OpenCL net with the stage's kernels around it, on this thread; the crop of
// the stage's output mosaic replaces the frame.
Status runGpuStage(Run& run, uint16_t* frame) {
  PureluxHandle* handle = run.handle;
  PureluxOclStage& stage = handle->stage;
  const TileGrid& grid = handle->grid;
  const auto failed = [](const char* message, int status) {
    __android_log_print(ANDROID_LOG_INFO, kTag, message, status);
    return status;
  };
  ZEPHYL_TRY(PureluxOcl_MapSvm(stage.mosaicA, &stage));
  std::fill_n(stage.mosaicA, size_t(handle->paddedWidth) * handle->paddedHeight, uint16_t{0});
  padFrame(handle, frame, stage.mosaicA);
  ZEPHYL_TRY(PureluxOcl_UnmapSvm(stage.mosaicA, &stage));

  stage.inBits = handle->inBits;
  stage.outBits = handle->outBits;
  stage.gainR = handle->gainR;
  stage.gainG = handle->gainG;
  stage.gainB = handle->gainB;
  stage.addNoise = handle->addNoise;
  stage.packingMode = static_cast<int>(handle->packing);
  stage.halfWidth = handle->paddedWidth / 2;
  stage.halfHeight = handle->paddedHeight / 2;
  stage.tileCount = grid.count();
  stage.maxIn = static_cast<float>((1 << handle->inBits) - 1);
  stage.verticalCount = stage.horizontalCount = kTileOverlap;
  handle->engine.unbind();

  for (int tile = 0; tile < grid.count(); ++tile) {
    if (!run.proceed()) {
      (void)PureluxOcl_Finish(&stage);
      return kCancelled;
    }
    stage.tileY = grid.originY[tile];
    stage.tileX = grid.originX[tile];
    stage.tileIndex = tile;
    stage.topZone = grid.firstRow(tile) ? 0 : kTileOverlap;
    stage.bottomStart = grid.lastRow(tile) ? kTileSide : kTileSide - kTileOverlap;
    stage.leftZone = grid.firstColumn(tile) ? 0 : kTileOverlap;
    stage.rightStart = grid.lastColumn(tile) ? kTileSide : kTileSide - kTileOverlap;
    if (const int status = PureluxOcl_PreTile(&stage, handle->weights, handle->weights);
        status != 0) {
      return failed("Ocl_Pre failed = %d!\n", status);
    }
    fillNoisePlanes(handle, tile);
    if (const Status status = handle->engine.run(0); status != kOk) {
      return failed("Run QenKivo forward failed = %d!\n", status);
    }
    if (const int status = PureluxOcl_PostTile(&stage); status != 0) {
      return failed("Ocl_Pro failed = %d!\n", status);
    }
  }
  ZEPHYL_TRY(PureluxOcl_MapSvm(stage.mosaicB, &stage));
  cropBayer(stage.mosaicB, handle->paddedWidth, handle->placement, frame, handle->width,
            handle->height);
  return PureluxOcl_UnmapSvm(stage.mosaicB, &stage);
}

Status releaseStage(PureluxHandle* handle) {
  if (handle->stage.objects == nullptr) return kOk;
  const int status = PureluxOcl_Release(&handle->stage);
  if (status != 0) {
    __android_log_print(ANDROID_LOG_INFO, kTag, "GPUPre&PostProcess = %d, UnInit failed!\n",
                        status);
  }
  handle->stage = {};
  return status;
}

void releaseFrame(PureluxHandle* handle) {
  (void)releaseStage(handle);
  handle->result = {};
  handle->dither = {};
  handle->noisePlanes = {};
  handle->frameReady = false;
}

}  // namespace

const ComponentVersion* Purelux_GetVersion() {
  static constexpr ComponentVersion kVersion = {2,
                                                1,
                                                125235105,
                                                266,
                                                "Quendra_Purelux_2.1.125235105.266_#20865-1-B2158",
                                                "11/15/2023",
                                                "Copyright Quendra. All rights reserved."};
  return &kVersion;
}

void Purelux_GetDefaultParam(PureluxParam* param) {
  if (param == nullptr) return;
  *param = {.iInBits = 14,
            .iOutBits = 14,
            .iGain = 0,
            .fGainR = 1.0F,
            .fGainG = 1.0F,
            .fGainB = 1.0F,
            .reserved = {},
            .iHeight = 3000,
            .iWidth = 4000,
            .iModelindex = 3361,
            .iUse_hta = 0,
            .iBayerCode = 1,
            .iAdd_noise = 0,
            .pNoiseMap = nullptr};
}

Status initRawDenoiser(PureluxHandle** handle, const PureluxParam* param,
                       const DenoiserModel* model) {
  if (handle == nullptr) return kBadArgument;
  *handle = nullptr;
  if (param == nullptr || model == nullptr) return kBadArgument;
  auto* created = new (std::nothrow) PureluxHandle;
  if (created == nullptr) return kOutOfMemory;
  *handle = created;
  created->modelId = modelIdOf(param->iModelindex);
  created->useHta = param->iUse_hta;
  created->addNoise = param->iAdd_noise;
  created->takesNoiseMap = std::find(std::begin(kNoiseMapModels), std::end(kNoiseMapModels),
                                     created->modelId) != std::end(kNoiseMapModels);
  if (created->useHta < 0 || created->useHta > 2) return kBadArgument;

  if (created->useHta != 0) {
    created->dsp.limitNets(kRawNets);
    if (const Status status = created->dsp.load(model->dspContainer, kChannels, true);
        status != kOk) {
      __android_log_print(ANDROID_LOG_INFO, kTag, "Qen_HTP_Init failed = %d!\n", status);
      return status;
    }
    created->pool.reset(TaskPool_Create(nullptr, kDspJobs));
    if (!created->pool) return kOutOfMemory;
  }
  if (created->useHta != 2) {
    if (const Status status = created->engine.create(model->engine, kChannels, kTag);
        status != kOk) {
      __android_log_print(ANDROID_LOG_INFO, kTag, "Run QenKivo forward failed = %d!\n", status);
      return status;
    }
  }
  created->initialised = true;
  return kOk;
}

Status Purelux_Init(PureluxHandle** handle, const PureluxParam* param) {
  if (handle == nullptr) return kBadArgument;
  *handle = nullptr;
  if (param == nullptr) return kBadArgument;
  const int modelId = modelIdOf(param->iModelindex);
  if (modelId != kBuiltInModelId) {
    __android_log_print(ANDROID_LOG_INFO, kTag, "Not support this model = %d!\n", modelId);
    *handle = new (std::nothrow) PureluxHandle;
    return *handle == nullptr ? kOutOfMemory : kBadArgument;
  }
  const BuiltInDenoiser builtIn = builtInRawDenoiser();
  const DenoiserModel model{builtIn.dspContainer, {builtIn.engineImage, builtIn.engineParams}};
  return initRawDenoiser(handle, param, &model);
}

Status Pureluxcpu_Init(void* manager, PureluxHandle* handle, const PureluxParam* param) {
  if (handle == nullptr || param == nullptr || !handle->initialised) return kBadArgument;
  releaseFrame(handle);
  transferParameters(handle, param);
  // Quads are whole 2 x 2 sites: an odd side would leave a line outside the mosaic's grid, and
  // the padding would write past the mosaic's rows.
  if (handle->height < 2 || handle->width < 2 || handle->height % 2 != 0 ||
      handle->width % 2 != 0 || handle->bayerCode < 0) {
    __android_log_print(ANDROID_LOG_INFO, kTag, "cpu Init fail!\n");
    return kBadArgument;
  }
  handle->manager = manager;
  handle->grid = TileGrid::cover(handle->height / 2, handle->width / 2);
  handle->paddedHeight = 2 * handle->grid.paddedHeight;
  handle->paddedWidth = 2 * handle->grid.paddedWidth;
  const int tiles = handle->grid.count();
  handle->gpuShare = handle->useHta == 0 ? tiles : handle->useHta == 1 ? 8 * tiles / 30 : 0;
  handle->dspTiles = tiles - handle->gpuShare;

  // The GPU stage crops its own mosaic into the frame; tiles on the processor write a result.
  const bool onStage = handle->useHta == 0 && handle->engine.onOpenCl();
  if (!onStage) {
    handle->result =
        ManagedArray<uint16_t>(manager, static_cast<size_t>(handle->width) * handle->height);
  }
  handle->dither = ManagedArray<float>(manager, size_t{kTileSide} * kTileSide);
  if (handle->takesNoiseMap) {
    handle->noisePlanes = ManagedArray<float>(manager, size_t{kTileSide} * kTileSide * kChannels);
  }
  if ((!onStage && !handle->result) || !handle->dither ||
      (handle->takesNoiseMap && !handle->noisePlanes)) {
    releaseFrame(handle);
    return kOutOfMemory;
  }
  if (handle->takesNoiseMap) {
    std::fill_n(handle->noisePlanes.data(), handle->noisePlanes.size(), 0.0F);
    if (handle->useHta != 2) {
      handle->engine.bindExtraInput(1, {1, kChannels, kTileSide, kTileSide, 1},
                                    handle->noisePlanes.data());
    }
  }
  if (handle->addNoise == 1) {
    std::copy(builtInDither().begin(), builtInDither().end(), handle->dither.data());
  } else {
    std::fill_n(handle->dither.data(), handle->dither.size(), 0.0F);
  }
  if (onStage) {
    handle->gpuStage = true;
    for (int i = 0; i < kTileOverlap; ++i) handle->weights[i] = i < kCore ? 1.0F : 0.0F;
    handle->stage = {};
    handle->stage.tileHeight = handle->stage.tileWidth = kTileSide;
    handle->stage.paddedHeight = handle->paddedHeight;
    handle->stage.paddedWidth = handle->paddedWidth;
    handle->stage.negative = 0;
    if (const int status =
            PureluxOcl_Init(&handle->stage, handle->engine.net(), handle->dither.data());
        status != 0) {
      __android_log_print(ANDROID_LOG_INFO, kTag, "GPUPre&PostProcess = %d, Init failed!\n",
                          status);
      releaseFrame(handle);
      return status;
    }
  }
  handle->frameReady = true;
  return kOk;
}

namespace {

// Denoises `source`. The GPU stage crops its result into `frame` (which must be `source`); tiles on
// the processor write theirs into `target`, which is the result or the frame. kOk only when every
// tile succeeded and nobody cancelled.
Status denoise(PureluxHandle* handle, const PureluxParam* param, const uint16_t* source,
               uint16_t* target, uint16_t* frame, ProcessCallback callback, void* userData) {
  if (!handle->frameReady) return kOutOfMemory;
  // A gain that is not finite would fill the gamma tables with values that index nothing.
  const auto usableGain = [](float gain) { return gain > 0.0F && std::isfinite(gain); };
  // The frame's size is the one its buffers were made for.
  if (param->iWidth != handle->width || param->iHeight != handle->height || param->iBayerCode < 0 ||
      param->iInBits < 1 || param->iInBits > 16 || param->iOutBits < 1 || param->iOutBits > 16 ||
      !usableGain(param->fGainR) || !usableGain(param->fGainG) || !usableGain(param->fGainB))
    return kBadArgument;
  transferParameters(handle, param);

  handle->map = mapBayer(handle->width, handle->height, handle->paddedWidth, handle->paddedHeight,
                         rawPhaseShift(handle->packing, handle->bayerCode));
  handle->placement = handle->map.placement;
  Run run;
  run.handle = handle;
  run.frame = source;
  run.target = target;
  run.callback = callback;
  run.userData = userData;
  const std::array<float, kChannels> gains =
      rawSiteGains(handle->packing, handle->gainR, handle->gainG, handle->gainB);
  for (int k = 0; k < kChannels; ++k) {
    if (!run.tables[k].build(handle->inBits, handle->outBits, gains[k])) return kOutOfMemory;
  }
  if (handle->gpuStage) return runGpuStage(run, frame);

  const int tiles = handle->grid.count();
  std::array<Status, kDspJobs + 1> results{};
  if (handle->useHta != 0) ZEPHYL_TRY(handle->dsp.resume());
  std::thread share;
  if (handle->gpuShare > 0) {
    const TileRange range{handle->dspTiles, tiles};
    if (handle->useHta == 0) {
      results[kGpuShareWorker] = runTiles(run, handle->engine, 0, range, false);
    } else {
      share = std::thread([&run, &results, handle, range] {
        results[kGpuShareWorker] = runTiles(run, handle->engine, 0, range, false);
      });
    }
  }
  if (handle->useHta != 0) {
    std::array<Job, kDspJobs> jobs{};
    for (int k = 0; k < kDspJobs; ++k) {
      jobs[k] = {.taskId = -1,
                 .run = &run,
                 .index = k,
                 .tiles = jobTiles(handle->dspTiles, kDspJobs, k),
                 .result = kOk};
      jobs[k].taskId = TaskPool_Submit(handle->pool.get(), runJob, &jobs[k]);
      if (jobs[k].taskId < 0) runJob(&jobs[k]);
    }
    for (Job& job : jobs) {
      if (job.taskId >= 0) (void)TaskPool_Wait(handle->pool.get(), job.taskId);
      results[job.index] = job.result;
    }
    handle->dsp.suspend();
  }
  if (share.joinable()) share.join();

  for (int k = kDspJobs; k >= 0; --k) {
    if (results[k] != kOk) return results[k];
  }
  if (run.cancelled.load() || !run.proceed()) return kCancelled;
  return kOk;
}

}  // namespace

Status Purelux(PureluxHandle* handle, const PureluxParam* param, uint16_t* frame,
               ProcessCallback callback, void* userData) {
  if (handle == nullptr || param == nullptr || frame == nullptr) return kBadArgument;
  ZEPHYL_TRY(denoise(handle, param, frame, handle->result.data(), frame, callback, userData));
  // Only a whole result replaces the frame.
  if (!handle->gpuStage) takeResult(handle->result.data(), handle, frame);
  return kOk;
}

Status Purelux(PureluxHandle* handle, const PureluxParam* param, const uint16_t* source,
               uint16_t* frame, ProcessCallback callback, void* userData) {
  if (handle == nullptr || param == nullptr || source == nullptr || frame == nullptr)
    return kBadArgument;
  if (source == frame) return Purelux(handle, param, frame, callback, userData);
  const size_t samples = static_cast<size_t>(param->iWidth) * param->iHeight;
  const bool tiled = handle->frameReady && !handle->gpuStage;
  if (!tiled) std::copy_n(source, samples, frame);
  const Status status =
      tiled ? denoise(handle, param, source, frame, frame, callback, userData)
            : denoise(handle, param, frame, handle->result.data(), frame, callback, userData);
  if (status != kOk) {
    std::copy_n(source, samples, frame);
    return status;
  }
  // The samples that the mosaic drops, and that the crop therefore keeps, are the source's.
  if (tiled) takeResult(frame, handle, frame, source);
  return kOk;
}

Status Pureluxcpu_UnInit(void* /*manager*/, PureluxHandle* handle, const PureluxParam* /*param*/) {
  if (handle == nullptr) return kBadArgument;
  const Status status = releaseStage(handle);
  releaseFrame(handle);
  return status;
}

Status Purelux_UnInit(PureluxHandle* handle) {
  if (handle != nullptr) {
    releaseFrame(handle);
    if (const Status status = handle->dsp.release(); status != kOk) {
      __android_log_print(ANDROID_LOG_INFO, kTag, "Qen_HTP_Init failed\n");
    }
    handle->engine.release();
    delete handle;
  }
  return kOk;
}

}  // namespace zephyl
