/*
 * Implements the slots that describe a net's inputs and outputs, once as a template for both
 * sides. Setters find the layer by index and write to its caller description through store, which
 * raises the side's flag on a real change. Getters read the layer or the tensor next to it.
 * Parameters set by id go straight to their bytes in the net and raise kPrepareNeeded instead.
 */
#include "nn/engine/accessors.h"

#include <algorithm>

#include "nn/core/io_layers.h"
#include "nn/engine/passes.h"

namespace zephyl::nn {
namespace {

constexpr int kSettableAlignments = 4;

// The accessors of one side of the net, which is named by the flag that marks it as changed.
template <NetFlag Changed>
struct Side {
  static constexpr bool kIsInput = Changed == NetFlag::kInputsChanged;

  static QenN_IoLayer* layer(QenN_Net& net, uint32_t index) {
    const auto ref = kIsInput ? QenN_FindInput(&net, index) : QenN_FindOutput(&net, index);
    return ref ? &net[ref.template as<QenN_IoLayer>()] : nullptr;
  }

  // The tensor at the net's edge is what an input layer puts out and what an output layer takes
  // in, hence the opposite lists. Null if the index finds no layer.
  static QenN_Tensor* tensor(QenN_Net& net, uint32_t index) {
    QenN_IoLayer* io = layer(net, index);
    if (io == nullptr) return nullptr;
    return TensorList(net, kIsInput ? io->base.outputs : io->base.inputs).find(0);
  }

  template <class Field, class Value>
  static void store(QenN_Net& net, Field& field, Value value) {
    // Setting the same value again leaves the flag alone, so callers may repeat their setup before
    // each run without marking the net.
    if (field == value) return;
    field = value;
    net.set(Changed);
  }

  template <auto Field, class Value>
  static void set(QenN_Net& net, uint32_t index, Value value) {
    if (QenN_IoLayer* io = layer(net, index)) store(net, io->caller.*Field, value);
  }

  // Stops at the first value below 1, and the fields from there on keep their old values: {1, 3,
  // 0, 224} stores 1 and 3 and ignores the 224. A null array changes nothing.
  template <class Fields>
  static void storeLeading(QenN_Net& net, Fields& fields, const int32_t* values, int count) {
    if (values == nullptr) return;
    for (int i = 0; i < count && values[i] >= 1; ++i) store(net, fields[i], values[i]);
  }

  static Result setShape(QenN_Net& net, uint32_t index, const int32_t* dims) {
    if (QenN_IoLayer* io = layer(net, index)) {
      // The layout stored at this moment decides whether four or five values are read, so a
      // five-dimensional layout must be set before its shape.
      storeLeading(net, io->caller.dims, dims, isFiveDimensional(io->caller.layout) ? 5 : 4);
    }
    return Result::kOk;
  }

  static void setAlign(QenN_Net& net, uint32_t index, const int32_t* alignments) {
    if (QenN_IoLayer* io = layer(net, index)) {
      storeLeading(net, io->caller.alignment, alignments, kSettableAlignments);
    }
  }

  static void getData(QenN_Net& net, uint32_t index, QenN_Tensor** result) {
    QenN_Tensor* found = tensor(net, index);
    // Without a tensor the caller's pointer stays as it was, so the caller has to initialise it to
    // notice a bad index.
    if (found != nullptr && result != nullptr) *result = found;
  }

  // An input is quantised as its layer says, an output as its tensor does.
  static auto* quantization(QenN_Net& net, uint32_t index) {
    // The branches return pointers to different types, which only a compile-time choice allows;
    // the getters below need just scale and zeroPoint from either.
    if constexpr (kIsInput) {
      const auto ref = QenN_FindInput(&net, index).as<QenN_InputLayer>();
      return ref ? &net[ref] : nullptr;
    } else {
      return tensor(net, index);
    }
  }

  static float getScale(QenN_Net& net, uint32_t index) {
    const auto* found = quantization(net, index);
    return found != nullptr ? found->scale : 1.0F;
  }

  static uint32_t getZeroPoint(QenN_Net& net, uint32_t index) {
    const auto* found = quantization(net, index);
    return found != nullptr ? static_cast<uint32_t>(found->zeroPoint) : 0;
  }

  static uint32_t getShape(QenN_Net& net, uint32_t index, int32_t* dims, uint32_t capacity) {
    // The outcome is dropped, so a shape is returned even when preparation fails.
    if (!kIsInput) static_cast<void>(QenN_PrepareIfDirty(net));  // the next forward reports it
    const QenN_IoLayer* io = layer(net, index);
    if (io == nullptr) return 0;

    const Dims& shape = io->caller.dims;
    // Trailing sizes below 2 are dropped, but one entry always remains. A shape of 1, 1000
    // followed by ones counts 2: capacity 4 receives 1, 1000 and a closing 0, capacity 2 gets no
    // closing 0, and null dims just returns the 2.
    int count = Dims::kCount;
    while (count > 1 && shape[count - 1] < 2) --count;
    if (dims == nullptr) return static_cast<uint32_t>(count);

    const uint32_t written = std::min(static_cast<uint32_t>(count), capacity);
    for (uint32_t i = 0; i < written; ++i) dims[i] = shape[static_cast<int>(i)];
    if (written < capacity) dims[written] = 0;
    return written;
  }

  static constexpr IoSlots slots() {
    // These initialisers are positional and must keep the order of the members of IoSlots.
    return {set<&CallerBuffer::data, void*>,
            getData,
            setShape,
            setAlign,
            set<&CallerBuffer::dataType, QenN_DataType>,
            set<&CallerBuffer::layout, Layout>,
            getScale,
            getZeroPoint};
  }
};

template <class T>
void storeParameter(QenN_Net& net, std::byte* field, const void* value) {
  const T given = loadUnaligned<T>(value);
  // Compared as T, not as bytes: a NaN differs even from itself and marks the net every time,
  // while -0.0 over 0.0 is stored without marking it.
  if (loadUnaligned<T>(field) != given) net.set(NetFlag::kPrepareNeeded);
  storeUnaligned(field, given);
}

void storeParamById(QenN_Net& net, uint32_t id, const void* value, QenN_DataType type) {
  const Ref<std::byte> field = QenN_FindParamById(net, id);
  if (!field || value == nullptr) return;
  // The type given by the caller sets how many bytes are read from value and written to the field,
  // so it must match what the parameter holds. Other types change nothing.
  switch (type) {
    case QenN_DataType::kFloat32:
      return storeParameter<float>(net, &net[field], value);
    case QenN_DataType::kUint8:
      return storeParameter<uint8_t>(net, &net[field], value);
    case QenN_DataType::kInt32:
      return storeParameter<int32_t>(net, &net[field], value);
    case QenN_DataType::kUint16:
      return storeParameter<uint16_t>(net, &net[field], value);
    default:
      return;
  }
}

// A net in this process takes what it can and reports nothing, as it always has.
Result setParamById(QenN_Net& net, uint32_t id, const void* value, QenN_DataType type) {
  storeParamById(net, id, value, type);
  return Result::kOk;
}

}  // namespace

void addAccessorSlots(QenN_NetImpl& family) {
  using Inputs = Side<NetFlag::kInputsChanged>;
  using Outputs = Side<NetFlag::kOutputsChanged>;
  family.input = Inputs::slots();
  family.output = Outputs::slots();
  family.getInputShape = Inputs::getShape;
  family.getOutputShape = Outputs::getShape;
  family.setParamById = setParamById;
}

}  // namespace zephyl::nn
