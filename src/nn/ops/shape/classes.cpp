#include "nn/core/cpu_env.h"
#include "nn/gpu/opencl/ocl_env.h"
#include "nn/gpu/vulkan/vk_env.h"
#include "nn/ops/families.h"
#include "nn/ops/shape/concat.h"
#include "nn/ops/shape/concat_vulkan.h"
#include "nn/ops/shape/const_expand.h"
#include "nn/ops/shape/crop.h"
#include "nn/ops/shape/depth_to_space.h"
#include "nn/ops/shape/gather.h"
#include "nn/ops/shape/move_vulkan.h"
#include "nn/ops/shape/pad.h"
#include "nn/ops/shape/permute.h"
#include "nn/ops/shape/reshape.h"
#include "nn/ops/shape/shape_only.h"
#include "nn/ops/shape/shuffle_channel.h"
#include "nn/ops/shape/shuffle_channel_concat.h"
#include "nn/ops/shape/slice.h"
#include "nn/ops/shape/space_to_depth.h"
#include "nn/ops/shape/strided_slice.h"
#include "nn/ops/shape/tile.h"
#include "nn/ops/shape/transpose.h"

namespace zephyl::nn {

ClassList shapeClasses() {
  // clang-format off
  return classList<
      kLayerClass<QenN_ConcatLayer>,
          kCpuEnvClass<QenN_ConcatCpuEnv>, kOclEnvClass<QenN_ConcatOclEnv>,
      kLayerClass<QenN_DepthToSpaceLayer>,
          kCpuEnvClass<QenN_DepthToSpaceCpuEnv>, kOclEnvClass<QenN_DepthToSpaceOclEnv>,
          kOclEnvClass<QenN_DepthToSpaceOclEnv2>,
      kLayerClass<QenN_PermuteLayer>,
          kCpuEnvClass<QenN_PermuteCpuEnv>, kOclEnvClass<QenN_PermuteOclEnv>,
      kLayerClass<QenN_ShuffleChannelLayer>,
          kCpuEnvClass<QenN_ShuffleChannelCpuEnv>, kOclEnvClass<QenN_ShuffleChannelOclEnv>,
      kLayerClass<QenN_TransposeLayer>,
          kCpuEnvClass<QenN_Transpose5DCpuEnv>,
          kCpuEnvClass<QenN_TransposeCpuEnv>, kOclEnvClass<QenN_TransposeOclEnv>,

      kLayerClass<QenN_NoShape12Layer>,
      kLayerClass<QenN_ShapeFromParams32Layer>,
      kLayerClass<QenN_SetWidth82Layer>,
      kLayerClass<QenN_SetHw84Layer>,
      kLayerClass<QenN_BatchToSpaceLayer>,
      kLayerClass<QenN_SpaceToBatchLayer>,
      kLayerClass<QenN_DualOutput114Layer>,
      kOpEnvClass<QenN_EmptyEnv<0x113>>, kOpEnvClass<QenN_EmptyEnv<0x12E>>,
      kLayerClass<QenN_ReshapeLayer>,
          kCpuEnvClass<QenN_ReshapeCpuEnv>, kOclEnvClass<QenN_ReshapeOclEnv>,
          kCpuEnvClass<QenN_Reshape5DCpuEnv>,
      kLayerClass<QenN_FlattenLayer>,
          kCpuEnvClass<QenN_FlattenCpuEnv>, kOclEnvClass<QenN_FlattenOclEnv>,
      kLayerClass<QenN_ShapeFromParamsLayer>,
      kLayerClass<QenN_Split2Layer>,
      kLayerClass<QenN_StridedSliceLayer>,
          kCpuEnvClass<QenN_StridedSliceCpuEnv>, kOclEnvClass<QenN_StridedSliceOclEnv>,
      kLayerClass<QenN_SpaceToDepthLayer>,
          kCpuEnvClass<QenN_SpaceToDepthCpuEnv>, kOclEnvClass<QenN_SpaceToDepthOclEnv>,
          kOclEnvClass<QenN_SpaceToDepthOclEnv2>,
      kLayerClass<QenN_SliceLayer>, kCpuEnvClass<QenN_SliceCpuEnv>,
          kOclEnvClass<QenN_SliceOclEnv>,
      kLayerClass<QenN_TileLayer>,
          kCpuEnvClass<QenN_TileCpuEnv>, kOclEnvClass<QenN_TileOclEnv>,
          kCpuEnvClass<QenN_TileCpuU8Env>,
      kLayerClass<QenN_CropLayer>, kCpuEnvClass<QenN_CropCpuEnv>, kOclEnvClass<QenN_CropOclEnv>,
      kLayerClass<QenN_ShuffleChannelConcatLayer>,
          kCpuEnvClass<QenN_ShuffleChannelConcatCpuEnv>,
          kOclEnvClass<QenN_ShuffleChannelConcatOclEnv>,
      kLayerClass<QenN_ConstExpandLayer>, kOclEnvClass<QenN_ConstExpandOclEnv>,
      kVkEnvClass<QenN_ConcatVkEnv>, kVkEnvClass<QenN_ConcatQuantVkEnv>,
      kVkEnvClass<QenN_FlattenVkEnv>, kVkEnvClass<QenN_ReshapeVkEnv>,
      kVkEnvClass<QenN_ReshapeQuantVkEnv>, kVkEnvClass<QenN_PermuteVkEnv>,
      kVkEnvClass<QenN_TransposeVkEnv>, kVkEnvClass<QenN_ShuffleChannelVkEnv>,
      kVkEnvClass<QenN_DepthToSpaceVkEnv>, kVkEnvClass<QenN_DepthToSpaceQuantVkEnv>,
      kVkEnvClass<QenN_SpaceToDepthVkEnv>, kVkEnvClass<QenN_StridedSliceVkEnv>,
      kVkEnvClass<QenN_CropVkEnv>, kVkEnvClass<QenN_TileVkEnv>, kVkEnvClass<QenN_SliceVkEnv>,
      kLayerClass<QenN_PadLayer>, kOclEnvClass<QenN_PadOclEnv>, kVkEnvClass<QenN_PadVkEnv>,
      kLayerClass<QenN_Pad4DLayer>, kOclEnvClass<QenN_Pad4DOclEnv>, kVkEnvClass<QenN_Pad4DVkEnv>,
      kLayerClass<QenN_GatherLayer>,
          kCpuEnvClass<QenN_GatherCpuEnv>, kOclEnvClass<QenN_GatherOclEnv>>();
  // clang-format on
}

}  // namespace zephyl::nn
