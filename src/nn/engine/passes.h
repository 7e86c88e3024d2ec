// The passes over a net's layers, from which the device families compose create, forward and
// destroy. Each visits the input, middle and output layers in turn and stops at the first failure,
// without undoing anything. The releasing passes always run to their end.
#pragma once

#include <cstdint>

#include "nn/core/net.h"
#include "nn/core/result.h"

namespace zephyl::nn {

// Has the back end set up every param tensor.
Result QenN_SetupParams(QenN_Net& net);

// Allocates and binds tensor memory, then runs every init. Without a memory context, nothing.
Result QenN_InitPass(QenN_Net& net);

// Shape inference of the layers that are to run.
Result QenN_ReshapeAll(QenN_Net& net);

// Brings a net that setters have marked up to date. After a failure it stays marked.
Result QenN_PrepareIfDirty(QenN_Net& net);

// Keeps the option block's address; a net without the extended interface refuses one.
Result acceptOption(QenN_Net& net, const QenN_OptionBlock* option);

Result forwardLayers(QenN_Net& net, const LayerLists& lists);

// One run: option, prepare, and the forward of all layers or of those of the partial run.
Result QenN_ForwardAll(QenN_Net& net, const QenN_OptionBlock* option);

void QenN_ReleasePass(QenN_Net& net);
void QenN_ReleaseParams(QenN_Net& net);
void QenN_ClearUserBuffers(QenN_Net& net);

// After an external buffer is set: the back end's hook, then those of the instance normalisations.
Result QenN_RunHooks(QenN_Net& net, void* argument);
Result QenN_RunBackendSync(QenN_Net& net);

// Has the back end choose an OpEnv for every layer. Stored images carry theirs already.
Result QenN_GenerateOpEnvs(QenN_Net& net);

// None when there is no such id, input or output.
Ref<std::byte> QenN_FindParamById(QenN_Net& net, uint32_t id);
Ref<QenN_Layer> QenN_FindInput(QenN_Net* net, uint32_t index);
Ref<QenN_Layer> QenN_FindOutput(QenN_Net* net, uint32_t index);

}  // namespace zephyl::nn
