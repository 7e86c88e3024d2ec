#include "netwriter/ops/quant.h"

#include "nn/ops/quant/data_type_convert.h"
#include "nn/ops/quant/dequantize.h"
#include "nn/ops/quant/external_runtime.h"
#include "nn/ops/quant/fix_point.h"
#include "nn/ops/quant/identity_copy.h"

namespace zephyl::nn::writer {
namespace {

template <class Layer>
void setBorders(Layer& layer, const std::array<uint8_t, 4>& borders) {
  layer.borderTop = borders[0];
  layer.borderBottom = borders[1];
  layer.borderLeft = borders[2];
  layer.borderRight = borders[3];
}

}  // namespace

void Dequantize::describe(Node& node) const { node.makeLayer<QenN_DequantizeLayer>(); }

void FixPoint::describe(Node& node) const {
  auto& layer = node.makeLayer<QenN_FixPointLayer>();
  layer.multiplier = multiplier;
  layer.mode = mode;
  setBorders(layer, borders);
}

void FixPoint::bindCpu(Node& node) { node.makeEnv<QenN_FixPointCpuEnv>(); }

void UnfixPoint::describe(Node& node) const {
  auto& layer = node.makeLayer<QenN_UnfixPointLayer>();
  layer.divisor = divisor;
  layer.mode = mode;
  setBorders(layer, borders);
}

void DataTypeConvert::describe(Node& node) const {
  node.makeLayer<QenN_DataTypeConvertLayer>().mode = mode;
}

void ExternalSubnet::describe(Node& node) const {
  node.makeLayer<QenN_ExternalSubnetLayer>().runtimeType = runtimeType;
  node.output().dims = outputDims;
}

void ExternalSubnet::bindCpu(Node& node) const {
  node.chooseCpuEnv();
  node.addTypedParam(blob, QenN_DataType::kUint8, {.n = static_cast<int32_t>(blob.size())},
                     Layout::kVector);
  node.reserveLastingScratch(node.env<QenN_ExtRuntimeEnv>().scratch, sizeof(ExternalRuntimeState));
}

void IdentityCopy::describe(Node& node) const { node.makeLayer<QenN_IdentityCopyLayer>(); }

}  // namespace zephyl::nn::writer
