/*
 * Writes a 3-D convolution for the CPU and for OpenCL. describe stores the settings, and shape
 * inference then gives the bind methods the input's channels, from which they work out the inputs
 * of a group. The CPU path rearranges the weights into the order that `packing` names, in float or
 * 8-bit form, and sizes the scratch last, from the finished layer. The OpenCL path keeps the
 * weights in plain order and sets up a padding stage where there are pads. Params go in as
 * weights, bias, then slopes.
 */
#include "netwriter/ops/conv3d.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>
#include <type_traits>

#include "imgcore/numeric.h"
#include "nn/ops/volume/conv3d_cpu.h"
#include "nn/ops/volume/conv3d_opencl.h"
#include "nn/ops/volume/winograd3d.h"

namespace zephyl::nn::writer {
namespace {

constexpr int kBlock = kChannelBlock;

// The CPU's stored number of a pad type.
uint32_t cpuPadType(QenN_PadType type) {
  // The result is the type's position in the table; a type that is not listed gives the table's
  // length.
  const auto* found = std::find(std::begin(kConv3DCpuPadTypes), std::end(kConv3DCpuPadTypes), type);
  return static_cast<uint32_t>(found - std::begin(kConv3DCpuPadTypes));
}

// Plain weights of one type, reached as [output][input of the group][tap].
template <class T>
struct Plain {
  // A reference, so the vector has to outlive this view.
  const std::vector<T>& values;
  int inputs;  // of a group
  int taps;

