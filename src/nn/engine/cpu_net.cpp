// The CPU family and its back end.

#include "nn/core/cpu_memory_context.h"
#include "nn/engine/choosers.h"
#include "nn/engine/devices.h"
#include "nn/engine/family.h"
#include "nn/engine/passes.h"
#include "nn/engine/registry.h"
#include "nn/ops/quant/fix_point.h"

namespace zephyl::nn {
namespace {

// A net may hand one sub-net to an external runtime, which needs the caller's options.
Result openExternalRuntime(QenN_Net& net, const QenN_OptionBlock* option) {
  if (!net.has(NetFlag::kHasExternalRuntime)) return Result::kOk;
  for (const Ref<QenN_Layer> layer : net.items(net.layers.middle)) {
    if (!hasCode(net, layer, QenN_LayerCode::kExternalSubnet)) continue;
    const OpEnvClass* envClass = classOf(net, net[layer].env);
    if (envClass == nullptr || envClass->openRuntime == nullptr) return Result::kBadArgument;
    return envClass->openRuntime(net, net[layer].env, layer, option);
  }
  return Result::kOk;
}

// A channel-last tensor lies dense and interleaved: so the Input writes it and fixPoint makes it.
// Few layers read that form: the Output, unfixPoint, and fixPoint when it only hands its input on.
// Every other operator reads its inputs as padded planes, and would take scrambled values, or
// values never written where the planes run past the dense form.
bool readsChannelLast(QenN_Net& net, Ref<QenN_Layer> layer) {
  if (hasCode(net, layer, QenN_LayerCode::kUnfixPoint)) return true;
  if (!hasCode(net, layer, QenN_LayerCode::kFixPoint)) return false;
  return fixedPointMode(Op<QenN_FixPointLayer>(net, layer).layer.mode) == FixedPointMode::kShare;
}

// The input and output lists hold no layer that reads planes.
Result checkChannelLastReaders(QenN_Net& net) {
  for (const Ref<QenN_Layer> layer : net.items(net.layers.middle)) {
    if (readsChannelLast(net, layer)) continue;
    for (const QenN_Tensor& input : LayerView(net, net[layer]).inputs) {
      if (input.layout == Layout::kNhwc) return Result::kBadArgument;
    }
  }
  return Result::kOk;
}

Result start(const CreateArguments& arguments) {
  QENN_TRY(checkChannelLastReaders(arguments.net));
  QENN_TRY(startNet(arguments.net, QenN_LocalNet()));
  const Result result = openExternalRuntime(arguments.net, arguments.option);
  if (result != Result::kOk) static_cast<void>(destroyNet(arguments.net));
  return result;
}

Result create(const CreateArguments& arguments) {
  return lacksWorkspace(arguments) ? Result::kBadArgument : start(arguments);
}

Result createSelfAlloc(const CreateArguments& arguments) {
  return withPrivateWorkspace(arguments, start);
}

Result forward(QenN_Net& net, const QenN_OptionBlock* option) {
  if (net.workspaceBase == 0 || net.paramBase == 0) {
    constexpr char kIdentifier[] = "C45B1D145F91D65691D3C76E2B3AEA3D";
    QENN_ERROR_AS(kIdentifier, "Error: QenN_Net:%p.\n", static_cast<void*>(&net));
    QENN_ERROR_AS(kIdentifier, "Error: Noload:%p, Param:%p .\n", net.at<void>(WorkspaceOffset{}),
                  net.at<void>(ParamOffset{}));
    return Result::kRunFailed;
  }
  QENN_TRY(acceptOption(net, option));
  QENN_TRY(QenN_PrepareIfDirty(net));
  return forwardLayers(net, net.layers);
}

using Instance = QenN_BackendInstance;

Instance* getInstance() {
  static Instance instance{&cpuBackend(), QenN_DeviceCode::kCpu};
  return &instance;
}

Result createMemoryContext(Instance& /*backend*/, QenN_Net& net, Ref<QenN_MemCtx>* created) {
  const uint32_t context = QenN_Object_Create(net, ClassTag::of(QenN_CpuMemCtx::kClassId));
  if (context == 0) return Result::kNoMemory;
  *created = {context};
  return Result::kOk;
}

// Operators read their params straight from the param block.
constexpr QenN_Backend kBackend{
    .getInstance = getInstance,
    .release = [](Instance&) {},
    .setupParam = [](Instance&, QenN_Net&, Ref<QenN_Tensor>) { return Result::kOk; },
    .releaseParam = [](Instance&, QenN_Net&, Ref<QenN_Tensor>) {},
    .createMemoryContext = createMemoryContext,
    .chooseOpEnv = chooseCpuOpEnv,
};

}  // namespace

const QenN_NetImpl& QenN_LocalNet() {
  static const QenN_NetImpl kFamily = [] {
    QenN_NetImpl family = sharedFamilySlots();
    family.create = create;
    family.createSelfAlloc = createSelfAlloc;
    family.forward = forward;
    family.input.getData = nullptr;
    family.output.getData = nullptr;
    return family;
  }();
  return kFamily;
}

const QenN_Backend& cpuBackend() { return kBackend; }

}  // namespace zephyl::nn
