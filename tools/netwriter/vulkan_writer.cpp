// Vulkan nets: every block is a device tensor of four-channel texels, made when the net is
// created. One image serves both memory modes. Params are stored as the operator packed them.

#include <algorithm>

#include "imgcore/numeric.h"
#include "netwriter/device_writer.h"
#include "nn/core/containers.h"
#include "nn/engine/partial_run.h"
#include "nn/gpu/vulkan/memory_context.h"

namespace zephyl::nn::writer {
namespace {

class VulkanWriter final : public DeviceWriter {
 public:
  // Shaders take their sizes from pushed dims; nothing is padded in the record.
  Alignment alignmentOf(const QenN_Tensor& /*activation*/) const override { return kUnpadded; }

  // Texels across, down, and one slice for each four channels of each depth and batch item.
  BlockShape blockOf(const QenN_Tensor& activation) const override {
    const Dims& dims = activation.dims;
    return {activation.dataType,
            Layout::kNchw,
            {dims.w, dims.h, int64_t{dims.n} * dims.d * ((dims.c + 3) / 4)}};
  }

  std::vector<std::byte> storeParam(QenN_Tensor& param,
                                    std::span<const std::byte> dense) const override {
    param.alignment = kUnpadded;
    return {dense.begin(), dense.end()};
  }

  void bind(const Operation& operation, Node& node) const override { operation.bindVulkan(node); }

  std::vector<uint32_t> writeMemoryContext(QenN_Net& net,
                                           std::span<const BlockShape> blocks) const override {
    const Ref<QenN_VkMemCtx> ref = arenaNew<QenN_VkMemCtx>(net);
    require(ref && QenN_Vector_Init(net, net[ref].records, static_cast<uint32_t>(blocks.size())),
            "the arena is full");
    net.memoryContext = ref.as<QenN_MemCtx>();
    const LayerLists& layers = net.layers;
    const uint32_t layerCount = layers.inputs.count + layers.middle.count + layers.outputs.count;
    net.workspaceSize = net.offersLevel(2) ? partialRunWorkspaceBytes(layerCount) : 0;

    std::vector<uint32_t> indices;
    for (const BlockShape& shape : blocks) {
      QenN_VkMemCtx::Record record;
      record.width = saturateCast<uint32_t>(shape.extents[0]);
      record.height = saturateCast<uint32_t>(shape.extents[1]);
      record.channels = saturateCast<uint32_t>(shape.extents[2] * 4);
      record.dataType = shape.dataType;
      QenN_Vector<QenN_VkMemCtx::Record>& records = net[ref].records;
      indices.push_back(records.count);
      ++records.count;  // the capacity was set above
      net.items(records).back() = record;
    }
    return indices;
  }
};

}  // namespace

const DeviceWriter& vulkanWriter() {
  static const VulkanWriter kWriter;
  return kWriter;
}

}  // namespace zephyl::nn::writer
