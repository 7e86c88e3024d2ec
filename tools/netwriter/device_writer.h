// All that the net writer needs to know of a device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "netwriter/graph.h"
#include "netwriter/memory_plan.h"

namespace zephyl::nn::writer {

class DeviceWriter {
 public:
  virtual ~DeviceWriter() = default;

  // The alignment words of an activation whose type, layout and dims are set.
  virtual Alignment alignmentOf(const QenN_Tensor& activation) const = 0;

  // The block that it needs with those words.
  virtual BlockShape blockOf(const QenN_Tensor& activation) const = 0;

  // Sets a param's alignment words and gives its bytes, padded with zeros to what the device reads.
  // `dense` holds its elements in N, C, D, H, W order.
  virtual std::vector<std::byte> storeParam(QenN_Tensor& param,
                                            std::span<const std::byte> dense) const = 0;

  // Calls the operation's bind function for this device.
  virtual void bind(const Operation& operation, Node& node) const = 0;

  // Writes the memory context, in which block i is slot i + 1, and sets the header's memoryContext
  // and workspaceSize. Gives, for each block, the word by which an OpEnv names it as scratch.
  virtual std::vector<uint32_t> writeMemoryContext(QenN_Net& net,
                                                   std::span<const BlockShape> blocks) const = 0;
};

const DeviceWriter& cpuWriter();
const DeviceWriter& openClWriter();
const DeviceWriter& vulkanWriter();

// Throws for a device that has none.
const DeviceWriter& deviceWriter(QenN_DeviceCode device);

}  // namespace zephyl::nn::writer