  T at(int output, int input, int tap) const {
    // With 2 inputs and 27 taps, output 1, input 0, tap 5 is value (1 * 2 + 0) * 27 + 5 = 59.
    return values[static_cast<size_t>((output * inputs + input) * taps + tap)];
  }
};

// Lanes of missing output channels hold `empty`, which adds nothing.
template <class T>
std::vector<T> pack(const Plain<T>& w, const Conv3D& conv, int inputChannels, bool depthwise,
                    T empty) {
  const int outputs = conv.outputs;
  const int taps = w.taps;
  std::vector<T> packed;
  switch (conv.packing) {
    case Conv3DPacking::kTile:
      // Each output has a single input here, so the order is block, tap, lane. In blocks of 4, 6
      // outputs with 3 taps take 2 * 3 * 4 = 24 values, 6 of them `empty`.
      if (depthwise) {
        for (int b = 0; b < outputs; b += kBlock) {
          for (int t = 0; t < taps; ++t) {
            for (int k = 0; k < kBlock; ++k) {
              packed.push_back(b + k < outputs ? w.at(b + k, 0, t) : empty);
            }
          }
        }
        return packed;
      }
      // Groups are packed one after another and no block spans two of them. With 6 outputs in 2
      // groups, each group fills 3 lanes of its own block of 4 and leaves one `empty`.
      for (int g = 0; g < conv.groups; ++g) {
        const int per = outputs / conv.groups;
        for (int b = 0; b < per; b += kBlock) {
          for (int ic = 0; ic < w.inputs; ++ic) {
            for (int t = 0; t < taps; ++t) {
              for (int k = 0; k < kBlock; ++k) {
                packed.push_back(b + k < per ? w.at(g * per + b + k, ic, t) : empty);
              }
            }
          }
        }
      }
      return packed;
    case Conv3DPacking::kColumns:
      // Float columns are stored in plain order; the interleaving below is for the 8-bit weights.
      if (std::is_same_v<T, float>) return w.values;
      for (int b = 0; b < outputs; b += kBlock) {
        // r runs through the taps of every input in turn: with 27 taps, r = 30 is input 1, tap 3.
        for (int r = 0; r < inputChannels * taps; ++r) {
          for (int k = 0; k < kBlock; ++k) {
            packed.push_back(b + k < outputs ? w.at(b + k, r / taps, r % taps) : empty);
          }
        }
      }
      return packed;
    default:  // the slide way reads them plain
      return w.values;
  }
}

// U from kernels centred on `zero`. Float: [element][block of 4 outputs][input][4 outputs]. 8-bit:
// [element][pair of inputs][output, padded to fours][2], an odd last pair completed with zeros, so
// that one widening multiply-add of 16-bit pairs takes two inputs for each of several outputs.
template <class T, class Stored>
std::vector<Stored> packWinograd(const Plain<T>& w, int outputs, int inputs, double zero,
                                 double scale) {
  constexpr bool kPairs = std::is_same_v<Stored, int16_t>;
  const int blocks = (outputs + kBlock - 1) / kBlock;
  const int padded = blocks * kBlock;
  // Pairs need an even count, so 5 inputs are stored as 6.
  const int stored = kPairs ? (inputs + 1) / 2 * 2 : inputs;
  // Starts zeroed, and the loops write only real outputs and inputs; the lanes that fill up a
  // block or a pair therefore add nothing.
  std::vector<Stored> packed(static_cast<size_t>(kWinogradElements * padded * stored));
  for (int oc = 0; oc < outputs; ++oc) {
    for (int ic = 0; ic < inputs; ++ic) {
      double kernel[27];
      // The zero point comes off before the transform, so the stored values need no correction for
      // the weights' zero point later.
      for (int t = 0; t < 27; ++t) kernel[t] = static_cast<double>(w.at(oc, ic, t)) - zero;
      const auto u = winogradKernelTransform(kernel, scale);
      for (int e = 0; e < kWinogradElements; ++e) {
        // For 6 outputs (padded to 8) and 3 inputs, take element 1, output 5, input 2. The paired
        // form gives ((1 * 2 + 1) * 8 + 5) * 2 + 0 = 58, and the float form ((1 * 2 + 1) * 3 + 2)
        // * 4 + 1 = 45.
        const size_t index =
            kPairs ? ((static_cast<size_t>(e) * (stored / 2) + ic / 2) * padded + oc) * 2 + ic % 2
                   : ((static_cast<size_t>(e) * blocks + oc / kBlock) * inputs + ic) * kBlock +
                         oc % kBlock;
        // The cast drops any fraction, so the 16-bit form depends on a scale that makes the
        // elements whole.
        packed[index] = static_cast<Stored>(u[static_cast<size_t>(e)]);
      }
    }
  }
  return packed;
}

template <class T>
QenN_Tensor& addWeights(Node& node, const std::vector<T>& values, QenN_DataType type,
                        Conv3DPacking packing) {
  // The dims give only the number of stored values, padding lanes included, and the layout field
  // carries the packing's number in place of a real layout.
  return node.addPackedParam(std::as_bytes(std::span(values)), type,
                             {.n = static_cast<int32_t>(values.size())},
                             static_cast<Layout>(packing));
}

void addFloatParams(const Conv3D& conv, Node& node, bool depthwise) {
  const int inputs = node.input().dims.c / conv.groups;
  const Plain<float> plain{conv.weights, inputs, conv.kernel.volume()};
  require(std::ssize(conv.weights) == int64_t{conv.outputs} * inputs * conv.kernel.volume(),
          "the weights do not fit the convolution");
  if (conv.packing == Conv3DPacking::kWinograd) {
    addWeights(node, packWinograd<float, float>(plain, conv.outputs, inputs, 0.0, 1.0),
               QenN_DataType::kFloat32, conv.packing);
  } else {
    addWeights(node, pack(plain, conv, inputs, depthwise, 0.0F), QenN_DataType::kFloat32,
               conv.packing);
  }
  // An empty bias adds no param, in step with the bias_term of 0 that describe stores.
  if (!conv.bias.empty()) node.addChannelParam(conv.bias, conv.outputs);
  node.addSlopes(conv.activation, conv.slopes);
}

void addQuantizedParams(const Conv3D& conv, Node& node, bool depthwise) {
  const QuantizedConv3D& q = *conv.quantized;
  const int inputs = node.input().dims.c / conv.groups;
  const int taps = conv.kernel.volume();
  require(std::ssize(q.weights) == int64_t{conv.outputs} * inputs * taps,
          "the weights do not fit the convolution");
  const Plain<uint8_t> plain{q.weights, inputs, taps};
  const auto zero = static_cast<uint8_t>(q.weightZeroPoint);
  const int32_t inputZero = node.input().zeroPoint;

  // An 8-bit layer stores a bias even if none was given, because the input zero point's share
  // needs somewhere to go; it then starts from zeros.
  std::vector<int32_t> bias(static_cast<size_t>(conv.outputs));
  if (!q.bias.empty()) bias = q.bias;
  if (conv.packing == Conv3DPacking::kWinograd) {
    // Doubling G makes it integral: the kernels come out eight times too large.
    addWeights(node, packWinograd<uint8_t, int16_t>(plain, conv.outputs, inputs, zero, 2.0),
               QenN_DataType::kUint16, conv.packing);
  } else {
    addWeights(node, pack(plain, conv, inputs, depthwise, zero), QenN_DataType::kUint8,
               conv.packing)
        .zeroPoint = q.weightZeroPoint;
    // These ways multiply the bytes as they are: the input zero point's share goes to the bias.
    for (int oc = 0; oc < conv.outputs; ++oc) {
      // The sum of (w - zero) * (x - inputZero) equals the sum of (w - zero) * x less inputZero
      // times the sum of (w - zero). Weights 130, 126, 131 with zero point 128 sum to 3, so an
      // input zero point of 10 takes 30 off the bias. The sum and product are 64-bit and are
      // clamped to 32 bits before the subtraction.
      int64_t sum = 0;
      for (int i = 0; i < inputs * taps; ++i) sum += plain.at(oc, i / taps, i % taps) - zero;
      bias[static_cast<size_t>(oc)] -= saturateCast<int32_t>(sum * inputZero);
    }
  }
  node.addTypedParam(std::as_bytes(std::span(bias)), QenN_DataType::kInt32, {.n = conv.outputs},
                     Layout::kVector);
}

}  // namespace

void Conv3D::describe(Node& node) const {
  auto& layer = node.makeLayer<QenN_Conv3DLayer>();
  layer.pad_mode = padMode;
  layer.pad_value = padValue;
  layer.pad_type = cpuPadType(padType);
  layer.group = groups;
  layer.num_output = outputs;
  layer.kernel = kernel;
  layer.stride = stride;
  layer.dilation = dilation;
  layer.setPads(pads);
  layer.bias_term = bias.empty() ? 0 : 1;
  layer.activation = activation;
  // From here on the 8-bit form overrides fields that were set above for float.
  if (!quantized) return;
  // The field carries the byte as its bit pattern, not as a number: a pad value of 128 is stored
  // as the float whose bits are 0x80.
  layer.pad_value = std::bit_cast<float>(uint32_t{saturateCast<uint8_t>(padValue)});
  layer.bias_term = 1;
  layer.activation = Activation::kNone;
  layer.requant_multiplier = quantized->multiplier;
  // The shift is clamped to a byte, so 300 would be stored as 255.
  layer.requant_shift = saturateCast<uint8_t>(quantized->shift);
}

void Conv3D::bindCpu(Node& node) const {
  // The Winograd transform takes exactly 27 taps, so other kernels are turned away before anything
  // is added.
  if (packing == Conv3DPacking::kWinograd && kernel != Extent3{3, 3, 3}) {
    throw Error("Winograd weights are 3x3x3 kernels", Result::kUnsupported);
  }
  require(quantized.has_value() == (node.output().dataType == QenN_DataType::kUint8),
          "8-bit tensors and quantized filters go together");
  // The class is checked because the OpEnv is accessed as this type below.
  require(node.chooseCpuEnv() == QenN_Conv3DCpuEnv::kClassId, "the input is not a volume");
  // True only with one input and one output to a group: 8 channels in 8 groups with 8 outputs
  // qualify, but 16 outputs take the grouped path.
  const bool depthwise = groups == node.input().dims.c && groups == outputs;
  if (quantized) {
    addQuantizedParams(*this, node, depthwise);
  } else {
    addFloatParams(*this, node, depthwise);
  }
  // The way that the packing names decides the scratch, once the params are there.
  auto& env = node.env<QenN_Conv3DCpuEnv>();
  const size_t bytes = QenN_Conv3DCpuEnv::scratchBytes(node.op<QenN_Conv3DLayer>());
  env.workspace_bytes = saturateCast<uint32_t>(bytes);
  // Skipped at 0, since reserveScratch would otherwise ask for its one-byte minimum.
  if (bytes != 0) node.reserveScratch(env.scratch, bytes);
}

}  // namespace zephyl::nn::writer

