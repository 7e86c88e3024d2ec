// OpenCL nets: every block is a device object. One image serves both memory modes.

#include <algorithm>
#include <cstring>

#include "imgcore/numeric.h"
#include "netwriter/device_writer.h"
#include "nn/core/containers.h"
#include "nn/engine/partial_run.h"
#include "nn/gpu/opencl/backend.h"
#include "nn/gpu/opencl/memory_context.h"
#include "nn/gpu/opencl/tensor_memory.h"

namespace zephyl::nn::writer {
namespace {

// The record is linked before the caller fills it in through the returned reference.
template <class T>
T& append(QenN_Net& net, QenN_Vector<Ref<T>>& records) {
  const Ref<T> record = arenaNew<T>(net);
  require(QenN_Vector_Append(net, records, record), "the arena is full");
  return net[record];
}

class OpenClWriter final : public DeviceWriter {
 public:
  // Whole quads in every direction, so that a tile that hangs over an edge stays inside its plane.
  Alignment alignmentOf(const QenN_Tensor& activation) const override {
    const Dims& dims = activation.dims;
    // Only width, height and channels are padded; the last two words stay at 1.
    return {alignUp(dims.w, kOclQuad), alignUp(dims.h, kOclQuad), alignUp(dims.c, kOclQuad), 1, 1};
  }

  // All layouts of activations are stacks of planes, and can share a block.
  BlockShape blockOf(const QenN_Tensor& activation) const override {
    return {activation.dataType, Layout::kNchw, oclBlockExtents(activation)};
  }

  // In the form of a buffer-mode view, which is then used where it lies.
  std::vector<std::byte> storeParam(QenN_Tensor& param,
                                    std::span<const std::byte> dense) const override {
    const bool planar = isPlanarOnDevice(param.layout);
    // Set before the geometry is taken, as that is worked out from the param record.
    param.alignment = planar ? alignmentOf(param) : kUnpadded;
    const auto [extents, pitches] = oclParamGeometry(param).value();
    const size_t size = elementSize(param.dataType);
    // Params that are not planar get whole quads of slices, though only extents.d2 of them receive
    // data.
    const int32_t slices = planar ? extents.d2 : alignUp(extents.d2, kOclQuad);

    // The vector starts zeroed, so the gaps after rows and the added slices hold zeros.
    std::vector<std::byte> stored(pitches.slice * slices * size);
    const size_t rowBytes = extents.d0 * size;
    // The dense rows follow each other without gaps, while the stored ones are spaced by the
    // pitches, which count elements. With d1 = 3, row 7 is row 1 of slice 2 and starts at 2 *
    // pitches.slice + pitches.row.
    for (int64_t row = 0; row < int64_t{extents.d1} * extents.d2; ++row) {
      const int64_t start = row / extents.d1 * pitches.slice + row % extents.d1 * pitches.row;
      std::memcpy(&stored[start * size], &dense[row * rowBytes], rowBytes);
    }
    return stored;
  }

  void bind(const Operation& operation, Node& node) const override { operation.bindOpenCl(node); }

  std::vector<uint32_t> writeMemoryContext(QenN_Net& net,
                                           std::span<const BlockShape> blocks) const override {
    const Ref<QenN_OclMemCtx> ref = arenaNew<QenN_OclMemCtx>(net);
    const auto count = static_cast<uint32_t>(blocks.size());
    require(ref && QenN_Vector_Init(net, net[ref].slotCells, count) &&
                QenN_Vector_Init(net, net[ref].blocks, count),
            "the arena is full");
    net.memoryContext = ref.as<QenN_MemCtx>();
    const LayerLists& layers = net.layers;
    const uint32_t layerCount = layers.inputs.count + layers.middle.count + layers.outputs.count;
    // A net that offers level 2 needs a workspace that grows with its number of layers; any other
    // takes the fixed size.
    net.workspaceSize =
        net.offersLevel(2) ? partialRunWorkspaceBytes(layerCount) : kOclWorkspaceBytes;

    // The result runs parallel to `blocks`: entry i is the index of the device block made for
    // shape i. The index is the list's count before the append, so from an empty list three shapes
    // give 0, 1 and 2. Each slot cell starts out holding the index of its own block.
    std::vector<uint32_t> indices;
    for (const BlockShape& shape : blocks) {
      indices.push_back(net[ref].blocks.count);
      append(net, net[ref].slotCells) = indices.back();
      QenN_Tensor& block = append(net, net[ref].blocks).tensor;
      block.dataType = shape.dataType;
      block.layout = shape.layout;
      // The extents travel in the first three alignment words of the block's tensor. They narrow
      // from 64 to 32 bits, and one that is too large becomes 2147483647 instead of wrapping.
      std::ranges::transform(shape.extents, block.alignment.begin(),
                             saturateCast<int32_t, int64_t>);
    }
    return indices;
  }
};

}  // namespace

const DeviceWriter& openClWriter() {
  // Built on the first call and kept until the program ends; the class has no data members, so one
  // constant instance serves every caller.
  static const OpenClWriter kWriter;
  return kWriter;
}

}  // namespace zephyl::nn::writer
