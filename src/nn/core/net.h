// The header of an arena image, and the header of the param block that belongs to it.
//
// An arena image holds every object of a net: the header, then tensors, layers, OpEnvs and the
// memory context, then free space, and at its very end the table of free blocks. The address of
// the image is the net's handle. Fields marked "run" are zero in a stored image.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "nn/core/codes.h"
#include "nn/core/stored.h"

namespace zephyl::nn {

struct QenN_BackendInstance;
struct QenN_ExternalBuffer;
struct QenN_Layer;
struct QenN_NetImpl;
struct QenN_OptionBlock;
struct QenN_Tensor;

// What all OpEnvs and all memory contexts begin with.
struct QenN_OpEnv {
  ClassTag tag;
};
struct QenN_MemCtx {
  ClassTag tag;
};

struct QenN_Version {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t patch = 0;
  uint32_t build = 0;

  constexpr bool operator==(const QenN_Version&) const = default;
};
inline constexpr QenN_Version kEngineVersion{1, 2, 0, 471};

// The containers of containers.h. Entries are four bytes wide: a Ref or a plain number.

// A list of fixed length. A single entry lies in `first`; of more, `first` is the array's offset.
template <class T>
struct QenN_List {
  T first{};
  uint32_t count = 0;
};

template <class T>
struct QenN_Vector {
  uint32_t capacity = 0;
  uint32_t count = 0;
  Ref<T> array;
};

struct QenN_Range {
  uint32_t start = 0;
  uint32_t size = 0;
};

// The free ranges of some other block of memory, ordered by start.
using QenN_RangeList = QenN_Vector<QenN_Range>;
using LayerVector = QenN_Vector<Ref<QenN_Layer>>;

// Layers in the order in which they run.
struct LayerLists {
  LayerVector inputs;
  LayerVector middle;
  LayerVector outputs;
};

enum class NetFlag : uint32_t {
  kInputsChanged = 1U << 0,
  kOutputsChanged = 1U << 1,
  kPrepareNeeded = 1U << 2,
  kOwnsWorkspace = 1U << 5,
  kHasExternalRuntime = 1U << 6,
  kPartialRun = 1U << 7,
  kExtended = 1U << 28,  // parameter ids, option pointer, external buffer and partial run
};

struct QenN_Net {
  // This many leading bytes answer the size queries.
  static constexpr uint32_t kQueryBytes = 160;
  // By feature level. Objects begin right behind, so test the level before touching its fields.
  static constexpr std::array<uint32_t, 3> kHeaderBytes = {200, 208, 248};

  uint32_t arenaSize = 0;
  uint32_t freeBlockCount = 0;
  Unaligned<const QenN_NetImpl*> impl;  // run
  QenN_Version version;
  Unaligned<uint64_t> pairingId;
  uint32_t freeStart = 0;  // the first byte behind the stored objects
  QenN_DeviceCode device = QenN_DeviceCode::kNone;
  Unaligned<QenN_BackendInstance*> backend;  // run
  Unaligned<uintptr_t> paramBase;            // run: the block's address less kOffsetBias
  Unaligned<uintptr_t> workspaceBase;        // run: likewise
  uint32_t paramSize = 0;
  QenN_RangeList paramRanges;  // what operators may take at init to rewrite parameters
  uint32_t workspaceSize = 0;
  QenN_RangeList workspaceRanges;
  QenN_Vector<Ref<QenN_Tensor>> tensors;  // the activations
  LayerLists layers;
  Ref<QenN_MemCtx> memoryContext;
  uint32_t flags = 0;
  Unaligned<const QenN_OptionBlock*> option;  // run
  uint32_t featureLevel = 0;
  QenN_Vector<uint32_t> parameterIds;           // ascending
  QenN_Vector<Ref<std::byte>> parameterValues;  // where the value of each id lies
  // OpenCL: the bytes of the shared parameter buffer in image mode. CPU: the arena offset of the
  // convolution cache tensor. 0 when unused.
  uint32_t sharedScratch = 0;
  Unaligned<QenN_ExternalBuffer*> externalBuffer;  // run; from level 1
  LayerLists partialLayers;                        // from level 2
  uint32_t reserved = 0;

  bool has(NetFlag flag) const { return (flags & static_cast<uint32_t>(flag)) != 0; }
  void set(NetFlag flag) { flags |= static_cast<uint32_t>(flag); }
  void clear(NetFlag flag) { flags &= ~static_cast<uint32_t>(flag); }
  bool offersLevel(uint32_t level) const {
    return has(NetFlag::kExtended) && featureLevel >= level;
  }

