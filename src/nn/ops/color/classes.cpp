/*
 * Gathers the colour operators' layer classes and their CPU, OpenCL and Vulkan environments into
 * one ClassList. colorClasses passes six integer sequences to colorList, which expands each into
 * template instantiations; the GPU environments are named one by one.
 */
#include <utility>

#include "nn/core/cpu_env.h"
#include "nn/gpu/opencl/ocl_env.h"
#include "nn/gpu/vulkan/vk_env.h"
#include "nn/ops/color/color_convert_cpu.h"
#include "nn/ops/color/color_layers.h"
#include "nn/ops/color/color_opencl.h"
#include "nn/ops/color/color_vulkan.h"
#include "nn/ops/color/crop_cpu.h"
#include "nn/ops/families.h"

namespace zephyl::nn {
namespace {

// Every row of the layer table is a class; the conversions follow.
template <int... Rows, int... Codes, int... Crops, int... Turns, int... PlaneCrops,
          int... PlaneTurns>
ClassList colorList(std::integer_sequence<int, Rows...> /*rows*/,
                    std::integer_sequence<int, Codes...> /*plainCodes*/,
                    std::integer_sequence<int, Crops...> /*cropCodes*/,
                    std::integer_sequence<int, Turns...> /*rotateCodes*/,
                    std::integer_sequence<int, PlaneCrops...> /*planeCropCodes*/,
                    std::integer_sequence<int, PlaneTurns...> /*planeRotateCodes*/) {
  // The sequence arguments serve only to deduce the packs; their values are never read.
  return classList<
      kLayerClass<QenN_ColorLayer<Rows>>..., kCpuEnvClass<QenN_PlainColorCpuEnv<Codes>>...,
      kCpuEnvClass<QenN_CropColorCpuEnv<Crops>>..., kCpuEnvClass<QenN_RotateColorCpuEnv<Turns>>...,
      kCpuEnvClass<QenN_PlaneCropCpuEnv<PlaneCrops>>...,
      kCpuEnvClass<QenN_PlaneRotateCpuEnv<PlaneTurns>>..., kOclEnvClass<QenN_Nv21ToRgbOclEnv>,
      kOclEnvClass<QenN_RgbToNv21OclEnv>, kVkEnvClass<QenN_Nv21ToRgbVkEnv>,
      kVkEnvClass<QenN_Nv21ToRgbQuantVkEnv>, kVkEnvClass<QenN_I420ToRgbVkEnv>,
      kVkEnvClass<QenN_RgbToNv21VkEnv>, kVkEnvClass<QenN_RgbToNv21QuantVkEnv>,
      kVkEnvClass<QenN_RgbToI420VkEnv>>();
}

}  // namespace

// The first sequence holds row indexes, 0 to kColorLayerCount - 1, so a new row in kColorLayerRows
// joins the list without an edit here. The other five hold layer codes, and a new CPU environment
// needs its code added. A plain code with no row in kPlainConversions stops the build:
// plainConversionOf falls back to the row of 38, and the static_assert on the code fails.
ClassList colorClasses() {
  return colorList(std::make_integer_sequence<int, kColorLayerCount>(),
                   std::integer_sequence<int, 38, 71, 76, 78, 80, 42, 75, 77, 79, 81>(),
                   std::integer_sequence<int, 89, 73, 83, 91, 93>(),
                   std::integer_sequence<int, 90, 88, 101, 92, 94>(),
                   std::integer_sequence<int, 119, 121, 74>(),
                   std::integer_sequence<int, 85, 98, 99, 100>());
}

}  // namespace zephyl::nn
