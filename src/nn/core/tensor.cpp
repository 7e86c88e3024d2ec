/*
 * Takes tensor records from the net's arena and hands them back to it.
 */
#include "nn/core/tensor.h"

#include "nn/core/arena.h"

namespace zephyl::nn {

Ref<QenN_Tensor> QenN_Tensor_Create(QenN_Net& net) { return arenaNew<QenN_Tensor>(net); }

void QenN_Tensor_Free(QenN_Net& net, Ref<QenN_Tensor> tensor) { arenaDelete(net, tensor); }

}  // namespace zephyl::nn
