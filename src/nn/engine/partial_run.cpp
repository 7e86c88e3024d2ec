#include "nn/engine/partial_run.h"

#include <algorithm>
#include <span>

#include "nn/core/containers.h"
#include "nn/core/layer.h"

namespace zephyl::nn {
namespace {

using LayerRef = Ref<QenN_Layer>;

constexpr uint32_t kFeatureLevel = 2;

uint32_t layerCount(const QenN_Net& net) {
  return net.layers.inputs.count + net.layers.middle.count + net.layers.outputs.count;
}

// A list in borrowed memory.
struct ScratchList {
  LayerRef* entries;
  uint32_t capacity;
  uint32_t count = 0;

  Result push(LayerRef layer) {
    if (count == capacity) return Result::kListOverflow;
    entries[count++] = layer;
    return Result::kOk;
  }
  bool contains(LayerRef layer) const {
    return std::find(entries, entries + count, layer) != entries + count;
  }
};

// Some of the net's input or output layers, by index.
struct Choice {
  std::span<const LayerRef> layers;
  std::span<const uint32_t> indices;

  bool valid() const {
    return indices.size() <= layers.size() &&
           std::all_of(indices.begin(), indices.end(), [&](auto i) { return i < layers.size(); });
  }
  bool contains(LayerRef layer) const {
    return std::any_of(indices.begin(), indices.end(), [&](auto i) { return layers[i] == layer; });
  }
};

// Depth first from the outputs back to the inputs; `done` receives the layers in between.
Result search(QenN_Net& net, const Choice& inputs, const Choice& outputs, ScratchList stack,
              ScratchList visited, ScratchList& done) {
  for (size_t i = outputs.indices.size(); i-- > 0;) {
    QENN_TRY(stack.push(outputs.layers[outputs.indices[i]]));
  }
  while (stack.count > 0) {
    const LayerRef layer = stack.entries[stack.count - 1];
    if (visited.contains(layer)) {
      --stack.count;
      if (!done.contains(layer) && !inputs.contains(layer) && !outputs.contains(layer)) {
        QENN_TRY(done.push(layer));
      }
      continue;
    }
    if (!inputs.contains(layer)) {
      const TensorList sources(net, net[layer].inputs);
      if (sources.empty()) return Result::kListOverflow;
      for (int i = sources.size(); i-- > 0;) {
        if (!sources[i].producer) return Result::kListOverflow;
        QENN_TRY(stack.push(sources[i].producer));
      }
    }
    QENN_TRY(visited.push(layer));
  }
  return Result::kOk;
}

}  // namespace

Result QenN_BuildPartialLists(QenN_Net& net, const uint32_t* inputs, uint32_t inputCount,
                              const uint32_t* outputs, uint32_t outputCount, LayerRef* stack,
                              LayerRef* visited, LayerRef* done) {
  if (!net.offersLevel(kFeatureLevel)) return Result::kUnsupported;
  if (inputs == nullptr || outputs == nullptr || stack == nullptr || visited == nullptr ||
      done == nullptr) {
    return Result::kBadArgument;
  }
  const Choice chosenInputs{net.items(net.layers.inputs), {inputs, inputCount}};
  const Choice chosenOutputs{net.items(net.layers.outputs), {outputs, outputCount}};
  if (!chosenInputs.valid() || !chosenOutputs.valid()) return Result::kBadArgument;

  const uint32_t count = layerCount(net);
  ScratchList between{done, count};
  // Each array has room for every layer. A chain holds all of its layers on the stack at once,
  // so the stack may use all of that room.
  QENN_TRY(search(net, chosenInputs, chosenOutputs, {stack, count}, {visited, count}, between));

  LayerLists& lists = net.partialLayers;
  if (!QenN_Vector_Reserve(net, lists.inputs, inputCount) ||
      !QenN_Vector_Reserve(net, lists.middle, between.count) ||
      !QenN_Vector_Reserve(net, lists.outputs, outputCount)) {
    return Result::kNoMemory;
  }
  lists.inputs.count = lists.middle.count = lists.outputs.count = 0;
  for (const uint32_t i : chosenInputs.indices) {
    QenN_Vector_Append(net, lists.inputs, chosenInputs.layers[i]);
  }
  for (const LayerRef layer : net.items(net.layers.middle)) {
    if (between.contains(layer)) QenN_Vector_Append(net, lists.middle, layer);
  }
  for (const uint32_t i : chosenOutputs.indices) {
    QenN_Vector_Append(net, lists.outputs, chosenOutputs.layers[i]);
  }
  return Result::kOk;
}

Result QenN_SetPartialRun(QenN_Net& net, const uint32_t* inputs, uint32_t inputCount,
                          const uint32_t* outputs, uint32_t outputCount) {
  if (!net.offersLevel(kFeatureLevel)) return Result::kUnsupported;
  const uint32_t count = layerCount(net);
  if (net.workspaceSize < partialRunWorkspaceBytes(count)) return Result::kNoMemory;

  const auto array = [&](uint32_t index) {
    return net.at<LayerRef>(WorkspaceOffset{kOffsetBias + kPartialRunScratchStart +
                                            index * partialRunArrayBytes(count)});
  };
  QENN_TRY(QenN_BuildPartialLists(net, inputs, inputCount, outputs, outputCount, array(0), array(1),
                                  array(2)));
  net.set(NetFlag::kPartialRun);
  net.set(NetFlag::kPrepareNeeded);  // layers that an earlier choice left out missed its reshapes
  return Result::kOk;
}

}  // namespace zephyl::nn
