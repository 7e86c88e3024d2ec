/*
 * Cuts an image into bands of rows, hands each to the thread pool as one task and waits for them
 * all before returning. Creation fixes the number of bands from the pool's thread count, and every
 * run reuses it. The wait matters for more than the result: the tasks hold pointers to job records
 * on the running function's stack.
 */
#include "imgcore/color_convert.h"

#include <new>

#include "imgcore/task_pool.h"
#include "platform/base_memory.h"

namespace zephyl {

struct ColorConv {
  TaskPool* pool;
  bool ownsPool;
  int bandCount;
};

namespace {

constexpr int kThreads = 4;
constexpr int kBandsPerThread = 4;

struct BandJob {
  ColorConvBand band;
  const ColorConvSlot* slot;
  int taskId;
};

void runBandJob(void* argument) {
  const auto* job = static_cast<const BandJob*>(argument);
  job->slot->bandTask(&job->band);  // only refuses bands too low to hold anything
}

}  // namespace

ColorConv* ColorConv_Create(void* manager) {
  // Owned here until release() below, so a failed allocation also destroys the pool.
  OwnedTaskPool pool(TaskPool_Create(nullptr, kThreads));
  if (!pool) return nullptr;
  void* record = MMemAlloc(manager, sizeof(ColorConv));
  if (!record) return nullptr;
  TaskPool_ForceCpusOnline(pool.get());
  const int bandCount = kBandsPerThread * TaskPool_GetThreadCount(pool.get());
  return new (record) ColorConv{pool.release(), true, bandCount};
}

Status ColorConv_Destroy(void* manager, ColorConv* converter) {
  if (!converter) return kNullArgument;
  if (converter->ownsPool) {
    TaskPool_RestoreCpus(converter->pool);
    // The record is freed only once the pool is gone.
    if (TaskPool_Destroy(converter->pool) < 0) return kPoolNotDestroyed;
  }
  MMemFree(manager, converter);
  return kOk;
}

int ColorConv_SelectKernel(const OvraImage* src, const OvraImage* dst) {
  for (int slot = 0; slot < kColorConvSlotCount; ++slot) {
    if (kColorConvSlots[slot].srcFormat == src->u32PixelArrayFormat &&
        kColorConvSlots[slot].dstFormat == dst->u32PixelArrayFormat) {
      return slot;
    }
  }
  return -1;
}

Status ColorConv_Run(ColorConv* converter, const OvraImage* src, OvraImage* dst,
                     const int* pAlpha) {
  if (!converter || !src || !dst) return kNullArgument;
  const int slot = ColorConv_SelectKernel(src, dst);
  if (slot < 0 || src->i32Width != dst->i32Width || src->i32Height != dst->i32Height) {
    return kOutOfRange;
  }

  // Bands start on even rows, so no two of them share a row of chroma.
  BandJob jobs[kThreads * kBandsPerThread];
  const int bands = converter->bandCount;
  const int height = dst->i32Height;
  for (int i = 0, start = 0; i < bands; ++i) {
    // An even share of the rows left, rounded down to whole pairs; the last band takes the
    // remainder, odd row included. Height 10 in 4 bands gives rows 0-2, 2-4, 4-6 and 6-10, end
    // excluded.
    const int end = i == bands - 1 ? height : start + (height - start) / 2 / (bands - i) * 2;
    jobs[i] = {{src, dst, start, end, pAlpha}, &kColorConvSlots[slot], 0};
    jobs[i].taskId = TaskPool_Submit(converter->pool, runBandJob, &jobs[i]);
    start = end;
  }
  for (int i = 0; i < bands; ++i) TaskPool_Wait(converter->pool, jobs[i].taskId);
  return kOk;
}

}  // namespace zephyl
