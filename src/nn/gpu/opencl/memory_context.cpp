#include "nn/gpu/opencl/memory_context.h"

#include <algorithm>
#include <vector>

#include "nn/core/containers.h"
#include "nn/core/cpu_memory_context.h"
#include "nn/core/run_words.h"
#include "nn/core/window.h"
#include "nn/gpu/opencl/backend.h"
#include "nn/gpu/opencl/tensor_memory.h"

namespace zephyl::nn {
namespace {

// The workspace's first word, in which the back end keeps the shared parameter buffer.
constexpr uint32_t kSharedParamsWord = sizeof(OclData*);

QenN_OclMemCtx& contextAt(QenN_Net& net, Ref<QenN_MemCtx> ref) {
  return net[ref.as<QenN_OclMemCtx>()];
}

using Extents = std::array<int64_t, 3>;

// The largest extents that the users of each block ask for: the activations that reach it through
// their slots and the intermediates that OpEnvs name by index.
class BlockNeeds {
 public:
  explicit BlockNeeds(size_t blocks) : needs_(blocks, Extents{}) {}

  void add(int64_t block, const QenN_Tensor& contents) {
    if (block < 0 || block >= std::ssize(needs_)) return;  // a block that is not there holds none
    const Extents extents = oclBlockExtents(contents);
    Extents& need = needs_[static_cast<size_t>(block)];
    for (size_t i = 0; i < need.size(); ++i) need[i] = std::max(need[i], extents[i]);
  }

  bool holds(size_t block, const Alignment& extents) const {
    const Extents& need = needs_[block];
    return extents[0] <= need[0] && extents[1] <= need[1] && extents[2] <= need[2];
  }

 private:
  std::vector<Extents> needs_;
};

Result allocateBlocks(QenN_Net& net, Ref<QenN_MemCtx> ref) {
  for (const Ref<QenN_OclMemCtx::Block> block : net.items(contextAt(net, ref).blocks)) {
    QenN_Tensor& tensor = net[block].tensor;
    const Alignment& extents = tensor.alignment;
    tensor.data =
        OclCreateDataByLayout(tensor.layout, tensor.dataType, {extents[0], extents[1], extents[2]});
    if (oclDataOf(tensor) == nullptr) return Result::kNoMemory;
  }
  QenN_RangeList_Alloc(net, net.workspaceRanges, kSharedParamsWord);
  return Result::kOk;
}

void bindTensor(QenN_Net& net, Ref<QenN_MemCtx> ref, Ref<QenN_Tensor> tensor) {
  const uint32_t slot = net[tensor].storage;
  const auto cells = net.items(contextAt(net, ref).slotCells);
  if (slot == 0 || slot > cells.size()) return;
  net[tensor].data = QenN_OclMemCtx_GetBuffer(net, static_cast<int32_t>(net[cells[slot - 1]]));
}

void releaseBlocks(QenN_Net& net, Ref<QenN_MemCtx> ref) {
  for (const Ref<QenN_OclMemCtx::Block> block : net.items(contextAt(net, ref).blocks)) {
    replaceOclData(net[block].tensor, nullptr);
  }
  if (net.workspaceSize >= kOclWorkspaceBytes) {
    QenN_RangeList_Free(net, net.workspaceRanges, kOffsetBias, kSharedParamsWord);
  }
}

void clearBlockObjects(QenN_Net& net, void* object) {
  for (const Ref<QenN_OclMemCtx::Block> block :
       net.items(static_cast<QenN_OclMemCtx*>(object)->blocks)) {
    clearRunWord(net[block].tensor);
  }
}

}  // namespace

std::array<int64_t, 3> oclBlockExtents(const QenN_Tensor& contents) {
  const Dims& dims = contents.dims;
  // Stored dims: planes and batches that pass an int64 ask for the most there is.
  const int64_t planes = saturatingProduct(dims.c, dims.d);
  const int64_t frames = isSemiPlanar(contents.layout) ? std::max<int64_t>(planes, 2) : planes;
  return {contents.alignment[0], contents.alignment[1], saturatingProduct(frames, dims.n)};
}

Result QenN_OclMemCtx_CheckSizes(QenN_Net& net, Ref<QenN_MemCtx> ref,
                                 std::span<const BlockUse> intermediates) {
  const QenN_OclMemCtx& context = contextAt(net, ref);
  BlockNeeds needs(context.blocks.count);
  const auto cells = net.items(context.slotCells);
  for (const Ref<QenN_Tensor> tensor : net.items(net.tensors)) {
    const uint32_t slot = net[tensor].storage;
    if (slot == 0 || slot > cells.size()) continue;
    // An activation of another layout would be written and read through pitches of 0: a frame
    // that the device cannot hold is unsupported here, any other layout a damaged word.
    const Layout layout = net[tensor].layout;
    if (!isPlanesOnDevice(layout)) {
      return isFrameOffDevice(layout) ? Result::kUnsupported : Result::kBadArgument;
    }
    needs.add(net[cells[slot - 1]], net[tensor]);
  }
  for (const BlockUse& use : intermediates) {
    if (use.contents == nullptr) continue;
    if (!oclRecordHolds(*use.contents)) return Result::kBadArgument;
    needs.add(use.block, *use.contents);
  }
  const auto blocks = net.items(context.blocks);
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (!needs.holds(i, net[blocks[i]].tensor.alignment)) return Result::kBadArgument;
  }
  return Result::kOk;
}

OclData* QenN_OclMemCtx_GetBuffer(QenN_Net& net, int32_t index) {
  if (!net.memoryContext) return nullptr;
  const auto blocks = net.items(contextAt(net, net.memoryContext).blocks);
  if (index < 0 || index >= std::ssize(blocks)) return nullptr;
  return oclDataOf(net[blocks[index]].tensor);
}

const MemCtxClass kOclMemCtxClass = {{QenN_OclMemCtx::kClassId, ClassKind::kMemoryContext,
                                      sizeof(QenN_OclMemCtx), nullptr, nullptr, clearBlockObjects},
                                     nullptr,
                                     allocateBlocks,
                                     bindTensor,
                                     QenN_MemCtx_Unbind,
                                     releaseBlocks};

}  // namespace zephyl::nn
