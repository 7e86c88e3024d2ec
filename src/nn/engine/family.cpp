#include "nn/engine/family.h"

#include "nn/core/scratch.h"
#include "nn/engine/accessors.h"
#include "nn/engine/devices.h"
#include "nn/engine/passes.h"
#include "nn/kivo.h"
#include "platform/large_blocks.h"

namespace zephyl::nn {
namespace {

uint64_t query(const QenN_Net& header, uint32_t key) {
  switch (key) {
    case kQueryCapability1:
    case kQueryCapability2:
    case kQueryCapability4:
      return 1;
    case kQueryFamilyWorkspaceSize:
      return header.workspaceSize;
    default:
      return 0;
  }
}

Result allocatePrivateWorkspace(QenN_Net& net) {
  net.clear(NetFlag::kOwnsWorkspace);
  net.workspaceBase = 0;
  if (net.workspaceSize == 0) return Result::kOk;

  void* block = platform::allocateBlock(net.workspaceSize, kScratchAlignment, true);
  if (block == nullptr) return Result::kNoMemory;
  net.workspaceBase = biasedBase(block);
  net.set(NetFlag::kOwnsWorkspace);
  return Result::kOk;
}

void freePrivateWorkspace(QenN_Net& net) {
  if (!net.has(NetFlag::kOwnsWorkspace)) return;
  net.clear(NetFlag::kOwnsWorkspace);
  platform::freeBlock(net.workspace());
  net.workspaceBase = 0;
}

void releaseBackend(QenN_Net& net) {
  if (net.backend != nullptr) QenN_ReleaseBackend(*net.backend);
  net.backend = nullptr;
}

}  // namespace

QenN_NetImpl sharedFamilySlots() {
  QenN_NetImpl family;
  addAccessorSlots(family);
  family.destroy = destroyNet;
  family.reserved = [](QenN_Net&, void*) { return Result::kUnsupported; };
  family.query = query;
  return family;
}

bool lacksWorkspace(const CreateArguments& arguments) {
  return arguments.workspace == nullptr && arguments.net.workspaceSize != 0;
}

Result startNet(QenN_Net& net, const QenN_NetImpl& family) {
  net.impl = &family;
  net.backend = nullptr;
  if (const Result result = QenN_CreateBackend(&net.backend, net.device); result != Result::kOk) {
    releaseBackend(net);
    return result;
  }
  Result result = QenN_SetupParams(net);
  if (result == Result::kOk) result = QenN_InitPass(net);
  if (result != Result::kOk) static_cast<void>(destroyNet(net));
  return result;
}

Result withPrivateWorkspace(const CreateArguments& arguments,
                            Result (*start)(const CreateArguments&)) {
  QENN_TRY(allocatePrivateWorkspace(arguments.net));
  const Result result = start(arguments);
  if (result != Result::kOk) freePrivateWorkspace(arguments.net);
  return result;
}

Result destroyNet(QenN_Net& net) {
  if (net.backend != nullptr) {
    QenN_ReleasePass(net);
    QenN_ReleaseParams(net);
  }
  QenN_ClearUserBuffers(net);
  releaseBackend(net);
  freePrivateWorkspace(net);
  return Result::kOk;
}

}  // namespace zephyl::nn
