#include "nn/ops/shape/concat_vulkan.h"

#include <algorithm>
#include <cstdint>

#include "nn/core/net.h"

namespace zephyl::nn::vulkan_concat {
namespace {

constexpr int kMaxParts = 16;  // the most that eight pipelines could read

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
  // Read element by element (halves two to a word), so a table rather than texels.
  return vulkanUploadTable(op, 0, constant.dims.elements());
}

// The parts along the axis, in the texels' coordinates: W 0, H 1, C 2, batch 3.
struct Parts {
  int32_t axis = 3;
  int32_t texel = 1;  // elements along the axis in one texel: 4 for C
  int count = 0;
  int constant = -1;                            // the part that is the constant
  std::array<int32_t, kMaxParts + 1> begins{};  // begins[count] is the output's length
  std::array<const QenN_Tensor*, kMaxParts> tensors{};

  int32_t texels() const { return (begins[static_cast<size_t>(count)] + texel - 1) / texel; }
  // The part that holds element e of the axis.
  int at(int32_t e) const {
    int part = 0;
    while (part + 1 < count && e >= begins[static_cast<size_t>(part + 1)]) ++part;
    return part;
  }
  int inputsIn(int first, int last) const {
    return last - first + 1 - (constant >= first && constant <= last ? 1 : 0);
  }
};

// One pipeline's share: texels [start, start + length) along the axis, parts first to last.
struct Range {
  int32_t start = 0;
  int32_t length = 0;
  int first = 0;
  int last = 0;
};
struct Plan {
  std::array<Range, kMaxPipelines> ranges{};
  int count = 0;
};

Result partsOf(const Op<QenN_ConcatLayer>& op, Parts& parts) {
  const Dims& out = op.output().dims;
  const QenN_Tensor* constant = constantOf(op);
  const int word = joinedWord(op);
  if (joinedLength(op, constant, word) != out[word]) return Result::kShapeMismatch;
  int32_t unit = 1;  // batch entries for one step along the word
  switch (word) {
    case Dims::kW:
      parts.axis = 0;
      break;
    case Dims::kH:
      parts.axis = 1;
      break;
    case Dims::kC:
      parts.axis = 2;
      parts.texel = 4;
      break;
    case Dims::kN:
      unit = out.d;
      break;
    default:
      // Depth slices of several batch items do not follow each other.
      if (out.n != 1) return Result::kUnsupported;
  }
  if (op.inputs.size() + (constant != nullptr ? 1 : 0) > kMaxParts) return Result::kBadArgument;
  const auto add = [&](const QenN_Tensor& tensor) {
    const auto i = static_cast<size_t>(parts.count);
    parts.tensors[i] = &tensor;
    parts.begins[i + 1] = parts.begins[i] + tensor.dims[word] * unit;
    ++parts.count;
  };
  for (const QenN_Tensor& input : op.inputs) add(input);
  if (constant != nullptr) {
    parts.constant = parts.count;
    add(*constant);
  }
  return Result::kOk;
}

// Ranges as long as five inputs allow, from the first texel on. A texel meets at most four parts,
// so every range holds at least one.
Result planOf(const Parts& parts, Plan& plan) {
  const int32_t texels = parts.texels();
  const int32_t end = parts.begins[static_cast<size_t>(parts.count)];
  const auto lastPartOf = [&](int32_t texelEnd) {
    return parts.at(std::min(texelEnd * parts.texel, end) - 1);
  };
  for (int32_t start = 0; start < texels;) {
    if (plan.count == kMaxPipelines) return Result::kBadArgument;
    const int first = parts.at(start * parts.texel);
    int32_t stop = start + 1;
    while (stop < texels && parts.inputsIn(first, lastPartOf(stop + 1)) <= kMaxInputs) ++stop;
    plan.ranges[static_cast<size_t>(plan.count++)] = {start, stop - start, first, lastPartOf(stop)};
    start = stop;
  }
  return Result::kOk;
}

Result record(const Op<QenN_ConcatLayer>& op, VkStep& step, const Parts& parts,
              const Range& range) {
  const QenN_Tensor& output = op.output();
  const Dims& out = output.dims;
  std::array<VulkanTensor*, 8> tensors{};
  std::array<int32_t, kMaxInputs + 1> lengths{};
  std::array<float, 2 * (kMaxInputs + 2)> quant{};  // read by the 8-bit form only
  int local = 0;
  int constantPart = -1;
  int slot = 0;
  for (int part = range.first; part <= range.last; ++part, ++local) {
    const QenN_Tensor& tensor = *parts.tensors[static_cast<size_t>(part)];
    const auto i = static_cast<size_t>(local);
    lengths[i] =
        parts.begins[static_cast<size_t>(part) + 1] - parts.begins[static_cast<size_t>(part)];
    quant[2 * i] = tensor.scale;
    quant[2 * i + 1] = static_cast<float>(tensor.zeroPoint);
    if (part == parts.constant) {
      constantPart = local;
    } else {
      tensors[static_cast<size_t>(slot++)] = vulkanTensorOf(tensor);
    }
  }
  // Slots without an input of their own repeat one. The constant is the last part, so the inputs'
  // slots are their part numbers.
  VulkanTensor* spare = vulkanTensorOf(op.input());
  for (int i = 0; i < kMaxInputs; ++i) {
    if (tensors[static_cast<size_t>(i)] == nullptr) tensors[static_cast<size_t>(i)] = spare;
  }
  tensors[5] = parts.constant >= 0
                   ? vulkanTensorOf(parts.tensors[static_cast<size_t>(parts.constant)])
                   : nullptr;
  const bool prelu = op.layer.activation == Activation::kPrelu;
  tensors[6] = prelu ? vulkanTensorOf(op.params.find(slopesIndex(op))) : nullptr;
  tensors[7] = vulkanTensorOf(output);
  quant[2 * (kMaxInputs + 1)] = output.scale;
  quant[2 * (kMaxInputs + 1) + 1] = static_cast<float>(output.zeroPoint);

  // The output's extent with the range along the axis.
  VulkanSize extent = vulkanExtentOf(out);
  const auto length = static_cast<uint32_t>(range.length);
  const auto c4 = static_cast<uint32_t>((out.c + 3) / 4);
  switch (parts.axis) {
    case 0:
      extent.x = length;
      break;
    case 1:
      extent.y = length;
      break;
    case 2:
      extent.z = static_cast<uint32_t>(out.n * out.d) * length;
      break;
    default:
      extent.z = length * c4;
  }
  return VkArguments(step)
      .tensors({tensors[0], tensors[1], tensors[2], tensors[3], tensors[4], tensors[5], tensors[6],
                tensors[7]})
      .words<4>({out.w, out.h, out.c, out.n * out.d})
      .words<4>({parts.axis, local, constantPart, static_cast<int32_t>(op.layer.activation)})
      .words(lengths)
      .floats(quant)
      .words<3>({range.start, range.length, parts.begins[static_cast<size_t>(range.first)]})
      .over(extent);
}

}  // namespace

