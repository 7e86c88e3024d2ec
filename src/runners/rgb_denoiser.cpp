// Tiles of the image go to four DSP jobs and, in the mixed mode, a GPU share thread, or all to the
// engine net on the calling thread. Every worker blends its tiles into one result image, which
// replaces the caller's image only when every tile succeeded and nobody cancelled.
#include "runners/rgb_denoiser.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <new>
#include <thread>
#include <vector>

#include "imgcore/task_pool.h"
#include "models/denoiser_models.h"
#include "platform/android_log.h"
#include "platform/large_blocks.h"
#include "runners/denoise_tiles.h"
#include "runners/rgb_models.h"

namespace zephyl {
namespace {

constexpr const char* kTag = "Qen_RGBDenoise_L2";
constexpr int kBuiltInModelId = 3583;
constexpr int kChannels = 3;  // of the image, and of what the networks read and give back
constexpr int kGpuShareWorker = kDspJobs;  // counted after the DSP jobs when results are ranked

// Network channel k reads image channel order[k], and its result goes back there. A model with
// reversed planes takes them the other way round.
bool channelOrder(int rawFormat, bool reversed, std::array<int, 3>* order) {
  switch (rawFormat) {
    case 0:
      *order = {2, 1, 0};
      break;
    case 1:
      *order = {2, 0, 1};
      break;
    case 2:
      *order = {0, 1, 2};
      break;
    default:
      return false;
  }
  if (reversed) std::reverse(order->begin(), order->end());
  return true;
}

// The blend weight of row (or column) i of a tile with n valid rows: a ramp over the overlap
// towards each neighbour.
float rampWeight(int i, int n, bool hasBefore, bool hasAfter) {
  constexpr float kSpan = kTileOverlap - 1;
  // Rising as one less the falling ramp (31 - i) / 31, so that the two tiles' weights of a place
  // are complements as computed; i / 31 alone differs from that in the last bit at some places.
  if (hasBefore && i < kTileOverlap) return 1.0F - static_cast<float>(kTileOverlap - 1 - i) / kSpan;
  if (hasAfter && i >= n - kTileOverlap)
    return static_cast<float>(kTileOverlap - 1 - (i - (n - kTileOverlap))) / kSpan;
  return 1.0F;
}

}  // namespace

class PureluxRGBHandle {
 public:
  ProcessCallback callback = nullptr;
  void* userData = nullptr;
  int rawFormat = 0, inBits = 14, outBits = 14, height = 0, width = 0;
  int modelId = 0, useHta = 0, noiseLevel = 0;
  int64_t reserved = 0;
  RgbModelGeometry geometry;
  float engineLevel = 0.0F;  // the engine's noise-level input, for the models that take one
  bool initialised = false;  // init succeeded: what a failed one leaves only takes a release

  OwnedTaskPool pool;       // the DSP jobs
  OwnedTaskPool stagePool;  // GPU-only mode: packing and blending beside the net
  DspTileExecutor dsp;
  EngineTileExecutor engine;
};

namespace {

struct Run {
  PureluxRGBHandle* handle;
  const uint16_t* image;
  uint16_t* result;
  TileGrid grid;
  GammaTables tables;
  std::array<int, 3> order;
  std::atomic<bool> cancelled{false};

  // The first sample of pixel (y, x).
  size_t at(int y, int x) const {
    return (static_cast<size_t>(y) * handle->width + static_cast<size_t>(x)) * kChannels;
  }

