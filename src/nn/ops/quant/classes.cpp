/*
 * Gathers this family's layers and CPU environments into one class list, each layer placed just
 * before the environments that go with it.
 */
#include "nn/core/cpu_env.h"
#include "nn/ops/families.h"
#include "nn/ops/quant/data_type_convert.h"
#include "nn/ops/quant/dequantize.h"
#include "nn/ops/quant/external_runtime.h"
#include "nn/ops/quant/external_subnet.h"
#include "nn/ops/quant/fix_point.h"
#include "nn/ops/quant/identity_copy.h"

namespace zephyl::nn {

// QenN_UnFixPointCpuEnv has no layer entry of its own here, and the external runtime enters
// through a ready-made constant instead of kCpuEnvClass.
ClassList quantClasses() {
  // clang-format off
  return classList<
      kLayerClass<QenN_DequantizeLayer>, kCpuEnvClass<QenN_DequantizeCpuEnv>,
      kLayerClass<QenN_FixPointLayer>, kCpuEnvClass<QenN_FixPointCpuEnv>,
      kCpuEnvClass<QenN_UnFixPointCpuEnv>,
      kLayerClass<QenN_DataTypeConvertLayer>, kCpuEnvClass<QenN_DataTypeConvertCpuEnv>,
      kLayerClass<QenN_IdentityCopyLayer>, kCpuEnvClass<QenN_IdentityCpuEnv>,
      kLayerClass<QenN_ExternalSubnetLayer>, kExtRuntimeEnvClass>();
  // clang-format on
}

}  // namespace zephyl::nn
