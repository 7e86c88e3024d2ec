// Camera-image operations: a colour layer with its parameters. The CPU OpEnv is the chooser's.
#pragma once

#include "netwriter/node.h"
#include "nn/ops/color/color_layers.h"
#include "nn/ops/color/color_opencl.h"
#include "nn/ops/color/color_vulkan.h"
#include "nn/ops/color/crop_cpu.h"

namespace zephyl::nn::writer {

// `Code` is the layer kind, as stored; its parameters are those of its row's layout.
template <int Code>
struct ColorLayer {
  using Layer = ColorLayerOf<Code>;
  typename Layer::Params params{};

  void describe(Node& node) const { node.makeLayer<Layer>().setParams(params); }
  void bindOpenCl(Node& node) const requires(Code == 38 || Code == 42) {
    if constexpr (Code == 38) {
      node.makeEnv<QenN_Nv21ToRgbOclEnv>();
    } else {
      node.makeEnv<QenN_RgbToNv21OclEnv>();
    }
  }
  // As the engine's chooser: an 8-bit output takes the 8-bit class where there is one.
  void bindVulkan(Node& node) const requires(Code == 38 || Code == 42 || Code == 76 || Code == 77) {
    const bool codes = node.output().dataType == QenN_DataType::kUint8;
    if constexpr (Code == 38) {
      if (codes) {
        node.makeEnv<QenN_Nv21ToRgbQuantVkEnv>();
      } else {
        node.makeEnv<QenN_Nv21ToRgbVkEnv>();
      }
    } else if constexpr (Code == 42) {
      if (codes) {
        node.makeEnv<QenN_RgbToNv21QuantVkEnv>();
      } else {
        node.makeEnv<QenN_RgbToNv21VkEnv>();
      }
    } else if constexpr (Code == 76) {
      node.makeEnv<QenN_I420ToRgbVkEnv>();
    } else {
      node.makeEnv<QenN_RgbToI420VkEnv>();
    }
  }
};

// A crop and resize, whose CPU OpEnv keeps its bilinear tables in the workspace.
template <int Code, class Env = QenN_CropColorCpuEnv<Code>>
struct CropColorLayer : ColorLayer<Code> {
  static void bindCpu(Node& node) {
    node.chooseCpuEnv();
    node.reserveScratch(node.env<Env>().scratch, cropTableBytes(node.output().dims));
  }
};

// The same for the crops that keep their planes' meaning.
template <int Code>
using CropPlanesLayer = CropColorLayer<Code, QenN_PlaneCropCpuEnv<Code>>;

}  // namespace zephyl::nn::writer
