#include "nn/engine/choosers.h"

#include <algorithm>
#include <span>

#include "nn/engine/registry.h"
#include "nn/ops/convolution/convolution.h"

namespace zephyl::nn {
namespace {

struct Row {
  int code;
  ClassId forFloat;
  ClassId forQuantized;
};

constexpr Row both(int code, ClassId id) { return {code, id, id}; }
constexpr Row floatOnly(int code, ClassId id) { return {code, id, 0}; }

constexpr Row kCpuClasses[] = {
    both(0, 0x6C),         both(1, 0x6B),         both(2, 0x6D),         both(3, 0x6E),
    both(4, 0x6F),         both(5, 0x85),         both(6, 0x86),         both(7, 0xFD),
    both(8, 0xFC),         both(9, 0x70),         both(10, 0xFE),        both(11, 0x102),
    floatOnly(13, 0x33C),  both(14, 0x71),        both(15, 0x83),        both(16, 0x101),
    both(17, 0xFF),        both(18, 0x103),       both(19, 0x100),       floatOnly(20, 0x17A),
    both(21, 0x84),        both(23, 0x104),       both(25, 0x198),       both(27, 0x1C1),
    floatOnly(28, 0x1CB),  floatOnly(29, 0x412),  both(33, 0x19A),       floatOnly(34, 0x105),
    both(35, 0x1DD),       both(36, 0x112),       floatOnly(37, 0x199),  both(38, 0x285),
    both(40, 0x267),       both(42, 0x2AF),       both(43, 0x268),       floatOnly(44, 0x26E),
    floatOnly(45, 0x33E),  {48, 0x34A, 0x408},    both(50, 0x270),       floatOnly(51, 0x17B),
    both(52, 0x26D),       floatOnly(55, 0x1BE),  floatOnly(59, 0x26F),  both(60, 0x26C),
    both(61, 0x40A),       floatOnly(63, 0x275),  both(64, 0x2C0),       both(67, 0x2BF),
    both(69, 0x284),       floatOnly(70, 0x41D),  both(71, 0x288),       both(73, 0x28D),
    both(74, 0x2A9),       both(75, 0x2AA),       both(76, 0x2AD),       both(77, 0x2AB),
    both(78, 0x2AE),       both(79, 0x2AC),       both(80, 0x2B1),       both(81, 0x2B0),
    both(83, 0x2B5),       both(85, 0x2BC),       both(88, 0x2E1),       both(89, 0x2DF),
    both(90, 0x2E0),       both(91, 0x2E2),       both(92, 0x2E3),       both(93, 0x2E4),
    both(94, 0x2E5),       both(98, 0x2E7),       both(99, 0x2E8),       both(100, 0x2E9),
    both(101, 0x2E6),      floatOnly(102, 0x338), floatOnly(103, 0x34E), both(104, 0x3E7),
    floatOnly(111, 0x41C), floatOnly(116, 0x3D0), both(119, 0x3E0),      both(121, 0x3DF),
};

constexpr Row kCpuClasses5d[] = {
    both(1, 0x6B),   both(10, 0x365), both(15, 0x366),
    both(27, 0x367), both(57, 0x363), both(65, 0x364),
};

constexpr Row kVulkanClasses[] = {
    {0, 0x260, 0x425},  {1, 0x25C, 0x424},    {2, 0x256, 0x41E},  {3, 0x258, 0x420},
    {5, 0x257, 0x422},  {6, 0x259, 0x423},    both(7, 0x3B6),     both(8, 0x3B4),
    {9, 0x25B, 0x427},  {10, 0x3B5, 0x421},   {11, 0x37E, 0x429}, {15, 0x25A, 0x41F},
    both(16, 0x396),    both(17, 0x3A0),      both(18, 0x39D),    both(21, 0x345),
    {23, 0x25F, 0x428}, both(25, 0x25D),      both(26, 0x3B7),    both(27, 0x394),
    {28, 0x39C, 0x426}, both(29, 0x39E),      both(33, 0x346),    both(34, 0x397),
    both(35, 0x344),    both(36, 0x25E),      both(37, 0x392),    {38, 0x390, 0x42A},
    both(41, 0x393),    {42, 0x391, 0x42B},   both(43, 0x395),    both(44, 0x399),
    both(46, 0x3B8),    both(47, 0x39F),      both(48, 0x3B2),    both(52, 0x398),
    both(57, 0x414),    both(61, 0x3B3),      both(68, 0x3B0),    both(69, 0x3AF),
    both(76, 0x40F),    floatOnly(77, 0x413), both(102, 0x3B1),   both(104, 0x39A),
    both(105, 0x409),   both(107, 0x38E),     both(108, 0x39B),   both(109, 0x38F),
};

constexpr ClassId kCpuOutput = 0x6C;
constexpr ClassId kCachedConvolution = 0x36F;

ClassId findClass(std::span<const Row> rows, QenN_LayerCode code, bool quantized) {
  const auto row = std::find_if(rows.begin(), rows.end(),
                                [&](const Row& entry) { return entry.code == toInt(code); });
  if (row == rows.end()) return 0;
  return quantized ? row->forQuantized : row->forFloat;
}

bool suitsCachedConvolution(const Op<QenN_ConvLayer>& op) {
  const QenN_ConvParam& conv = op.layer.param;
  if (op.inputs.size() != 1 || op.outputs.size() != 1) return false;
  if (conv.dilation_h != 1 || conv.dilation_w != 1 || conv.split_count != 1 ||
      conv.pad_type != QenN_PadType::kConstant) {
    return false;
  }

  const auto isSquare = [&](int kernel, int stride) {
    return conv.kernel_h == kernel && conv.kernel_w == kernel && conv.stride_h == stride &&
           conv.stride_w == stride;
  };
  const bool depthwise = op.layer.isDepthwise(op);
  const bool is3x3 = isSquare(3, 1) || isSquare(3, 2);
  // A single channel counts as depthwise, for which there is no cached 1x1 kernel.
  if (depthwise ? !is3x3 : conv.group != 1 || !(is3x3 || isSquare(1, 1))) return false;

  if (op.output().dataType == QenN_DataType::kUint16) return false;
  if (op.output().dataType == QenN_DataType::kUint8) return conv.per_channel == 0;
  return conv.pad_value == 0.0F && conv.activation <= Activation::kPrelu;
}

ClassId fiveDimensionalClass(QenN_Tensor& output, QenN_LayerCode code) {
  const bool quantized = output.dataType == QenN_DataType::kUint8;
  if (!quantized && output.dataType != QenN_DataType::kFloat32) return 0;
  output.alignment = output.layout == Layout::kNcdhw ? Alignment{1, 1, 1, 1, quantized ? 8 : 4}
                                                     : cpuAlignment(output.dataType);
  return findClass(kCpuClasses5d, code, quantized);
}

ClassId fourDimensionalClass(QenN_Tensor& output, QenN_LayerCode code) {
  if (code != QenN_LayerCode::kExternalSubnet && code != QenN_LayerCode::kFixPoint) {
    output.alignment = cpuAlignment(output.dataType);
  }
  const bool quantized =
      output.dataType == QenN_DataType::kUint8 || output.dataType == QenN_DataType::kUint16;
  return findClass(kCpuClasses, code, quantized);
}

template <auto ClassFor>
Result chooseOpEnv(QenN_Net& net, Ref<QenN_Layer> layer) {
  const LayerClass* layerClass = classOf(net, layer);
  if (layerClass == nullptr || net[layer].env) return Result::kBadArgument;
  net[layer].env = {QenN_Object_Create(net, ClassTag::of(ClassFor(net, layer, layerClass->code)))};
  return net[layer].env ? Result::kOk : Result::kNoMemory;
}

}  // namespace

Alignment cpuAlignment(QenN_DataType type) {
  switch (type) {
    case QenN_DataType::kUint8:
      return {1, 1, 1, 8, 1};
    case QenN_DataType::kFloat16:
    case QenN_DataType::kUint16:
      return {1, 1, 1, 4, 1};
    default:
      return {1, 4, 1, 1, 1};
  }
}

ClassId cpuClassFor(QenN_Net& net, Ref<QenN_Layer> layer, QenN_LayerCode code) {
  const LayerView op(net, net[layer]);
  const bool inputIs5d = !op.inputs.empty() && op.input().layout == Layout::kNcdhw;
  if (code == QenN_LayerCode::kOutput) {
    if (!op.inputs.empty() && !inputIs5d) op.input().alignment = cpuAlignment(op.input().dataType);
    return kCpuOutput;
  }

  // Of several outputs, the last one that has a class decides.
  ClassId chosen = op.outputs.empty() && !inputIs5d ? findClass(kCpuClasses, code, false) : 0;
  for (QenN_Tensor& output : op.outputs) {
    const ClassId found = inputIs5d || output.layout == Layout::kNcdhw
                              ? fiveDimensionalClass(output, code)
                              : fourDimensionalClass(output, code);
    if (found != 0) chosen = found;
  }
  if (chosen != 0 && code == QenN_LayerCode::kConvolution && suitsCachedConvolution({net, layer})) {
    return kCachedConvolution;
  }
  return chosen;
}

bool cpuClassWalksDepth(ClassId id) {
  return id == kCpuOutput || std::ranges::any_of(kCpuClasses5d, [id](const Row& row) {
           return row.forFloat == id || row.forQuantized == id;
         });
}

ClassId vulkanClassFor(QenN_Net& net, Ref<QenN_Layer> layer, QenN_LayerCode code) {
  const LayerView op(net, net[layer]);
  const QenN_Tensor* deciding = (code == QenN_LayerCode::kOutput ? op.inputs : op.outputs).find(0);
  return findClass(kVulkanClasses, code,
                   deciding != nullptr && deciding->dataType == QenN_DataType::kUint8);
}

Result chooseCpuOpEnv(QenN_BackendInstance& /*backend*/, QenN_Net& net, Ref<QenN_Layer> layer) {
  return chooseOpEnv<cpuClassFor>(net, layer);
}

Result chooseVulkanOpEnv(QenN_BackendInstance& /*backend*/, QenN_Net& net, Ref<QenN_Layer> layer) {
  return chooseOpEnv<vulkanClassFor>(net, layer);
}

}  // namespace zephyl::nn
