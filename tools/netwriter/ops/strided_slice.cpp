/*
 * Writes a slice as a layer with one entry for each axis; the device envs get no settings of their
 * own.
 */
#include "netwriter/ops/strided_slice.h"

#include "nn/ops/shape/move_vulkan.h"
#include "nn/ops/shape/strided_slice.h"

namespace zephyl::nn::writer {

void StridedSlice::describe(Node& node) const {
  auto& layer = node.makeLayer<QenN_StridedSliceLayer>();
  // All four axes are listed, even unsliced ones, so entry 2 is always axis 2.
  for (int axis = 0; axis < 4; ++axis) {
    layer.axes[axis] = axis;
    layer.begins[axis] = begins[axis];
    layer.ends[axis] = ends[axis];
    layer.steps[axis] = steps[axis];
  }
}

void StridedSlice::bindOpenCl(Node& node) const { node.makeEnv<QenN_StridedSliceOclEnv>(); }

void StridedSlice::bindVulkan(Node& node) const { node.makeEnv<QenN_StridedSliceVkEnv>(); }

}  // namespace zephyl::nn::writer
