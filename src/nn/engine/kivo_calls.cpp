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
  return call(familyOf(net).forward, net, option);
}

Result Kivo_Net_Destroy(QenN_Net* net) { return call(familyOf(net).destroy, net); }

void Kivo_Net_SetInputData(QenN_Net* net, uint32_t index, const void* data) {
  tell(familyOf(net).input.setData, net, index, const_cast<void*>(data));  // only ever read
}

Result Kivo_Net_SetInputShape(QenN_Net* net, uint32_t index, const int32_t* dims) {
  return ask(Result::kOk, familyOf(net).input.setShape, net, index, dims);
}

void Kivo_Net_SetInputAlign(QenN_Net* net, uint32_t index, const int32_t* alignments) {
  tell(familyOf(net).input.setAlign, net, index, alignments);
}

void Kivo_Net_SetInputDataType(QenN_Net* net, uint32_t index, QenN_DataType type) {
  tell(familyOf(net).input.setDataType, net, index, type);
}

void Kivo_Net_SetInputLayout(QenN_Net* net, uint32_t index, Layout layout) {
  tell(familyOf(net).input.setLayout, net, index, layout);
}

Result Kivo_Net_GetInputData(QenN_Net* net, uint32_t index, QenN_Tensor** tensor) {
  return tell(familyOf(net).input.getData, net, index, tensor) ? Result::kOk : Result::kUnsupported;
}

float Kivo_Net_GetInputScale(QenN_Net* net, uint32_t index) {
  return ask(1.0F, familyOf(net).input.getScale, net, index);
}

uint32_t Kivo_Net_GetInputZeroPoint(QenN_Net* net, uint32_t index) {
  return ask(0U, familyOf(net).input.getZeroPoint, net, index);
}

uint32_t Kivo_Net_GetInputShape(QenN_Net* net, uint32_t index, int32_t* dims, uint32_t capacity) {
  return ask(0U, familyOf(net).getInputShape, net, index, dims, capacity);
}

void Kivo_Net_SetOutputData(QenN_Net* net, uint32_t index, void* data) {
  tell(familyOf(net).output.setData, net, index, data);
}

void Kivo_Net_SetOutputShape(QenN_Net* net, uint32_t index, const int32_t* dims) {
  static_cast<void>(ask(Result::kOk, familyOf(net).output.setShape, net, index, dims));
}

void Kivo_Net_SetOutputAlign(QenN_Net* net, uint32_t index, const int32_t* alignments) {
  tell(familyOf(net).output.setAlign, net, index, alignments);
}

void Kivo_Net_SetOutputDataType(QenN_Net* net, uint32_t index, QenN_DataType type) {
  tell(familyOf(net).output.setDataType, net, index, type);
}

void Kivo_Net_SetOutputLayout(QenN_Net* net, uint32_t index, Layout layout) {
  tell(familyOf(net).output.setLayout, net, index, layout);
}

Result Kivo_Net_GetOutputData(QenN_Net* net, uint32_t index, QenN_Tensor** tensor) {
  return tell(familyOf(net).output.getData, net, index, tensor) ? Result::kOk
                                                                : Result::kUnsupported;
}

float Kivo_Net_GetOutputScale(QenN_Net* net, uint32_t index) {
  return ask(1.0F, familyOf(net).output.getScale, net, index);
}

uint32_t Kivo_Net_GetOutputZeroPoint(QenN_Net* net, uint32_t index) {
  return ask(0U, familyOf(net).output.getZeroPoint, net, index);
}

uint32_t Kivo_Net_GetOutputShape(QenN_Net* net, uint32_t index, int32_t* dims, uint32_t capacity) {
  return ask(0U, familyOf(net).getOutputShape, net, index, dims, capacity);
}

Result Kivo_Net_SetParamById(QenN_Net* net, uint32_t id, const void* value, QenN_DataType type) {
  return ask(Result::kOk, familyOf(net).setParamById, net, id, value, type);
}

Result Kivo_Net_SetPartialRun(QenN_Net* net, const uint32_t* inputs, uint32_t inputCount,
                              const uint32_t* outputs, uint32_t outputCount) {
  return call(familyOf(net).setPartialRun, net, inputs, inputCount, outputs, outputCount);
}

Result Kivo_Net_SetExtBuffer(QenN_Net* net, QenN_ExternalBuffer* buffer, void* argument) {
  return call(familyOf(net).setExtBuffer, net, buffer, argument);
}

Result Kivo_Net_ReadExtBuffer(QenN_Net* net, void* buffer, void* argument) {
  return call(familyOf(net).readExtBuffer, net, buffer, argument);
}

Result Kivo_Net_SyncExtBuffer(QenN_Net* net) { return call(familyOf(net).syncExtBuffer, net); }

Result Kivo_Net_SetExtMode(QenN_Net* net, uint32_t mode) {
  return call(familyOf(net).setExtMode, net, mode);
}

Result Kivo_Net_Reserved(QenN_Net* net, void* argument) {
  return call(familyOf(net).reserved, net, argument);
}

}  // namespace zephyl::nn
