// Which OpEnv class implements a layer on the CPU and on Vulkan. The net writer asks; a stored
// image carries the answer. OpenCL has no chooser: its OpEnvs need more than a constructor.
#pragma once

#include "nn/core/backend.h"
#include "nn/core/layer.h"

namespace zephyl::nn {

// The alignment words that CPU operators expect of a tensor of this type.
Alignment cpuAlignment(QenN_DataType type);

// The class for a layer of this code, or 0. The CPU form also gives the layer's outputs their
// alignment words, whether or not a class is found.
ClassId cpuClassFor(QenN_Net& net, Ref<QenN_Layer> layer, QenN_LayerCode code);
ClassId vulkanClassFor(QenN_Net& net, Ref<QenN_Layer> layer, QenN_LayerCode code);

// Whether a CPU OpEnv of this class walks the depth of its tensors: those of the five-dimensional
// layers, and the Output, which hands on what it is given. The others see one slice of H rows for
// each channel.
bool cpuClassWalksDepth(ClassId id);

// The back ends' slots: they create the OpEnv. kBadArgument for no layer or one that has its OpEnv,
// kNoMemory when no registered class applies.
Result chooseCpuOpEnv(QenN_BackendInstance& backend, QenN_Net& net, Ref<QenN_Layer> layer);
Result chooseVulkanOpEnv(QenN_BackendInstance& backend, QenN_Net& net, Ref<QenN_Layer> layer);

}  // namespace zephyl::nn
