#include "nn/core/layer.h"

#include <new>

#include "nn/core/containers.h"

namespace zephyl::nn {

void QenN_Layer_Init(QenN_Net& /*net*/, void* layer) { new (layer) QenN_Layer{}; }

void QenN_Layer_Release(QenN_Net& net, void* layer) {
  auto& record = *static_cast<QenN_Layer*>(layer);
  QenN_List_Free(net, record.outputs);
  QenN_List_Free(net, record.inputs);
  for (const Ref<QenN_Tensor> param : net.items(record.params)) QenN_Tensor_Free(net, param);
  QenN_List_Free(net, record.params);
}

}  // namespace zephyl::nn