Result init(const Op<QenN_ConcatLayer>& op, bool codes, std::string_view shader,
            FurtherSteps& further) {
  const QenN_ConcatLayer& layer = op.layer;
  const QenN_Tensor* constant = constantOf(op);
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
    QENN_TRY(vulkanUploadChannels(op, index, channels));
  }
  Parts parts;
  QENN_TRY(partsOf(op, parts));
  Plan plan;
  QENN_TRY(planOf(parts, plan));
  for (int k = 1; k < plan.count; ++k) {
    QENN_TRY(further[static_cast<size_t>(k - 1)].create(op.net, shader, op.output().dataType,
                                                        kBindings));
  }
  return Result::kOk;
}

Result prepare(const Op<QenN_ConcatLayer>& op, VkStep& step, FurtherSteps& further) {
  Parts parts;
  QENN_TRY(partsOf(op, parts));
  Plan plan;
  QENN_TRY(planOf(parts, plan));
  for (int k = 0; k < plan.count; ++k) {
    VkStep& pipeline = k == 0 ? step : further[static_cast<size_t>(k - 1)];
    // A reshape that needs more ranges than the net was made with.
    if (pipeline.pipeline == nullptr) return Result::kBadArgument;
    QENN_TRY(record(op, pipeline, parts, plan.ranges[static_cast<size_t>(k)]));
  }
  return Result::kOk;
}

void uninit(FurtherSteps& further) {
  for (VkStep& pipeline : further) pipeline.destroy();
}

}  // namespace zephyl::nn::vulkan_concat
