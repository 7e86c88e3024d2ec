// Shares the tiles of the grid out among eight workers, each with storage of its own; with the
// offload switch a ninth owns the central block of 8 x 4 tiles.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <new>

#include "burstmerge/merge.h"
#include "burstmerge/threads.h"
#include "imgcore/ovra_image.h"
#include "platform/system_root.h"

namespace zephyl {
namespace {

// Merges a burst of frames tile by tile on several threads. HelvarMergeTiles checks the sizes,
// fills one job that the workers only read, gives each worker a context of buffers, then starts
// and joins the threads. In the plain mode the list workers claim tiles from a common list under a
// mutex; in frame-sync mode each worker has a fixed share and prepares its tiles frame by frame as
// the gates open. Each worker keeps its first error in its own argument, which is read after the
// join, and only then are the contexts and the mutex released.
constexpr int kWeightRadius = 5;
constexpr int kCentralFirstRow = 5;
constexpr int kCentralEndRow = 9;
constexpr int kCentralFirstColumn = 3;
constexpr int kCentralEndColumn = 11;

bool inCentralBlock(int tile) {
  const int row = tile / kHelvarGrid;
  const int column = tile % kHelvarGrid;
  return row >= kCentralFirstRow && row < kCentralEndRow && column >= kCentralFirstColumn &&
         column < kCentralEndColumn;
}

// Fills one worker's buffers for n frames: the mosaic at twice the tile size, the gray at the tile
// size and the quarter image at half of it. A failure may leave the context partly filled, and
// HelvarMergeTiles then hands it to freeContext like the others.
Status makeContext(void* memory, const HelvarTileGrid& grid, uint32_t format, int n,
                   HelvarWorkerContext& c) {
  // Set before the first allocation, because freeContext passes it on as the number of frames in
  // the workspace.
  c.n = n;
  c.tileW = grid.tileW;
  c.tileH = grid.tileH;
  for (int i = 0; i < n; ++i) {
    ZEPHYL_TRY(HelvarImageInit(memory, 2 * grid.tileW, 2 * grid.tileH, format, &c.bayer[i]));
    ZEPHYL_TRY(HelvarImageInit(memory, grid.tileW, grid.tileH, OVRA_PAF_GRAY, &c.gray[i]));
    ZEPHYL_TRY(
        HelvarImageInit(memory, grid.tileW / 2, grid.tileH / 2, OVRA_PAF_GRAY, &c.quarter[i]));
  }
  const int minScratch = std::max((14 * grid.tileW + 3) & ~3, 16 * grid.tileW + 48);
  ZEPHYL_TRY(HelvarAllocPyramidWorkspace(memory, grid.tileW, grid.tileH, format, n, kHelvarLevels,
                                         &c.workspace, minScratch));
  ZEPHYL_TRY(HelvarAllocMergeBuffers(memory, &c.buffers, n, grid.tileW / 2 + 5));
  ZEPHYL_TRY(HelvarImageInit(memory, 2 * grid.tileW, 2 * grid.tileH, format, &c.work));
  // Room is reserved up front so that the list seldom has to grow during a merge: a tile of 64 x
  // 48 gives 2 + 26 * 34 = 886 entries.
  c.list.entries.reserve(2 + static_cast<size_t>((grid.tileH + 4) / 2) * ((grid.tileW + 4) / 2));
  return kOk;
}

// Runs over all kHelvarMaxFrames slots rather than the n in use, and is also called for contexts
// that makeContext never reached, so it relies on unused images being empty.
void freeContext(void* memory, HelvarWorkerContext& c) {
  for (int i = 0; i < kHelvarMaxFrames; ++i) {
    HelvarImageFree(memory, &c.bayer[i]);
    HelvarImageFree(memory, &c.gray[i]);
    HelvarImageFree(memory, &c.quarter[i]);
  }
  HelvarFreePyramidWorkspace(memory, c.n, kHelvarLevels, &c.workspace);
  HelvarFreeMergeBuffers(memory, &c.buffers);
  HelvarImageFree(memory, &c.work);
}

// What the workers share: the job, the tile list and who has taken which tile.
struct Shared {
  const HelvarTileJob* job;
  std::vector<int> tiles;
  // Indexed by position in tiles, not by tile number.
  std::vector<uint8_t> taken;
  HelvarMutex* mutex = nullptr;  // guards taken
  HelvarHandle* handle;
  bool frameSync;
  // One entry per tile number. Workers own disjoint tiles in frame-sync mode, so they use it
  // without the mutex.
  std::vector<HelvarFrameSyncTile>* store;
};

struct HelvarMergeWorkerArg {
  Shared* shared;
  HelvarWorkerContext* context;
  std::vector<int> own;  // frame-sync mode and the central worker: the tiles it owns
  bool central = false;
  Status result = kOk;
};

// Later errors are dropped and the caller's loop goes on, so one bad tile does not keep a worker
// from trying the others.
void keepFirstError(Status& result, Status status) {
  if (result == kOk) result = status;
}

// A tile's own small buffers may fail to grow; that fails the tile, not the process.
template <class Work>
Status guarded(Work work) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
}

// Takes the frames in the outer loop and the tiles in the inner one, so that work on a frame can
// start as soon as its gate opens. What is prepared for a tile stays in the store between frames,
// which lets one context serve all the worker's tiles.
void runFrameSync(HelvarMergeWorkerArg& arg) {
  Shared& s = *arg.shared;
  const HelvarTileJob& job = *s.job;
  const auto wait = [&](int frame) {
    // A frame without a gate counts as ready.
    if (HelvarFrameGate* gate = s.handle->pFrameGate[frame]) gate->wait();
  };
  // The base goes first whatever its index: with n = 4 and base = 2 the order is 2, 0, 1, 3.
  wait(job.base);
  for (const int tile : arg.own) {
    keepFirstError(arg.result, guarded([&] {
                     return HelvarPrepareTileFrame(job, *arg.context, tile, job.base,
                                                   (*s.store)[tile]);
                   }));
  }
  for (int f = 0; f < job.n; ++f) {
    if (f == job.base) continue;
    wait(f);
    for (const int tile : arg.own) {
      keepFirstError(arg.result, guarded([&] {
                       return HelvarPrepareTileFrame(job, *arg.context, tile, f, (*s.store)[tile]);
                     }));
    }
  }
  for (const int tile : arg.own) {
    keepFirstError(arg.result, guarded([&] {
                     return HelvarMergeTileSynced(job, *arg.context, tile, (*s.store)[tile]);
                   }));
  }
}

// The central block's worker: it merges the tiles it owns, row by row.
void* HelvarMergeWorkerHvx(void* argument) {
  auto& arg = *static_cast<HelvarMergeWorkerArg*>(argument);
  Shared& s = *arg.shared;
  if (s.frameSync) {
    runFrameSync(arg);
    return nullptr;
  }
  // A failed tile gives up the rest of its row; the next row starts afresh.
  int failedRow = -1;
  // The row check works because own is filled row by row. If the tile at row 5, column 4 fails,
  // columns 5 to 10 of that row are skipped and work resumes at row 6.
  for (const int tile : arg.own) {
    const int row = tile / kHelvarGrid;
    if (row == failedRow) continue;
    const Status status = guarded([&] { return HelvarMergeTile(*s.job, *arg.context, tile); });
    keepFirstError(arg.result, status);
    if (status != kOk) failedRow = row;
  }
  return nullptr;
}

// A list worker: it takes the next untaken tile of the shared list until none is left.
void* HelvarMergeWorker(void* argument) {
  auto& arg = *static_cast<HelvarMergeWorkerArg*>(argument);
  Shared& s = *arg.shared;
  if (s.frameSync) {
    runFrameSync(arg);
    return nullptr;
  }
  for (size_t p = 0; p < s.tiles.size(); ++p) {
    {
      // The lock covers only the claim and ends with this block, also on continue, so merges run
      // in parallel. A flag is never cleared, so a failed tile is not tried again by another
      // worker.
      const HelvarMutexLock lock(s.mutex);
      if (s.taken[p]) continue;
      s.taken[p] = 1;
    }
    keepFirstError(arg.result,
                   guarded([&] { return HelvarMergeTile(*s.job, *arg.context, s.tiles[p]); }));
  }
  return nullptr;
}

}  // namespace

