/*
 * Builds the class records of the convolution layer and its CPU environments at compile time and
 * lists them with those of the OpenCL and Vulkan environments. Each record built here starts as a
 * copy of a generic one and has some of its hooks replaced by named functions.
 */
#include "nn/core/cpu_env.h"
#include "nn/gpu/opencl/ocl_env.h"
#include "nn/ops/convolution/convolution_cpu.h"
#include "nn/ops/convolution/convolution_input_weights_opencl.h"
#include "nn/ops/convolution/convolution_opencl.h"
#include "nn/ops/convolution/convolution_quant_vulkan.h"
#include "nn/ops/convolution/convolution_vulkan.h"
#include "nn/ops/convolution/convolution_winograd_opencl.h"
#include "nn/ops/families.h"

namespace zephyl::nn {
namespace {

// Only construct and reshape are replaced; the other fields stay as kLayerClass sets them for
// QenN_ConvLayer.
constexpr LayerClass convLayerClass() {
  LayerClass layer = kLayerClass<QenN_ConvLayer>;
  layer.construct = QenN_ConvLayer_Init;
  layer.reshape = QenN_ConvLayer_Reshape;
  return layer;
}

// The hooks are template arguments, given in the order construct, init, prepare; other fields keep
// kCpuEnvClass's values.
template <class Env, auto Construct, auto Init, auto Prepare>
constexpr OpEnvClass namedCpuEnvClass() {
  OpEnvClass env = kCpuEnvClass<Env>;
  env.construct = Construct;
  env.init = Init;
  env.prepare = Prepare;
  return env;
}

// These must stay constant expressions, because classList takes them as template arguments.
constexpr LayerClass kConvLayerClass = convLayerClass();
constexpr OpEnvClass kConvCpuEnvClass =
    namedCpuEnvClass<mf_QenN_Conv_OpEnv, mf_QenN_Conv_OpEnv_ctor, mf_QenN_Conv_OpEnv_init,
                     mf_QenN_Conv_OpEnv_prepare>();
constexpr OpEnvClass kConvCachedEnvClass =
    namedCpuEnvClass<QenN_ConvCachedEnv, mf_QenN_Conv_Cached_Opt_OpEnv_construct,
                     mf_QenN_Conv_Cached_Opt_OpEnv_init, mf_QenN_Conv_Cached_Opt_OpEnv_prepare>();

}  // namespace

ClassList convolutionClasses() {
  return classList<kConvLayerClass, kConvCpuEnvClass, kConvCachedEnvClass,
                   kOclEnvClass<QenN_ConvOclEnv>, kOclEnvClass<QenN_ConvInputWeightOclEnv>,
                   kOclEnvClass<QenN_ConvWinogradOclEnv>, kOpEnvClass<QenN_ConvVkEnv>,
                   kOpEnvClass<QenN_ConvQuantVkEnv>>();
}

}  // namespace zephyl::nn
