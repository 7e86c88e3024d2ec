#include <utility>

#include "nn/core/cpu_env.h"
#include "nn/ops/color/color_convert_cpu.h"
#include "nn/ops/color/color_layers.h"
#include "nn/ops/families.h"

namespace zephyl::nn {
namespace {

// Every row of the layer table is a class; the conversions follow.
template <int... Rows, int... Codes>
ClassList colorList(std::integer_sequence<int, Rows...> /*rows*/,
                    std::integer_sequence<int, Codes...> /*plainCodes*/) {
  return classList<kLayerClass<QenN_ColorLayer<Rows>>...,
                   kCpuEnvClass<QenN_PlainColorCpuEnv<Codes>>...>();
}

}  // namespace

ClassList colorClasses() {
  return colorList(std::make_integer_sequence<int, kColorLayerCount>(),
                   std::integer_sequence<int, 38, 71, 76, 78, 80, 42, 75, 77, 79, 81>());
}

}  // namespace zephyl::nn