namespace zephyl::nn::writer {

void Conv3D::bindOpenCl(Node& node) const {
  require(!quantized, "OpenCL runs 3-D convolutions in float or half");
  auto& layer = node.layer<QenN_Conv3DLayer>();
  // This back end numbers the pad types as two-dimensional layers do.
  layer.pad_type = static_cast<uint32_t>(padType);
  // Both OpEnvs have a padding stage; the pointer lets the code below set up either one.
  OclPaddingStage* stage = nullptr;
  if (openClWinograd) {
    stage = &node.makeEnv<QenN_Conv3dWinogradOclEnv>().pre_pad;
  } else {
    auto& env = node.makeEnv<QenN_Conv3dOclEnv>();
    env.activation = deviceActivation(activation);
    stage = &env.pre_pad;
  }
  if (layer.pads().any()) {
    stage->enabled = 1;
    // Has to succeed before the block is reserved, as the block's shape comes from the stage's
    // tensor. Without pads the stage keeps its defaults and no block is requested.
    require(surroundVolume(*stage, node.input(), layer.pads()) == Result::kOk,
            "the padded volumes make no tensor");
    node.reserveBlock(stage->block, stage->tensor);
  }
  const int inputs = node.input().dims.c / groups;
  require(std::ssize(weights) == int64_t{outputs} * inputs * kernel.volume(),
          "the weights do not fit the convolution");
  // Goes through addParam, so the weights become half when the output is half.
  node.addParam(weights, {.n = static_cast<int32_t>(weights.size())}, Layout::kVector);
  if (!bias.empty()) node.addChannelParam(bias, outputs);
  node.addSlopes(activation, slopes);
}

}  // namespace zephyl::nn::writer
