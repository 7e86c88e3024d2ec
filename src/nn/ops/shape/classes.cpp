#include "nn/core/cpu_env.h"
#include "nn/ops/families.h"
#include "nn/ops/shape/shape_only.h"
#include "nn/ops/shape/transpose.h"

namespace zephyl::nn {

ClassList shapeClasses() {
  // clang-format off
  return classList<
      kLayerClass<QenN_NoShape12Layer>,
      kLayerClass<QenN_ShapeFromParams32Layer>,
      kLayerClass<QenN_SetWidth82Layer>,
      kLayerClass<QenN_SetHw84Layer>,
      kLayerClass<QenN_BatchToSpaceLayer>,
      kLayerClass<QenN_SpaceToBatchLayer>,
      kLayerClass<QenN_DualOutput114Layer>,
      kOpEnvClass<QenN_EmptyEnv<0x113>>, kOpEnvClass<QenN_EmptyEnv<0x12E>>,
      kLayerClass<QenN_TransposeLayer>, kCpuEnvClass<QenN_Transpose5DCpuEnv>>();
  // clang-format on
}

}  // namespace zephyl::nn
