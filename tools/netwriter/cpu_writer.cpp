// CPU nets: every block is a range of bytes in the workspace.

#include <algorithm>
#include <limits>

#include "netwriter/device_writer.h"
#include "nn/core/cpu_memory_context.h"
#include "nn/engine/choosers.h"
#include "nn/engine/devices.h"
#include "nn/ops/quant/arrangement.h"

namespace zephyl::nn::writer {
namespace {

constexpr int64_t kBlockAlignment = 64;  // a cache line

class CpuWriter final : public DeviceWriter {
 public:
  Alignment alignmentOf(const QenN_Tensor& activation) const override {
    if (activation.layout != Layout::kNcdhw) return cpuAlignment(activation.dataType);
    // For NCDHW the first four words are fixed, and only the last depends on the type: 8 for
    // uint8, 4 for the rest.
    return {1, 1, 1, 1, activation.dataType == QenN_DataType::kUint8 ? 8 : 4};
  }

  BlockShape blockOf(const QenN_Tensor& activation) const override {
    // A tensor in an accelerator's form holds more padding than the CPU's own rule gives.
    const size_t bytes = std::max(cpuByteSize(activation), fixedPointBytes(activation));
    // All bytes go into the first extent, so elements() is a byte count and the planner weighs CPU
    // blocks in bytes.
    return {.extents = {static_cast<int64_t>(bytes), 1, 1}};
  }

  std::vector<std::byte> storeParam(QenN_Tensor& /*param*/,
                                    std::span<const std::byte> dense) const override {
    // The dense bytes are stored as they come, without padding, and the param is left unchanged.
    return {dense.begin(), dense.end()};
  }

  void bind(const Operation& operation, Node& node) const override { operation.bindCpu(node); }

  std::vector<uint32_t> writeMemoryContext(QenN_Net& net,
                                           std::span<const BlockShape> blocks) const override {
    require(net.version.build >= kBiasedBlocksFromBuild, "the build is too old to be written");
    const QenN_Backend& backend = cpuBackend();
    // This call fills net.memoryContext, so the context can be looked up only after it.
    const Result created =
        backend.createMemoryContext(*backend.getInstance(), net, &net.memoryContext);
    require(created == Result::kOk, "the arena is full");
    auto& context = net[net.memoryContext.as<QenN_CpuMemCtx>()];

    std::vector<uint32_t> offsets;
    for (const BlockShape& block : blocks) {
      // Sizes are rounded up to whole cache lines, 100 bytes to 128. A size beyond 32 bits is
      // clamped instead of wrapping to a small one.
      const auto bytes = saturateCast<uint32_t>(alignUp(block.elements(), kBlockAlignment));
      offsets.push_back(QenN_CpuMemCtx_AddBlock(net, context, bytes));
      require(offsets.back() != 0, "the net needs more memory than a workspace can hold");
    }
    // Planning waits until the last block is added, and poolSize is read only after it.
    kCpuMemCtxClass.plan(net, net.memoryContext);
    net.workspaceSize = context.poolSize;
    return offsets;
  }
};

}  // namespace

// One stateless writer, made on first use, whose address stays good for builders that keep a
// reference to it.
const DeviceWriter& cpuWriter() {
  static const CpuWriter kWriter;
  return kWriter;
}

}  // namespace zephyl::nn::writer