  template <class T>
  T& operator[](Ref<T> ref) {
    return *reinterpret_cast<T*>(reinterpret_cast<std::byte*>(this) + ref.offset);
  }

  template <class T>
  Ref<T> refTo(const T& record) const {
    return {static_cast<uint32_t>(reinterpret_cast<const std::byte*>(&record) -
                                  reinterpret_cast<const std::byte*>(this))};
  }

  template <class T>
  std::span<T> items(const QenN_Vector<T>& vector) {
    return {&(*this)[vector.array], vector.count};
  }

  template <class T>
  std::span<T> items(QenN_List<T>& list) {
    if (list.count < 2) return {&list.first, list.count};
    return {&(*this)[std::bit_cast<Ref<T>>(list.first)], list.count};
  }

  // Unchecked addresses in the other two blocks. Operators take scratch through scratch.h.
  template <class T = std::byte>
  T* at(ParamOffset offset) const {
    return reinterpret_cast<T*>(paramBase + offset.biased);  // NOLINT(performance-no-int-to-ptr)
  }
  template <class T = std::byte>
  T* at(WorkspaceOffset offset) const {
    return reinterpret_cast<T*>(workspaceBase + offset.biased);  // NOLINT(*-no-int-to-ptr)
  }
  std::byte* paramBlock() const { return at(ParamOffset{kOffsetBias}); }
  // Whether `bytes` from a stored offset lie inside the param block.
  bool holdsParam(ParamOffset offset, uint64_t bytes) const {
    return offset.biased >= kOffsetBias && bytes <= paramSize &&
           offset.biased - kOffsetBias <= paramSize - bytes;
  }
  std::byte* workspace() const { return at(WorkspaceOffset{kOffsetBias}); }
};

static_assert(sizeof(QenN_Net) == 248 && alignof(QenN_Net) == 4);
QENN_ASSERT_OFFSET(QenN_Net, impl, 8);
QENN_ASSERT_OFFSET(QenN_Net, version, 16);
QENN_ASSERT_OFFSET(QenN_Net, pairingId, 32);
QENN_ASSERT_OFFSET(QenN_Net, freeStart, 40);
QENN_ASSERT_OFFSET(QenN_Net, device, 44);
QENN_ASSERT_OFFSET(QenN_Net, backend, 48);
QENN_ASSERT_OFFSET(QenN_Net, paramBase, 56);
QENN_ASSERT_OFFSET(QenN_Net, workspaceBase, 64);
QENN_ASSERT_OFFSET(QenN_Net, paramSize, 72);
QENN_ASSERT_OFFSET(QenN_Net, paramRanges, 76);
QENN_ASSERT_OFFSET(QenN_Net, workspaceSize, 88);
QENN_ASSERT_OFFSET(QenN_Net, workspaceRanges, 92);
QENN_ASSERT_OFFSET(QenN_Net, tensors, 104);
QENN_ASSERT_OFFSET(QenN_Net, layers, 116);
QENN_ASSERT_OFFSET(QenN_Net, memoryContext, 152);
QENN_ASSERT_OFFSET(QenN_Net, flags, 156);
QENN_ASSERT_OFFSET(QenN_Net, option, 160);
QENN_ASSERT_OFFSET(QenN_Net, featureLevel, 168);
QENN_ASSERT_OFFSET(QenN_Net, parameterIds, 172);
QENN_ASSERT_OFFSET(QenN_Net, parameterValues, 184);
QENN_ASSERT_OFFSET(QenN_Net, sharedScratch, 196);
QENN_ASSERT_OFFSET(QenN_Net, externalBuffer, 200);
QENN_ASSERT_OFFSET(QenN_Net, partialLayers, 208);

// The value of `paramBase` or `workspaceBase` for a block at this address.
inline uintptr_t biasedBase(const void* block) {
  return reinterpret_cast<uintptr_t>(block) - kOffsetBias;
}

// The weights follow this header.
struct QenN_Param {
  QenN_Version version;
  Unaligned<uint64_t> pairingId;
  std::array<std::byte, 104> reserved{};
};
static_assert(sizeof(QenN_Param) == 128);
QENN_ASSERT_OFFSET(QenN_Param, pairingId, 16);

}  // namespace zephyl::nn
