#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "nn/core/containers.h"
#include "nn/core/cpu_memory_context.h"
#include "nn/core/layer.h"
#include "nn/core/scratch.h"

namespace zephyl::nn {
namespace {

using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;

class Arena {
 public:
  explicit Arena(uint32_t size, uint32_t freeStart = sizeof(QenN_Net)) : bytes_(size) {
    QenN_Net& header = *new (bytes_.data()) QenN_Net{};
    header.arenaSize = size;
    header.freeBlockCount = 1;
    header.freeStart = freeStart;
    QenN_Arena_Seed(header);
  }

  QenN_Net& net() { return *reinterpret_cast<QenN_Net*>(bytes_.data()); }

  Ranges freeBlocks() {
    Ranges blocks;
    for (uint32_t i = 0; i < net().freeBlockCount; ++i) {
      blocks.emplace_back(QenN_Arena_FreeBlock(net(), i).start,
                          QenN_Arena_FreeBlock(net(), i).size);
    }
    return blocks;
  }

 private:
  std::vector<std::byte> bytes_;
};

Ranges rangesOf(QenN_Net& net, const QenN_RangeList& list) {
  Ranges ranges;
  for (const QenN_Range& range : net.items(list)) ranges.emplace_back(range.start, range.size);
  return ranges;
}

// An allocator as a map of used bytes. With `hasTable`, eight bytes at the end go to each free run.
class ByteMap {
 public:
  ByteMap(uint32_t start, uint32_t end, bool hasTable) : used_(end), hasTable_(hasTable) {
    mark(0, start, true);
  }

  Ranges freeRuns() const {
    Ranges runs;
    for (uint32_t i = 0; i < used_.size(); ++i) {
      if (used_[i]) continue;
      if (used_[i - 1]) runs.emplace_back(i, 0);
      ++runs.back().second;
    }
    if (hasTable_) runs.back().second -= 8 * runs.size();
    return runs;
  }

  uint32_t take(uint32_t size) {
    const Ranges runs = freeRuns();
    for (const auto& run : runs) {
      if (run.second < size || (hasTable_ && run == runs.back() && run.second == size)) continue;
      mark(run.first, size, true);
      return run.first;
    }
    return 0;
  }

  void mark(uint32_t start, uint32_t size, bool used) { std::fill_n(&used_[start], size, used); }

