#include "netwriter/ops/resample.h"

#include "nn/ops/resample/resize_bilinear_cpu.h"
#include "nn/ops/resample/resize_bilinear_opencl.h"
#include "nn/ops/resample/resize_bilinear_quant_vulkan.h"
#include "nn/ops/resample/resize_bilinear_vulkan.h"
#include "nn/ops/resample/resize_nearest.h"
#include "nn/ops/resample/upsample.h"

namespace zephyl::nn::writer {

void ResizeBilinear::describe(Node& node) const {
  auto& layer = node.makeLayer<QenN_ResizeBilinearLayer>();
  layer.iAlignCorners = alignCorners ? 1 : 0;
  layer.iHalfPixel = halfPixel ? 1 : 0;
  layer.outputHeight = height;
  layer.outputWidth = width;
  layer.heightDivisor = 1.0F / factor;
  layer.widthDivisor = 1.0F / factor;
  if (depth != 0) layer.outputDepth = depth;
}

void ResizeBilinear::bindCpu(Node& node) const {
  node.chooseCpuEnv();
  // Init does not rebase this offset. It need not: the planned pool opens the workspace.
  node.reserveScratch(node.env<QenN_ResizeBilinearCpuEnv>().builtTable,
                      QenN_ResizeBilinearCpuEnv::tableBytes(node.output().dims));
}

void ResizeBilinear::bindOpenCl(Node& node) const { node.makeEnv<QenN_ResizeBilinearOclEnv>(); }

void ResizeBilinear::bindVulkan(Node& node) const {
  if (node.output().dataType == QenN_DataType::kUint8) {
    node.makeEnv<QenN_ResizeBilinearQuantVkEnv>();
  } else {
    node.makeEnv<QenN_ResizeBilinearVkEnv>();
  }
}

void ResizeNearest::describe(Node& node) const {
  auto& layer = node.makeLayer<QenN_ResizeNearestNeighborLayer>();
  layer.mode = mode;
  layer.outputHeight = height;
  layer.outputWidth = width;
  layer.heightDivisor = heightDivisor;
  layer.widthDivisor = widthDivisor;
}

void ResizeNearest::bindOpenCl(Node& node) const {
  node.makeEnv<QenN_ResizeNearestNeighborOclEnv>();
}

void Upsample::describe(Node& node) const {
  auto& layer = node.makeLayer<QenN_UpsampleLayer>();
  layer.scale = scale;
  layer.factor = factor;
}

void Upsample::bindOpenCl(Node& node) const { node.makeEnv<QenN_UpsampleOclEnv>(); }

void Upsample3d::describe(Node& node) const {
  auto& layer = node.makeLayer<QenN_Upsample3dLayer>();
  layer.depthFactor = depthFactor;
  layer.heightFactor = heightFactor;
  layer.widthFactor = widthFactor;
}

void Upsample3d::bindOpenCl(Node& node) const { node.makeEnv<QenN_Upsample3dOclEnv>(); }

void Unpooling::describe(Node& node) const {
  auto& layer = node.makeLayer<QenN_UnpoolingLayer>();
  layer.heightFactor = heightFactor;
  layer.widthFactor = widthFactor;
  layer.heightReduction = heightReduction;
  layer.widthReduction = widthReduction;
}

void GridSample::describe(Node& node) const {
  auto& layer = node.makeLayer<QenN_GridSampleLayer>();
  layer.bilinear = nearest;
  layer.padding = padding;
  layer.alignCorners = alignCorners ? 1 : 0;
  if (node.inputCount() == 1 && !grid.empty()) node.addParam(grid, gridDims, Layout::kNchw);
}

void GridSample::bindOpenCl(Node& node) const {
  const int32_t coordinates = node.inputCount() == 2 ? node.input(1).dims.w : gridDims.w;
  node.makeEnv<QenN_GridSampleOclEnv>().rank = coordinates == 3 ? 1 : 0;
}

}  // namespace zephyl::nn::writer