// Needs a valid warp pointer for each of the n frames. The size of frames[0] sets the grid for the
// whole burst, and the output must be at least that large.
Status HelvarMergeTiles(void* memory, const OvraImage frames[], OvraImage* out, OvraImage* outLow,
                        const HelvarMergeParam* param, int n, int base,
                        const HelvarHomography* const warps[], const uint8_t gamma[1024],
                        const HelvarNoiseParams* noise, HelvarHandle* handle, int diffTor,
                        uint64_t offload, float gain, float strength) {
  if (n < 1 || n > kHelvarMaxFrames || base < 0 || base >= n) return kBadArgument;
  const HelvarTileGrid grid = HelvarTileGrid::of(frames[0].i32Width, frames[0].i32Height);
  if (!grid.valid() || out->i32Width < frames[0].i32Width || out->i32Height < frames[0].i32Height) {
    return kBadArgument;
  }
  // The table, the warps and the job live on this stack frame while threads hold pointers to them,
  // so no path may return between starting the threads and joining them.
  uint8_t table[512];
  HelvarMakeWeightTable(table, kWeightRadius, gain);

  std::array<HelvarHomography, kHelvarMaxFrames> frameWarps;
  for (int i = 0; i < n; ++i) frameWarps[i] = *warps[i];
  HelvarTileJob job{};
  job.frames = frames;
  job.out = out;
  job.outLow = outLow;
  job.warps = frameWarps.data();
  job.n = n;
  job.base = base;
  job.strength = strength;
  job.table = table;
  job.tuning = {param->blackLevel.data(), param,          gamma,
                param->sensorGain,        param->ispGain, param->extraGain,
                param->wbGain.data()};
  // The factor never drops below 4, so short bursts share one threshold: with a supportBase of 50,
  // up to five frames give 200 and six would give 250.
  job.threshold = noise->supportBase * std::max(n - 1, 4);
  job.filterMode = noise->filterMode;
  job.diffTor = diffTor;
  job.grid = grid;

  const bool central = offload != 0;
  // Every tile is merged the same way whichever worker takes it, so fewer processors only mean
  // fewer workers.
  const int listWorkers = std::clamp(platform::onlineCpuCount(), 1, kHelvarTileWorkers);
  // The central worker comes on top of the list workers and has the last index, listWorkers, which
  // the start loop tests for.
  const int workers = listWorkers + (central ? 1 : 0);
  std::vector<HelvarWorkerContext> contexts(workers);
  Status status = kOk;
  // Stops at the first failure; the contexts after it stay as constructed.
  for (int w = 0; w < workers && status == kOk; ++w) {
    status = makeContext(memory, grid, frames[0].u32PixelArrayFormat, n, contexts[w]);
  }

  Shared shared;
  shared.job = &job;
  shared.handle = handle;
  shared.frameSync = handle != nullptr && handle->i32SyncMode == kHelvarFrameSync;
  std::vector<HelvarFrameSyncTile> store;
  shared.store = &store;
  // Bottom right first, in reverse raster order.
  for (int t = kHelvarGrid * kHelvarGrid - 1; t >= 0; --t) {
    // With the central worker its tiles are left out here, so no tile has two owners.
    if (!central || !inCentralBlock(t)) shared.tiles.push_back(t);
  }
  shared.taken.assign(shared.tiles.size(), 0);
  shared.mutex = HelvarCreateMutex();
  if (shared.mutex == nullptr) status = kOutOfMemory;
  // Sized once before any thread starts, since each thread keeps a pointer to its element.
  std::vector<HelvarMergeWorkerArg> args(workers);
  if (status == kOk) {
    try {
      // Grown to full size before the threads start, because a later resize would move entries
      // that other workers are using.
      if (shared.frameSync) store.resize(kHelvarGrid * kHelvarGrid);
    } catch (const std::bad_alloc&) {
      status = kOutOfMemory;
    }
  }
  std::vector<pthread_t*> threads;
  if (status == kOk) {
    const int count = static_cast<int>(shared.tiles.size());
    for (int w = 0; w < workers; ++w) {
      HelvarMergeWorkerArg& arg = args[w];
      arg.shared = &shared;
      arg.context = &contexts[w];
      if (w == listWorkers) {
        arg.central = true;
        for (int row = kCentralFirstRow; row < kCentralEndRow; ++row) {
          for (int column = kCentralFirstColumn; column < kCentralEndColumn; ++column) {
            arg.own.push_back(row * kHelvarGrid + column);
          }
        }
      } else if (shared.frameSync) {
        const int per = count / listWorkers;
        // The last worker takes the remainder: 100 tiles among 8 workers give 12 each to the first
        // seven and 16 to the last. With fewer tiles than workers, per is 0 and the last one takes
        // them all.
        const int end = w == listWorkers - 1 ? count : (w + 1) * per;
        arg.own.assign(shared.tiles.begin() + w * per, shared.tiles.begin() + end);
      }
      pthread_t* thread =
          HelvarCreateThread(arg.central ? HelvarMergeWorkerHvx : HelvarMergeWorker, &arg);
      if (thread == nullptr) {
        // The threads already running are not cancelled; they finish and are joined below, and the
        // call still reports this status.
        status = kHelvarThreadNotStarted;
        break;
      }
      threads.push_back(thread);
    }
  }
  for (pthread_t* thread : threads) {
    HelvarJoinThread(thread);
    HelvarFreeThread(thread);
  }
  if (status == kOk) {
    // The central worker's error is the handle's; the first of any worker is the call's.
    for (int w = 0; w < static_cast<int>(threads.size()); ++w) {
      if (args[w].central && args[w].result != kOk && handle != nullptr) {
        handle->Error_HVX = args[w].result;
        std::printf("pHelvarHandle->Error_HVX = %d\n", args[w].result);
      }
    }
    // The order is that of the worker index, not of time: the lowest worker with an error decides
    // the status.
    for (int w = 0; w < static_cast<int>(threads.size()) && status == kOk; ++w) {
      status = args[w].result;
    }
  }
  for (HelvarWorkerContext& c : contexts) freeContext(memory, c);
  HelvarFreeMutex(shared.mutex);
  return status;
}

}  // namespace zephyl