  // Asks the hook; true when the run goes on.
  bool proceed() {
    if (cancelled.load(std::memory_order_relaxed)) return false;
    if (handle->callback != nullptr && handle->callback(0, 0, handle->userData) == kCancelled) {
      cancelled.store(true, std::memory_order_relaxed);
      return false;
    }
    return true;
  }
};

void packTile(const Run& run, int tile, const TileView& view, int rows, int columns) {
  if (rows < kTileSide || columns < kTileSide) view.fill();
  for (int y = 0; y < rows; ++y) {
    const uint16_t* line = run.image + run.at(run.grid.originY[tile] + y, run.grid.originX[tile]);
    for (int x = 0; x < columns; ++x) {
      for (int k = 0; k < kChannels; ++k) {
        const int s = std::min<int>(line[x * kChannels + run.order[k]], run.tables.maxIn);
        view.put(run.tables, size_t{kTileSide} * y + x, k, s);
      }
    }
  }
  // A mirrored border beyond the image's right and bottom edge, so that the net sees no step.
  const int extent = std::min({rows, columns, 64});
  const int right = std::min(columns + extent, kTileSide);
  for (int y = 0; y < rows; ++y) {
    for (int x = columns; x < right; ++x) {
      for (int k = 0; k < kChannels; ++k) {
        view.copy(size_t{kTileSide} * y + x, size_t{kTileSide} * y + (2 * columns - 1 - x), k);
      }
    }
  }
  for (int y = rows; y < std::min(rows + extent, kTileSide); ++y) {
    for (int x = 0; x < right; ++x) {
      for (int k = 0; k < kChannels; ++k) {
        view.copy(size_t{kTileSide} * y + x, size_t{kTileSide} * (2 * rows - 1 - y) + x, k);
      }
    }
  }
}

// Blends a tile into the result. Neighbouring tiles of other workers add into the same samples;
// the additions are atomic, and since each adds a whole number, the sum does not depend on the
// order. Where a tile's weight is 1 no other tile writes, and the sample is stored.
void blendTile(const Run& run, int tile, const TileView& view, int rows, int columns) {
  const TileGrid& grid = run.grid;
  // The columns' weights are the same in every row.
  std::array<float, kTileSide> columnWeights;
  for (int x = 0; x < columns; ++x) {
    columnWeights[x] = rampWeight(x, columns, !grid.firstColumn(tile), !grid.lastColumn(tile));
  }
  // Locals, which the atomic accesses below do not make the compiler read again.
  const TileView output = view;
  const uint16_t* const inverse = run.tables.inverse.data();
  const std::array<int, 3> order = run.order;
  const bool above = !grid.firstRow(tile);
  const bool below = !grid.lastRow(tile);
  for (int y = 0; y < rows; ++y) {
    const float wy = rampWeight(y, rows, above, below);
    uint16_t* line = run.result + run.at(grid.originY[tile] + y, grid.originX[tile]);
    const size_t first = size_t{kTileSide} * y;
    for (int x = 0; x < columns; ++x) {
      const float w = wy * columnWeights[x];
      if (w == 1.0F) {
        // The ramps reach 1 and 0 at their ends, where the neighbour's share is 0, which it
        // skips: a sample of weight 1 is this tile's alone.
        for (int k = 0; k < kChannels; ++k) {
          line[x * kChannels + order[k]] = inverse[output.index(first + x, k)];
        }
        continue;
      }
      for (int k = 0; k < kChannels; ++k) {
        const uint16_t value = inverse[output.index(first + x, k)];
        // A neighbour may add into the same sample at the same time.
        if (const auto share = static_cast<uint16_t>(w * value); share != 0) {
          std::atomic_ref<uint16_t>(line[x * kChannels + order[k]])
              .fetch_add(share, std::memory_order_relaxed);
        }
      }
    }
  }
}

// One worker's tiles through one executor slot. A failed tile is not blended; the worker goes on
// and keeps its first error.
Status runTiles(Run& run, TileExecutor& executor, int slot, TileRange range) {
  JobResult result;
  const TileView view(executor, slot);
  for (int tile = range.first; tile < range.end; ++tile) {
    if (!run.proceed()) break;
    const int rows = std::min(kTileSide, run.handle->height - run.grid.originY[tile]);
    const int columns = std::min(kTileSide, run.handle->width - run.grid.originX[tile]);
    packTile(run, tile, view, rows, columns);
    const Status status = executor.run(slot);
    if (status != kOk) {
      result.record(status);
      continue;
    }
    blendTile(run, tile, view, rows, columns);
  }
  return result.status;
}

struct Job {
  int taskId = -1;
  Run* run = nullptr;
  PureluxRGBHandle* handle = nullptr;
  int index = 0;
  TileRange tiles{};
  Status result = kOk;
};

void runJob(void* argument) {
  auto* job = static_cast<Job*>(argument);
  job->result = runTiles(*job->run, job->handle->dsp, job->index, job->tiles);
}

// GPU-only mode: while the net runs tile s - 1 on this thread, the second pool packs tile s and
// blends tile s - 2, each tile in the buffers of its own half (tile mod 2).
struct StageTask {
  Run* run;
  TileExecutor* executor;
  int tile;
  bool pack;
};

void runStageTask(void* argument) {
  const auto* task = static_cast<const StageTask*>(argument);
  Run& run = *task->run;
  const TileView view(*task->executor, task->tile % 2);
  const int rows = std::min(kTileSide, run.handle->height - run.grid.originY[task->tile]);
  const int columns = std::min(kTileSide, run.handle->width - run.grid.originX[task->tile]);
  if (task->pack) {
    packTile(run, task->tile, view, rows, columns);
  } else {
    blendTile(run, task->tile, view, rows, columns);
  }
}

int submitOrRun(TaskPool* pool, StageTask* task) {
  const int id = TaskPool_Submit(pool, runStageTask, task);
  if (id < 0) runStageTask(task);
  return id;
}

Status runPipelined(Run& run, EngineTileExecutor& engine, TaskPool* pool, int tiles) {
  StageTask pre{&run, &engine, 0, true};
  StageTask post{&run, &engine, 0, false};
  if (!run.proceed()) return kOk;
  runStageTask(&pre);
  for (int s = 1; s <= tiles; ++s) {
    const bool next = s < tiles && run.proceed();
    int preId = -1, postId = -1;
    if (next) {
      pre.tile = s;
      preId = submitOrRun(pool, &pre);
    }
    if (s >= 2) {
      post.tile = s - 2;
      postId = submitOrRun(pool, &post);
    }
    const Status status = engine.run((s - 1) % 2);
    if (preId >= 0) (void)TaskPool_Wait(pool, preId);
    if (postId >= 0) (void)TaskPool_Wait(pool, postId);
    if (status != kOk) return status;
    if (s < tiles && !next) return kOk;  // cancelled: the image stays as it was
  }
  post.tile = tiles - 1;
  runStageTask(&post);
  return kOk;
}

// Copies samples in equal bands, one on each thread of the pool, between start() and finish(): a
// 12-megapixel result is 72 MB, which one thread copies in several milliseconds. A band that the
// pool does not take is copied at once.
struct CopyBand {
  const uint16_t* from;
  uint16_t* to;
  size_t count;
};

void copyBand(void* argument) {
  const auto* band = static_cast<const CopyBand*>(argument);
  std::copy_n(band->from, band->count, band->to);
}

class BandCopy {
 public:
  BandCopy() { ids_.fill(-1); }
  BandCopy(const BandCopy&) = delete;
  BandCopy& operator=(const BandCopy&) = delete;
  ~BandCopy() { finish(); }

