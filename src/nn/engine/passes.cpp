#include "nn/engine/passes.h"

#include <type_traits>
#include <vector>

#include "nn/core/backend.h"
#include "nn/core/containers.h"
#include "nn/core/cpu_memory_context.h"
#include "nn/core/io_layers.h"
#include "nn/engine/choosers.h"
#include "nn/engine/registry.h"
#include "nn/gpu/opencl/memory_context.h"
#include "nn/gpu/vulkan/memory_context.h"

namespace zephyl::nn {
namespace {

// `visit` answers a Result, or nothing if it cannot fail; the pass then answers nothing either.
template <class Visit>
auto forEachLayer(QenN_Net& net, const LayerLists& lists, Visit visit) {
  constexpr bool kCanFail = !std::is_void_v<decltype(visit(Ref<QenN_Layer>{}))>;
  for (const LayerVector* list : {&lists.inputs, &lists.middle, &lists.outputs}) {
    for (const Ref<QenN_Layer> layer : net.items(*list)) {
      if constexpr (kCanFail) {
        QENN_TRY(visit(layer));
      } else {
        visit(layer);
      }
    }
  }
  if constexpr (kCanFail) return Result::kOk;
}

// Calls one slot of a layer's OpEnv. An empty slot has nothing to do.
template <class Slot, class... Context>
Result callEnv(QenN_Net& net, Ref<QenN_Layer> layer, Slot OpEnvClass::*slot, Context... context) {
  const Ref<QenN_OpEnv> env = net[layer].env;
  const OpEnvClass* envClass = classOf(net, env);
  if (envClass == nullptr) return Result::kBadArgument;
  return envClass->*slot != nullptr ? (envClass->*slot)(net, env, layer, context...) : Result::kOk;
}

template <class Slot, class... Context>
Result callEveryEnv(QenN_Net& net, const LayerLists& lists, Slot slot, Context... context) {
  return forEachLayer(net, lists,
                      [&](Ref<QenN_Layer> layer) { return callEnv(net, layer, slot, context...); });
}

const LayerLists& layersToRun(const QenN_Net& net) {
  return net.has(NetFlag::kPartialRun) ? net.partialLayers : net.layers;
}

void updateIo(QenN_Net& net, NetFlag changed, const LayerVector& layers) {
  if (!net.has(changed)) return;
  for (const Ref<QenN_Layer> layer : net.items(layers)) {
    static_cast<void>(callEnv(net, layer, &OpEnvClass::updateIo));
  }
  net.clear(changed);
  net.set(NetFlag::kPrepareNeeded);
}

// A four-dimensional CPU operator computes one slice for each channel: an output of another depth
// would keep the rest of its slices unwritten, and an empty input holds no slice to read. Deeper
// inputs give their first slice.
Result checkCpuDepths(QenN_Net& net) {
  return forEachLayer(net, layersToRun(net), [&](Ref<QenN_Layer> layer) {
    const OpEnvClass* envClass = classOf(net, net[layer].env);
    if (envClass == nullptr || cpuClassWalksDepth(envClass->id)) return Result::kOk;
    const LayerView op(net, net[layer]);
    for (const QenN_Tensor& output : op.outputs) {
      if (output.dims.d != 1) return Result::kBadArgument;
    }
    for (const QenN_Tensor& input : op.inputs) {
      if (input.dims.d < 1) return Result::kBadArgument;
    }
    return Result::kOk;
  });
}

Ref<QenN_Layer> entryOf(QenN_Net& net, const LayerVector& layers, uint32_t index) {
  return index < layers.count ? net.items(layers)[index] : Ref<QenN_Layer>{};
}

// The blocks that the OpEnvs name by index, and what each keeps there.
std::vector<BlockUse> namedBlocks(QenN_Net& net) {
  std::vector<BlockUse> uses;
  forEachLayer(net, net.layers, [&](Ref<QenN_Layer> layer) {
    const Ref<QenN_OpEnv> env = net[layer].env;
    const OpEnvClass* envClass = classOf(net, env);
    if (envClass == nullptr || envClass->useBlocks == nullptr) return;
    envClass->useBlocks(
        net, env, layer,
        [](void* state, BlockUse use) {
          static_cast<std::vector<BlockUse>*>(state)->push_back(use);
        },
        &uses);
  });
  return uses;
}

}  // namespace

Result QenN_SetupParams(QenN_Net& net) {
  QenN_BackendInstance& backend = *net.backend;
  return forEachLayer(net, net.layers, [&](Ref<QenN_Layer> layer) {
    for (const Ref<QenN_Tensor> param : net.items(net[layer].params)) {
      QENN_TRY(backend.table->setupParam(backend, net, param));
    }
    return Result::kOk;
  });
}

Result QenN_InitPass(QenN_Net& net) {
  const Ref<QenN_MemCtx> context = net.memoryContext;
  if (!context) return Result::kOk;
  const MemCtxClass* memory = classOf(net, context);
  if (memory == nullptr) return Result::kBadArgument;

  if (memory == &kOclMemCtxClass)
    QENN_TRY(QenN_OclMemCtx_CheckSizes(net, context, namedBlocks(net)));
  QENN_TRY(memory->allocate(net, context));
  for (const Ref<QenN_Tensor> tensor : net.items(net.tensors)) memory->bind(net, context, tensor);
  return callEveryEnv(net, net.layers, &OpEnvClass::init, context);
}

Result QenN_ReshapeAll(QenN_Net& net) {
  return forEachLayer(net, layersToRun(net), [&](Ref<QenN_Layer> layer) {
    const LayerClass* layerClass = classOf(net, layer);
    return layerClass != nullptr ? layerClass->reshape(net, layer) : Result::kBadArgument;
  });
}

Result QenN_PrepareIfDirty(QenN_Net& net) {
  updateIo(net, NetFlag::kInputsChanged, net.layers.inputs);
  updateIo(net, NetFlag::kOutputsChanged, net.layers.outputs);
  if (!net.has(NetFlag::kPrepareNeeded)) return Result::kOk;

  QENN_TRY(QenN_ReshapeAll(net));
  // Activations in a CPU pool or in Vulkan blocks must still fit them at their new sizes,
  // whichever call brought the shapes up to date: a shape read before a forward would otherwise
  // leave it unchecked.
  const Ref<QenN_MemCtx> context = net.memoryContext;
  const MemCtxClass* memory = context ? classOf(net, context) : nullptr;
  if (memory == &kCpuMemCtxClass) QENN_TRY(QenN_CpuMemCtx_CheckFit(net, context));
  if (memory == &kVkMemCtxClass) QENN_TRY(QenN_VkMemCtx_CheckFit(net, context));
  if (net.device == QenN_DeviceCode::kCpu) QENN_TRY(checkCpuDepths(net));
  QENN_TRY(callEveryEnv(net, net.layers, &OpEnvClass::prepare));
  net.clear(NetFlag::kPrepareNeeded);
  return Result::kOk;
}

Result acceptOption(QenN_Net& net, const QenN_OptionBlock* option) {
  if (!net.has(NetFlag::kExtended)) return option == nullptr ? Result::kOk : Result::kUnsupported;
  net.option = option;
  return Result::kOk;
}

Result forwardLayers(QenN_Net& net, const LayerLists& lists) {
  return callEveryEnv(net, lists, &OpEnvClass::forward);
}

Result QenN_ForwardAll(QenN_Net& net, const QenN_OptionBlock* option) {
  QENN_TRY(acceptOption(net, option));
  QENN_TRY(QenN_PrepareIfDirty(net));
  return forwardLayers(net, layersToRun(net));
}

void QenN_ReleasePass(QenN_Net& net) {
  const Ref<QenN_MemCtx> context = net.memoryContext;
  const MemCtxClass* memory = classOf(net, context);
  if (memory == nullptr) return;

  for (const Ref<QenN_Tensor> tensor : net.items(net.tensors)) memory->unbind(net, context, tensor);
  forEachLayer(net, net.layers, [&](Ref<QenN_Layer> layer) {
    static_cast<void>(callEnv(net, layer, &OpEnvClass::uninit, context));
  });
  memory->release(net, context);
}

void QenN_ReleaseParams(QenN_Net& net) {
  QenN_BackendInstance& backend = *net.backend;
  forEachLayer(net, net.layers, [&](Ref<QenN_Layer> layer) {
    for (const Ref<QenN_Tensor> param : net.items(net[layer].params)) {
      backend.table->releaseParam(backend, net, param);
    }
  });
  backend.table->releaseParam(backend, net, {});  // what it shares, even in a net without params
}

void QenN_ClearUserBuffers(QenN_Net& net) {
  for (const LayerVector& layers : {net.layers.inputs, net.layers.outputs}) {
    for (const auto layer : net.items(layers)) net[layer.as<QenN_IoLayer>()].caller.data = nullptr;
  }
}

Result QenN_RunHooks(QenN_Net& net, void* argument) {
  QenN_BackendInstance& backend = *net.backend;
  if (backend.table->setupExternalBuffer != nullptr) {
    QENN_TRY(backend.table->setupExternalBuffer(backend, net, argument));
  }
  return forEachLayer(net, net.layers, [&](Ref<QenN_Layer> layer) {
    if (!hasCode(net, layer, QenN_LayerCode::kInstanceNorm) &&
        !hasCode(net, layer, QenN_LayerCode::kInstanceNormMad)) {
      return Result::kOk;
    }
    return callEnv(net, layer, &OpEnvClass::hook);
  });
}

Result QenN_RunBackendSync(QenN_Net& net) {
  QenN_BackendInstance& backend = *net.backend;
  const auto sync = backend.table->syncExternalBuffer;
  return sync != nullptr ? sync(backend, net) : Result::kOk;
}

Result QenN_GenerateOpEnvs(QenN_Net& net) {
  QenN_BackendInstance& backend = *net.backend;
  if (backend.table->chooseOpEnv == nullptr) return Result::kUnsupported;
  return forEachLayer(net, net.layers, [&](Ref<QenN_Layer> layer) {
    const LayerClass* layerClass = classOf(net, layer);
    QENN_TRY_OR_REPORT(backend.table->chooseOpEnv(backend, net, layer),
                       "Generate OpEnv for Op Type : %d failed!\n",
                       layerClass != nullptr ? toInt(layerClass->code) : -1);
    return Result::kOk;
  });
}

Ref<std::byte> QenN_FindParamById(QenN_Net& net, uint32_t id) {
  if (!net.has(NetFlag::kExtended)) return {};
  const std::span<uint32_t> ids = net.items(net.parameterIds);
  const uint32_t index = QenN_BinarySearchU32(ids.data(), static_cast<int32_t>(ids.size()), id);
  return index < net.parameterValues.count ? net.items(net.parameterValues)[index]
                                           : Ref<std::byte>{};
}

Ref<QenN_Layer> QenN_FindInput(QenN_Net* net, uint32_t index) {
  return net != nullptr ? entryOf(*net, net->layers.inputs, index) : Ref<QenN_Layer>{};
}

Ref<QenN_Layer> QenN_FindOutput(QenN_Net* net, uint32_t index) {
  return net != nullptr ? entryOf(*net, net->layers.outputs, index) : Ref<QenN_Layer>{};
}

}  // namespace zephyl::nn
