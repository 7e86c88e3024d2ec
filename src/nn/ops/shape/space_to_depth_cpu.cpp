#include "nn/core/cpu_env.h"
#include "nn/core/tensor_copy.h"
#include "nn/ops/shape/space_to_depth.h"

namespace zephyl::nn {
namespace {

// One copy for each position in the block: the input seen every block-th pixel from there, into
// the channels that the mode gives that position.
template <class T>
void moveBlocks(const LayerView& op, int block, uint32_t mode) {
  const TensorView<const T> in = viewOf<const T>(op.input());
  const TensorView<T> out = viewOf<T>(op.output());
  const int channels = in.dims.c;
  for (int dy = 0; dy < block; ++dy) {
    for (int dx = 0; dx < block; ++dx) {
      const int position = dy * block + dx;
      TensorView<const T> from = in;
      from.data += dy * in.pitches.row + dx * in.pitches.column;
      from.pitches.row *= block;
      from.pitches.column *= block;
      from.dims = out.dims;
      from.dims.c = channels;
      TensorView<T> to = out.part(Dims::kC, position * channels, channels);
      if (mode == 1) {
        to = out;
        to.data += position * out.pitches.channel;
        to.pitches.channel *= block * block;
        to.dims.c = channels;
      }
      copyElements(from, to);
    }
  }
}

}  // namespace

Result QenN_SpaceToDepthCpuEnv::forward(const Op<Layer>& op) {
  const QenN_DataType type = op.input().dataType;
  if (type == QenN_DataType::kUint8) {
    return QENN_FAIL(Result::kUnsupported, "[ERROR]: Unsupported data type in depth2space.");
  }
  if (type != QenN_DataType::kFloat32 || !detail::allTensorsHold(op, type)) {
    return Result::kBadArgument;
  }
  // Another mode would leave the output unwritten.
  if (op.layer.mode > Layer::kLastMode) return Result::kUnsupported;
  if (op.input().data.get() == nullptr || op.output().data.get() == nullptr) {
    return Result::kBadArgument;
  }
  moveBlocks<float>(op, op.layer.block, op.layer.mode);
  return Result::kOk;
}

}  // namespace zephyl::nn