  void start(TaskPool* pool, const uint16_t* from, uint16_t* to, size_t samples) {
    pool_ = pool;
    for (int k = 0; k < kDspJobs; ++k) {
      const size_t first = samples * k / kDspJobs;
      const size_t end = samples * (k + 1) / kDspJobs;
      bands_[k] = {from + first, to + first, end - first};
      ids_[k] = pool != nullptr ? TaskPool_Submit(pool, copyBand, &bands_[k]) : -1;
      if (ids_[k] < 0) copyBand(&bands_[k]);
    }
  }

  void finish() {
    for (int& id : ids_) {
      if (id >= 0) (void)TaskPool_Wait(pool_, id);
      id = -1;
    }
  }

 private:
  TaskPool* pool_ = nullptr;
  std::array<CopyBand, kDspJobs> bands_{};
  std::array<int, kDspJobs> ids_{};
};

// The workers' results, ranked: the highest-numbered failing worker's code, else 0.
Status ranked(const std::array<Status, kDspJobs + 1>& results) {
  for (int k = kDspJobs; k >= 0; --k) {
    if (results[k] != kOk) return results[k];
  }
  return kOk;
}

}  // namespace

const ComponentVersion* Purelux_RGB_GetVersion() {
  static constexpr ComponentVersion kVersion = {1,
                                                5,
                                                125235105,
                                                109,
                                                "Quendra_Purelux_1.5.125235105.109_#20865-1-B1101",
                                                "11/15/2023",
                                                "Copyright Quendra. All rights reserved."};
  return &kVersion;
}

void Purelux_RGB_GetDefaultParam(PureluxRGBParam* param) {
  if (param == nullptr) return;
  *param = {.iRawformat = 0,
            .iInBits = 14,
            .iOutBits = 14,
            .iHeight = 3000,
            .iWidth = 4000,
            .iModelindex_rgb = 3496,
            .iUse_hta_rgb = 0,
            .iNoiseLevel = 0,
            .pfnCallback = nullptr,
            .pUserData = nullptr,
            .lReserved = 0};
}

Status initRgbDenoiser(PureluxRGBHandle** handle, const PureluxRGBParam* param,
                       const DenoiserModel* model) {
  if (handle == nullptr) return kBadArgument;
  *handle = nullptr;
  if (param == nullptr || model == nullptr) return kBadArgument;
  auto* created = new (std::nothrow) PureluxRGBHandle;
  if (created == nullptr) return kOutOfMemory;
  *handle = created;
  created->callback = param->pfnCallback;
  created->userData = param->pUserData;
  created->rawFormat = param->iRawformat;
  created->inBits = param->iInBits;
  created->outBits = param->iOutBits;
  created->height = param->iHeight;
  created->width = param->iWidth;
  created->modelId = rgbModelId(param->iModelindex_rgb);
  created->geometry = rgbModelGeometry(created->modelId);
  created->useHta = param->iUse_hta_rgb;
  created->noiseLevel = param->iNoiseLevel;
  created->reserved = param->lReserved;
  if (created->useHta < 0 || created->useHta > 2) return kBadArgument;
  // The signed family's coding is not one this library can build.
  if (created->geometry.family == TableFamily::kSigned) {
    __android_log_print(ANDROID_LOG_INFO, kTag, "Not support this model = %d!\n", created->modelId);
    return kBadArgument;
  }

  if (created->useHta != 0) {
    created->pool.reset(TaskPool_Create(nullptr, kDspJobs));
    if (!created->pool) return kOutOfMemory;
    // Its nets are made after the fusion, well below the capture's peak of memory, and on the
    // critical path: their workspaces are made resident at once.
    created->dsp.populateWorkspaces(true);
    ZEPHYL_TRY(created->dsp.load(model->dspContainer, created->geometry.channels, false));
    if (created->geometry.dspNoiseLevel) {
      created->dsp.setLevel(rgbDspNoiseLevel(created->noiseLevel));
    }
  }
  // The engine net serves the GPU share or, in GPU-only mode, every tile; its creation result is
  // the init's.
  if (created->useHta == 0) {
    created->stagePool.reset(TaskPool_Create(nullptr, kDspJobs));
    if (!created->stagePool) return kOutOfMemory;
  }
  if (created->useHta != 2) {
    ZEPHYL_TRY(
        created->engine.create(model->engine, kChannels, kTag, created->useHta == 0 ? 2 : 1));
    if (created->geometry.engineNoiseLevel) {
      created->engineLevel = rgbEngineNoiseLevel(created->noiseLevel);
      created->engine.bindExtraInput(1, {1, 1, 1, 1, 1}, &created->engineLevel);
    }
  }
  created->initialised = true;
  return kOk;
}

Status Purelux_Init_RGB(PureluxRGBHandle** handle, const PureluxRGBParam* param) {
  if (handle == nullptr) return kBadArgument;
  *handle = nullptr;
  if (param == nullptr) return kBadArgument;
  const int modelId = rgbModelId(param->iModelindex_rgb);
  if (modelId != kBuiltInModelId) {
    __android_log_print(ANDROID_LOG_INFO, kTag, "Not support this model = %d!\n", modelId);
    // The caller releases whatever init leaves, as after any other failure.
    *handle = new (std::nothrow) PureluxRGBHandle;
    return *handle == nullptr ? kOutOfMemory : kBadArgument;
  }
  const BuiltInDenoiser builtIn = builtInRgbDenoiser();
  const DenoiserModel model{builtIn.dspContainer, {builtIn.engineImage, builtIn.engineParams}};
  return initRgbDenoiser(handle, param, &model);
}

Status Purelux_RGB(PureluxRGBHandle* handle, const PureluxRGBParam* param, uint16_t* image) {
  if (handle == nullptr || param == nullptr || image == nullptr || !handle->initialised)
    return kBadArgument;
  if (param->iInBits < 1 || param->iInBits > 16 || param->iOutBits < 1 || param->iOutBits > 16 ||
      handle->height < 1 || handle->width < 1)
    return kBadArgument;
  handle->rawFormat = param->iRawformat;
  handle->inBits = param->iInBits;
  handle->outBits = param->iOutBits;

  Run run;
  run.handle = handle;
  run.image = image;
  if (!channelOrder(handle->rawFormat, handle->geometry.reversedPlanes, &run.order))
    return kBadArgument;
  run.grid = TileGrid::cover(handle->height, handle->width);
  if (!buildRgbTables(handle->geometry, handle->inBits, handle->outBits, &run.tables))
    return kOutOfMemory;
  const size_t samples = size_t{static_cast<uint32_t>(handle->height)} * handle->width * kChannels;
  const platform::HeapArray<uint16_t> result = platform::allocateZeroed<uint16_t>(samples);
  if (!result) return kOutOfMemory;
  run.result = result.get();

  const int tiles = run.grid.count();
  std::array<Status, kDspJobs + 1> results{};
  if (handle->useHta == 0) {
    results[kGpuShareWorker] = runPipelined(run, handle->engine, handle->stagePool.get(), tiles);
  } else {
    const int gpuShare = handle->useHta == 1 ? tiles / 6 + 1 : 0;
    const int dspTiles = tiles - gpuShare;
    ZEPHYL_TRY(handle->dsp.resume());
    std::thread share;
    if (gpuShare > 0) {
      share = std::thread([&] {
        results[kGpuShareWorker] = runTiles(run, handle->engine, 0, {dspTiles, tiles});
      });
    }
    std::array<Job, kDspJobs> jobs{};
    for (int k = 0; k < kDspJobs; ++k) {
      jobs[k] = {.taskId = -1,
                 .run = &run,
                 .handle = handle,
                 .index = k,
                 .tiles = jobTiles(dspTiles, kDspJobs, k),
                 .result = kOk};
      jobs[k].taskId = TaskPool_Submit(handle->pool.get(), runJob, &jobs[k]);
      // A pool that takes no task leaves the job to this thread.
      if (jobs[k].taskId < 0) runJob(&jobs[k]);
    }
    for (Job& job : jobs) {
      if (job.taskId >= 0) (void)TaskPool_Wait(handle->pool.get(), job.taskId);
      results[job.index] = job.result;
    }
    if (share.joinable()) share.join();
  }

  // Only a whole result replaces the image: a failure or a cancel leaves it as it was. The pool
  // copies it while this thread unloads the DSP model, which takes about as long.
  const Status status = ranked(results);
  BandCopy copy;
  if (status == kOk && !run.cancelled.load()) {
    copy.start(handle->useHta == 0 ? handle->stagePool.get() : handle->pool.get(), result.get(),
               image, samples);
  }
  if (handle->useHta != 0) handle->dsp.suspend();
  copy.finish();
  return status;
}

Status Purelux_UnInit_RGB(PureluxRGBHandle* handle) {
  if (handle == nullptr) return kFailed;
  delete handle;
  return kOk;
}

}  // namespace zephyl
