#include "nn/ops/shape/concat_vulkan.h"

#include "nn/core/net.h"

namespace zephyl::nn::vulkan_concat {
namespace {

// A lone input always takes the constant after it.
const QenN_Tensor* constantOf(const Op<QenN_ConcatLayer>& op) {
  const bool appends = op.inputs.size() == 1 || op.layer.hasConstant == 1;
  return appends ? op.params.find(0) : nullptr;
}

int slopesIndex(const Op<QenN_ConcatLayer>& op) { return constantOf(op) != nullptr ? 1 : 0; }

// The dims word that the layer joins along, as its shape rule reads it.
int joinedWord(const Op<QenN_ConcatLayer>& op) {
  const bool alone = op.inputs.size() == 1;
  return !alone && op.output().dims.d != 1 ? Dims::storedAxis(op.layer.axis) : op.layer.axis;
}

// The constant's dense elements, as the model stores them for Vulkan: float, or half in a half
// net. Depth slices would need an order of their own.
Result uploadConstant(const Op<QenN_ConcatLayer>& op, const QenN_Tensor& constant) {
  const QenN_DataType type = op.output().dataType;
  if (constant.dims.d != 1 || constant.dataType != type) return Result::kUnsupported;
  const auto bytes = static_cast<uint64_t>(constant.dims.elements() * elementSize(type));
  VulkanDestroyTensor(vulkanTensorOf(constant));
  QenN_Tensor& param = op.params[0];
  // Whole words, so that the last half can be read with its neighbour.
  param.data = VulkanCreateTensorFromHost(op.net.at<const std::byte>(param.paramOffset()), bytes,
                                          (bytes + 3) / 4 * 4);
  return param.data.get() != nullptr ? Result::kOk : Result::kNoMemory;
}

}  // namespace

Result init(const Op<QenN_ConcatLayer>& op, bool codes) {
  const QenN_ConcatLayer& layer = op.layer;
  const QenN_Tensor* constant = constantOf(op);
  // The pipeline has bindings for five inputs.
  if (op.inputs.size() > kMaxInputs) return Result::kBadArgument;
  if (layer.axis < 0 || layer.axis >= Dims::kCount) return Result::kBadArgument;
  if (layer.activation < Activation::kNone || layer.activation > Activation::kPrelu ||
      (codes && (constant != nullptr || layer.activation != Activation::kNone))) {
    return Result::kUnsupported;
  }
  if (constant != nullptr) QENN_TRY(uploadConstant(op, *constant));
  if (layer.activation == Activation::kPrelu) {
    const int index = slopesIndex(op);
    const QenN_Tensor* slopes = op.params.find(index);
    const int32_t channels = op.output().dims.c;
    if (slopes == nullptr || slopes->dims.elements() < channels) return Result::kBadArgument;
    QENN_TRY(vulkanUploadParam(op, index, (channels + 3) / 4));
  }
  return Result::kOk;
}

Result prepare(const Op<QenN_ConcatLayer>& op, VkStep& step) {
  const QenN_Tensor& output = op.output();
  const Dims& out = output.dims;
  const QenN_Tensor* constant = constantOf(op);
  const int word = joinedWord(op);
  if (joinedLength(op, constant, word) != out[word]) return Result::kShapeMismatch;
  // The texels' coordinates: W, H, C and the batch, n D + d.
  int32_t axis = 3;
  int32_t unit = 1;  // batch entries for one step along the word
  switch (word) {
    case Dims::kW:
      axis = 0;
      break;
    case Dims::kH:
      axis = 1;
      break;
    case Dims::kC:
      axis = 2;
      break;
    case Dims::kN:
      unit = out.d;
      break;
    default:
      // Depth slices of several batch items do not follow each other.
      if (out.n != 1) return Result::kUnsupported;
  }

  std::array<VulkanTensor*, 8> tensors{};
  std::array<int32_t, 6> lengths{};
  std::array<float, 14> quant{};  // read by the 8-bit form only
  int parts = 0;
  for (const QenN_Tensor& input : op.inputs) {
    tensors[static_cast<size_t>(parts)] = vulkanTensorOf(input);
    lengths[static_cast<size_t>(parts)] = input.dims[word] * unit;
    quant[static_cast<size_t>(2 * parts)] = input.scale;
    quant[static_cast<size_t>(2 * parts + 1)] = static_cast<float>(input.zeroPoint);
    ++parts;
  }
  const int constantPart = constant != nullptr ? parts : -1;
  if (constant != nullptr) lengths[static_cast<size_t>(parts++)] = constant->dims[word] * unit;
  for (int i = op.inputs.size(); i < kMaxInputs; ++i) {
    tensors[static_cast<size_t>(i)] = tensors[0];
  }
  tensors[5] = vulkanTensorOf(constant);
  const bool prelu = op.layer.activation == Activation::kPrelu;
  tensors[6] = prelu ? vulkanTensorOf(op.params.find(slopesIndex(op))) : nullptr;
  tensors[7] = vulkanTensorOf(output);
  quant[12] = output.scale;
  quant[13] = static_cast<float>(output.zeroPoint);
  return VkArguments(step)
      .tensors({tensors[0], tensors[1], tensors[2], tensors[3], tensors[4], tensors[5], tensors[6],
                tensors[7]})
      .words<4>({out.w, out.h, out.c, out.n * out.d})
      .words<4>({axis, parts, constantPart, static_cast<int32_t>(op.layer.activation)})
      .words(lengths)
      .floats(quant)
      .over(output);
}

}  // namespace zephyl::nn::vulkan_concat
