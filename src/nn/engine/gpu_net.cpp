// The GPU family. It serves every GPU back end; the image's device code chooses among them.

#include "nn/core/options.h"
#include "nn/engine/devices.h"
#include "nn/engine/family.h"
#include "nn/engine/partial_run.h"
#include "nn/engine/passes.h"

namespace zephyl::nn {
namespace {

constexpr uint32_t kExternalBufferFromLevel = 1;

Result start(const CreateArguments& arguments) { return startNet(arguments.net, QenN_GpuNet()); }

Result create(const CreateArguments& arguments) {
  if (lacksWorkspace(arguments)) return Result::kBadArgument;
  QENN_TRY(acceptOption(arguments.net, arguments.option));
  return start(arguments);
}

Result createSelfAlloc(const CreateArguments& arguments) {
  return withPrivateWorkspace(arguments, start);
}

Result forward(QenN_Net& net, const QenN_OptionBlock* option) {
  if (asksNotToRun(option)) return Result::kUnsupported;
  return QenN_ForwardAll(net, option);
}

// Kernel arguments go with their kernels, so a net made anew from this image must prepare again.
Result destroy(QenN_Net& net) {
  const Result result = destroyNet(net);
  net.set(NetFlag::kPrepareNeeded);
  return result;
}

Result setExtBuffer(QenN_Net& net, QenN_ExternalBuffer* buffer, void* argument) {
  if (!net.offersLevel(kExternalBufferFromLevel)) return Result::kUnsupported;
  net.externalBuffer = buffer;
  return QenN_RunHooks(net, argument);
}

Result syncExtBuffer(QenN_Net& net) {
  if (!net.offersLevel(kExternalBufferFromLevel)) return Result::kUnsupported;
  return QenN_RunBackendSync(net);
}

Result setExtMode(QenN_Net& net, uint32_t mode) {
  if (!net.offersLevel(kExternalBufferFromLevel) || net.externalBuffer.get() == nullptr) {
    return Result::kUnsupported;
  }
  uint32_t& flags = net.externalBuffer->modeFlags;
  flags = mode == 0 ? flags | 1U : flags & ~1U;
  return Result::kOk;
}

Result getVersion(QenN_Version* version) {
  if (version == nullptr) return Result::kBadArgument;
  *version = kEngineVersion;
  return Result::kOk;
}

}  // namespace

const QenN_NetImpl& QenN_GpuNet() {
  static const QenN_NetImpl kFamily = [] {
    QenN_NetImpl family = sharedFamilySlots();
    family.create = create;
    family.createSelfAlloc = createSelfAlloc;
    family.forward = forward;
    family.destroy = destroy;
    family.setExtBuffer = setExtBuffer;
    family.readExtBuffer = [](QenN_Net&, void*, void*) { return Result::kUnsupported; };
    family.syncExtBuffer = syncExtBuffer;
    family.setExtMode = setExtMode;
    family.setPartialRun = QenN_SetPartialRun;
    family.getVersion = getVersion;
    return family;
  }();
  return kFamily;
}

}  // namespace zephyl::nn