 private:
  std::vector<char> used_;
  bool hasTable_;
};

void followModel(ByteMap model, uint32_t unit, const std::function<uint32_t(uint32_t)>& take,
                 const std::function<void(uint32_t, uint32_t)>& give,
                 const std::function<Ranges()>& freeRuns) {
  std::mt19937 random(5);
  Ranges held;
  for (int step = 0; step < 3000; ++step) {
    if (held.empty() || (held.size() < 40 && random() % 5 < 3)) {
      const uint32_t size = 1 + random() % 60;
      const uint32_t start = take(size);
      ASSERT_EQ(start, model.take(alignUp(size, unit))) << step;
      if (start != 0) held.emplace_back(start, size);
    } else {
      std::swap(held[random() % held.size()], held.back());
      give(held.back().first, held.back().second);
      model.mark(held.back().first, alignUp(held.back().second, unit), false);
      held.pop_back();
    }
    ASSERT_EQ(freeRuns(), model.freeRuns()) << step;
  }
}

TEST(Arena, AgreesWithAMapOfBytes) {
  Arena arena(4096);
  followModel(
      ByteMap(sizeof(QenN_Net), 4096, true), 8,
      [&](uint32_t size) { return QenN_Arena_Alloc(arena.net(), size); },
      [&](uint32_t start, uint32_t size) { QenN_Arena_Free(arena.net(), start, size); },
      [&] { return arena.freeBlocks(); });
}

TEST(Arena, KeepsItsTopBlockAndDropsWhatItCannotList) {
  Arena arena(50776, 50416);
  EXPECT_EQ(arena.freeBlocks(), (Ranges{{50416, 352}}));
  // A stored entry that starts at the free start is a placeholder too: its size is not trusted.
  QenN_Arena_FreeBlock(arena.net(), 0).size = 4096;
  QenN_Arena_Seed(arena.net());
  EXPECT_EQ(arena.freeBlocks(), (Ranges{{50416, 352}}));
  QenN_Arena_Free(arena.net(), 50400, 0);  // nothing to give back
  EXPECT_EQ(arena.freeBlocks(), (Ranges{{50416, 352}}));
  EXPECT_EQ(QenN_Arena_Alloc(arena.net(), 352), 0U);
  EXPECT_EQ(QenN_Arena_Alloc(arena.net(), 0xFFFFFFFFU), 0U);
  EXPECT_EQ(QenN_Arena_Alloc(arena.net(), 344), 50416U);
  // Seeded again, as when a destroyed net is created anew, the image keeps what it holds.
  QenN_Arena_Seed(arena.net());
  EXPECT_EQ(arena.freeBlocks(), (Ranges{{50760, 8}}));
  QenN_Arena_Free(arena.net(), 50416, 8);
  EXPECT_EQ(arena.freeBlocks(), (Ranges{{50760, 8}}));
}

TEST(RangeList, AgreesWithAMapOfBytesEvenWhenItRunsOut) {
  Arena arena(4096);
  QenN_Net& net = arena.net();
  QenN_RangeList& list = net.paramRanges;
  ASSERT_TRUE(QenN_RangeList_Init(net, list, 8, 1000));
  followModel(
      ByteMap(8, 1008, false), 4,
      [&](uint32_t size) { return QenN_RangeList_Alloc(net, list, size); },
      [&](uint32_t start, uint32_t size) {
        QenN_RangeList_Free(net, list, start + 4, 0);  // nothing to give back
        QenN_RangeList_Free(net, list, start, size);
        QenN_RangeList_Free(net, list, start, size);  // a second time changes nothing
      },
      [&] { return rangesOf(net, list); });
}

TEST(Vector, GrowsByHalfAndKeepsItsOrder) {
  Arena arena(1024);
  QenN_Net& net = arena.net();
  const Ranges before = arena.freeBlocks();
  QenN_Vector<uint32_t> vector;
  std::vector<uint32_t> capacities;
  for (uint32_t value = 1; value <= 5; ++value) {
    ASSERT_TRUE(QenN_Vector_Insert(net, vector, vector.count / 2, value));
    capacities.push_back(vector.capacity);
  }
  EXPECT_EQ(capacities, (std::vector<uint32_t>{1, 2, 4, 4, 7}));
  EXPECT_FALSE(QenN_Vector_Insert(net, vector, 0, 0U));
  EXPECT_FALSE(QenN_Vector_Insert(net, vector, 6, 9U));
  QenN_Vector_Erase(net, vector, 1);
  QenN_Vector_Erase(net, vector, 4);  // behind the end
  QenN_Vector_ShrinkToFit(net, vector);
  EXPECT_EQ(vector.capacity, 4U);
  EXPECT_TRUE(std::ranges::equal(net.items(vector), std::array{2U, 5U, 3U, 1U}));
  EXPECT_FALSE(QenN_Vector_Contains(net, vector, 4U));
  QenN_Vector_Erase(net, vector, 3);
  QenN_Vector_ShrinkToFit(net, vector);  // one short of its room is also shrunk
  EXPECT_EQ(vector.capacity, 3U);
  // A room whose bytes do not fit 32 bits is refused, not cut down to what they wrap to.
  EXPECT_FALSE(QenN_Vector_Reserve(net, vector, (1U << 30) + 1));
  EXPECT_EQ(vector.capacity, 3U);

  while (QenN_Vector_Append(net, vector, 7U)) continue;  // until the arena is full
  EXPECT_EQ(net.items(vector)[1], 5U);
  QenN_Vector_Free(net, vector);
  EXPECT_EQ(arena.freeBlocks(), before);
}

TEST(Layer, ReleasesItsListsAndParamsButNoActivation) {
  Arena arena(2048);
  QenN_Net& net = arena.net();
  const Ref<QenN_Tensor> activation = QenN_Tensor_Create(net);
  const Ranges before = arena.freeBlocks();

  QenN_Layer layer;
  ASSERT_TRUE(QenN_List_Init(net, layer.outputs, 1) && QenN_List_Init(net, layer.inputs, 2) &&
              QenN_List_Init(net, layer.params, 3));
  net.items(layer.outputs)[0] = activation;
  EXPECT_EQ(layer.outputs.first, activation);
  for (Ref<QenN_Tensor>& param : net.items(layer.params)) param = QenN_Tensor_Create(net);
  QenN_Layer_Release(net, &layer);
  EXPECT_EQ(arena.freeBlocks(), before);
}

TEST(CpuMemoryContext, BindsOldAndNewBuildsAlikeAndReturnsItsPool) {
  alignas(16) std::byte workspace[160];
  for (const uint32_t build : {36U, 37U}) {
    Arena arena(2048);
    QenN_Net& net = arena.net();
    net.version.build = build;
    net.workspaceBase = biasedBase(workspace);
    net.workspaceSize = sizeof(workspace);
    QenN_RangeList_Init(net, net.workspaceRanges, kOffsetBias, 1U << 30);
    const Ref<QenN_MemCtx> ref{QenN_Arena_Alloc(net, kCpuMemCtxClass.objectSize)};
    kCpuMemCtxClass.construct(net, &net[ref]);
    auto& context = net[ref.as<QenN_CpuMemCtx>()];
    EXPECT_EQ(net[context.plannedBlocks].capacity, 4U);
    EXPECT_EQ(QenN_CpuMemCtx_AddBlock(net, context, 100), 8U);
    EXPECT_EQ(QenN_CpuMemCtx_AddBlock(net, context, 33), 120U);
    kCpuMemCtxClass.plan(net, ref);
    for (uint32_t& offset : net.items(context.blockOffsets))
      offset -= build == 36 ? kOffsetBias : 0;

    ASSERT_EQ(kCpuMemCtxClass.allocate(net, ref), Result::kOk);
    const Ref<QenN_Tensor> tensor = QenN_Tensor_Create(net);
    kCpuMemCtxClass.bind(net, ref, tensor);
    EXPECT_EQ(net[tensor].data.get(), nullptr);
    net[tensor].storage = 2;
    kCpuMemCtxClass.bind(net, ref, tensor);
    EXPECT_EQ(net[tensor].data.get(), workspace + 112);
    net[tensor].storage = 3;  // a slot the plan does not have
    kCpuMemCtxClass.bind(net, ref, tensor);
    EXPECT_EQ(net[tensor].data.get(), workspace + 112);
    kCpuMemCtxClass.release(net, ref);
    EXPECT_EQ(rangesOf(net, net.workspaceRanges), (Ranges{{8, 1U << 30}}));
    EXPECT_EQ(context.poolBase, 0U);

    --net.workspaceSize;
    EXPECT_EQ(kCpuMemCtxClass.allocate(net, ref), Result::kNoMemory);
    ++net.workspaceSize;

    // A damaged list whose free space starts before the workspace's first byte: the pool is
    // refused rather than laid below it, and release gives back no range it did not take.
    QenN_RangeList_Init(net, net.workspaceRanges, kOffsetBias - 1, 1U << 30);
    EXPECT_EQ(kCpuMemCtxClass.allocate(net, ref), Result::kBadArgument);
    kCpuMemCtxClass.release(net, ref);
    EXPECT_EQ(rangesOf(net, net.workspaceRanges),
              (Ranges{{kOffsetBias - 1 + 160, (1U << 30) - 160}}));

    // The planning space runs from 8 to 3.5 GiB; the largest block of 16-byte steps fills it.
    const Ref<QenN_MemCtx> whole{QenN_Arena_Alloc(net, kCpuMemCtxClass.objectSize)};
    kCpuMemCtxClass.construct(net, &net[whole]);
    auto& spent = net[whole.as<QenN_CpuMemCtx>()];
    EXPECT_EQ(QenN_CpuMemCtx_AddBlock(net, spent, 0xDFFFFFF1U), 0U);
    EXPECT_EQ(QenN_CpuMemCtx_AddBlock(net, spent, 0xDFFFFFF0U), 8U);
    EXPECT_EQ(QenN_CpuMemCtx_AddBlock(net, spent, 1), 0U);

    // An activation may fill a pool of one block to its last byte, and no more.
    const Ref<QenN_MemCtx> single{QenN_Arena_Alloc(net, kCpuMemCtxClass.objectSize)};
    kCpuMemCtxClass.construct(net, &net[single]);
    ASSERT_EQ(QenN_CpuMemCtx_AddBlock(net, net[single.as<QenN_CpuMemCtx>()], 160), 8U);
    kCpuMemCtxClass.plan(net, single);
    net[single.as<QenN_CpuMemCtx>()].blockOffsets.first -= build == 36 ? kOffsetBias : 0;
    QenN_RangeList_Init(net, net.workspaceRanges, kOffsetBias, 1U << 30);
    ASSERT_EQ(kCpuMemCtxClass.allocate(net, single), Result::kOk);
    net[tensor] = {};
    net[tensor].storage = 1;
    net[tensor].dims = {1, 1, 1, 40, 1};
    ASSERT_TRUE(QenN_Vector_Append(net, net.tensors, tensor));
    EXPECT_EQ(QenN_CpuMemCtx_CheckFit(net, single), Result::kOk);
    net[tensor].dims.w = 41;
    EXPECT_EQ(QenN_CpuMemCtx_CheckFit(net, single), Result::kBadArgument);
  }
}

TEST(Scratch, AWorkspaceRecordIsChargedButNeverAdvances) {
  alignas(16) std::byte area[128];
  const uint64_t base = reinterpret_cast<uintptr_t>(area + 3);
  int32_t remaining = 100;
  EXPECT_EQ(mf_QenN_WorkspaceMalloc(30, &remaining, &base), area + 16);
  EXPECT_EQ(mf_QenN_WorkspaceMalloc(39, &remaining, &base), nullptr);
  EXPECT_EQ(mf_QenN_WorkspaceMalloc(UINT64_MAX, &remaining, &base), nullptr);
  EXPECT_EQ(mf_QenN_WorkspaceMalloc(38, &remaining, &base), area + 16);
  EXPECT_EQ(remaining, 0);
  EXPECT_EQ(mf_QenN_WorkspaceMalloc(0, &remaining, &base), nullptr);
  mf_QenN_WorkspaceFree(area + 16, base);
  remaining = 16;  // exactly the charge of an empty block
  EXPECT_EQ(mf_QenN_WorkspaceMalloc(0, &remaining, &base), area + 16);
  EXPECT_EQ(remaining, 0);

  const uint64_t none = 0;
  void* fromHeap = mf_QenN_WorkspaceMalloc(40, &remaining, &none);
  ASSERT_NE(fromHeap, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(fromHeap) % 16, 0U);
  std::memset(fromHeap, 1, 40);
  mf_QenN_WorkspaceFree(fromHeap, none);
  remaining = 100;
  EXPECT_EQ(mf_QenN_WorkspaceMalloc(8, &remaining, &none), nullptr);
  EXPECT_EQ(mf_QenN_FastMalloc_Align16Byte(UINT64_MAX - 8), nullptr);
}

TEST(Scratch, APlannedAreaEndsWithTheWorkspace) {
  alignas(16) std::byte workspace[64];
  QenN_Net net;
  net.workspaceBase = biasedBase(workspace);
  net.workspaceSize = sizeof(workspace);
  EXPECT_EQ(workspaceScratch(net, {kOffsetBias + 1}, 48), workspace + 16);
  EXPECT_EQ(workspaceScratch(net, {kOffsetBias + 1}, 49), nullptr);
  EXPECT_EQ(workspaceScratch(net, {kOffsetBias + 80}, 0), nullptr);
  EXPECT_EQ(workspaceScratch(net, {}, 1), nullptr);
}

}  // namespace
}  // namespace zephyl::nn
