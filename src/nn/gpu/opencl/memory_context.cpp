#include "nn/gpu/opencl/memory_context.h"

#include "nn/core/containers.h"
#include "nn/core/cpu_memory_context.h"
#include "nn/core/run_words.h"
#include "nn/gpu/opencl/backend.h"
#include "nn/gpu/opencl/tensor_memory.h"

namespace zephyl::nn {
namespace {

// The workspace's first word, in which the back end keeps the shared parameter buffer.
constexpr uint32_t kSharedParamsWord = sizeof(OclData*);

QenN_OclMemCtx& contextAt(QenN_Net& net, Ref<QenN_MemCtx> ref) {
  return net[ref.as<QenN_OclMemCtx>()];
}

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
