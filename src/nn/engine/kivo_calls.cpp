// The calls on a living net. Each goes to one slot of the net's device family.

#include "nn/engine/net_impl.h"
#include "nn/kivo.h"

namespace zephyl::nn {
namespace {

// The slot's answer, or `fallback` when the family leaves it empty.
template <class Answer, class Slot, class... Arguments>
Answer ask(Answer fallback, Slot slot, QenN_Net* net, Arguments... arguments) {
  return slot != nullptr ? slot(*net, arguments...) : fallback;
}

template <class Slot, class... Arguments>
Result call(Slot slot, QenN_Net* net, Arguments... arguments) {
  return ask(Result::kUnsupported, slot, net, arguments...);
}

// For the slots that answer nothing; says whether there is one.
template <class Slot, class... Arguments>
bool tell(Slot slot, QenN_Net* net, Arguments... arguments) {
  if (slot != nullptr) slot(*net, arguments...);
  return slot != nullptr;
}

}  // namespace

Result Kivo_Net_Forward(QenN_Net* net, const QenN_OptionBlock* option) {
  return call(net->impl->forward, net, option);
}

Result Kivo_Net_Destroy(QenN_Net* net) { return call(net->impl->destroy, net); }

void Kivo_Net_SetInputData(QenN_Net* net, uint32_t index, const void* data) {
  tell(net->impl->input.setData, net, index, const_cast<void*>(data));  // only ever read
}

void Kivo_Net_SetInputShape(QenN_Net* net, uint32_t index, const int32_t* dims) {
  tell(net->impl->input.setShape, net, index, dims);
}

void Kivo_Net_SetInputAlign(QenN_Net* net, uint32_t index, const int32_t* alignments) {
  tell(net->impl->input.setAlign, net, index, alignments);
}

void Kivo_Net_SetInputDataType(QenN_Net* net, uint32_t index, QenN_DataType type) {
  tell(net->impl->input.setDataType, net, index, type);
}

void Kivo_Net_SetInputLayout(QenN_Net* net, uint32_t index, Layout layout) {
  tell(net->impl->input.setLayout, net, index, layout);
}

Result Kivo_Net_GetInputData(QenN_Net* net, uint32_t index, QenN_Tensor** tensor) {
  return tell(net->impl->input.getData, net, index, tensor) ? Result::kOk : Result::kUnsupported;
}

float Kivo_Net_GetInputScale(QenN_Net* net, uint32_t index) {
  return ask(1.0F, net->impl->input.getScale, net, index);
}

uint32_t Kivo_Net_GetInputZeroPoint(QenN_Net* net, uint32_t index) {
  return ask(0U, net->impl->input.getZeroPoint, net, index);
}

uint32_t Kivo_Net_GetInputShape(QenN_Net* net, uint32_t index, int32_t* dims, uint32_t capacity) {
  return ask(0U, net->impl->getInputShape, net, index, dims, capacity);
}

void Kivo_Net_SetOutputData(QenN_Net* net, uint32_t index, void* data) {
  tell(net->impl->output.setData, net, index, data);
}

void Kivo_Net_SetOutputShape(QenN_Net* net, uint32_t index, const int32_t* dims) {
  tell(net->impl->output.setShape, net, index, dims);
}

void Kivo_Net_SetOutputAlign(QenN_Net* net, uint32_t index, const int32_t* alignments) {
  tell(net->impl->output.setAlign, net, index, alignments);
}

void Kivo_Net_SetOutputDataType(QenN_Net* net, uint32_t index, QenN_DataType type) {
  tell(net->impl->output.setDataType, net, index, type);
}

void Kivo_Net_SetOutputLayout(QenN_Net* net, uint32_t index, Layout layout) {
  tell(net->impl->output.setLayout, net, index, layout);
}

Result Kivo_Net_GetOutputData(QenN_Net* net, uint32_t index, QenN_Tensor** tensor) {
  return tell(net->impl->output.getData, net, index, tensor) ? Result::kOk : Result::kUnsupported;
}

float Kivo_Net_GetOutputScale(QenN_Net* net, uint32_t index) {
  return ask(1.0F, net->impl->output.getScale, net, index);
}

uint32_t Kivo_Net_GetOutputZeroPoint(QenN_Net* net, uint32_t index) {
  return ask(0U, net->impl->output.getZeroPoint, net, index);
}

uint32_t Kivo_Net_GetOutputShape(QenN_Net* net, uint32_t index, int32_t* dims, uint32_t capacity) {
  return ask(0U, net->impl->getOutputShape, net, index, dims, capacity);
}

void Kivo_Net_SetParamById(QenN_Net* net, uint32_t id, const void* value, QenN_DataType type) {
  tell(net->impl->setParamById, net, id, value, type);
}

Result Kivo_Net_SetPartialRun(QenN_Net* net, const uint32_t* inputs, uint32_t inputCount,
                              const uint32_t* outputs, uint32_t outputCount) {
  return call(net->impl->setPartialRun, net, inputs, inputCount, outputs, outputCount);
}

Result Kivo_Net_SetExtBuffer(QenN_Net* net, QenN_ExternalBuffer* buffer, void* argument) {
  return call(net->impl->setExtBuffer, net, buffer, argument);
}

Result Kivo_Net_ReadExtBuffer(QenN_Net* net, void* buffer, void* argument) {
  return call(net->impl->readExtBuffer, net, buffer, argument);
}

Result Kivo_Net_SyncExtBuffer(QenN_Net* net) { return call(net->impl->syncExtBuffer, net); }

Result Kivo_Net_SetExtMode(QenN_Net* net, uint32_t mode) {
  return call(net->impl->setExtMode, net, mode);
}

Result Kivo_Net_Reserved(QenN_Net* net, void* argument) {
  return call(net->impl->reserved, net, argument);
}

}  // namespace zephyl::nn
