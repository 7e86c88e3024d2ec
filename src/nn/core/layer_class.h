// Turns a parameter struct into a layer class.
//
//   struct QenN_ScaleLayer {
//     static constexpr ClassId kClassId = 0x7a;
//     static constexpr QenN_LayerCode kCode = QenN_LayerCode::kScale;
//     static constexpr bool kInPlace = true;      // optional; false
//     static constexpr Count kInputs = {1, 2};    // optional, like kOutputs; exactly one
//     static constexpr uint32_t kObjectSize = 81; // optional; sizeof
//
//     QenN_Layer base;
//     uint32_t axis = 1;                          // the parameters, with their defaults
//
//     Result inferShape(const LayerView& op);     // runs once the counts are known to be right
//   };
//
// kLayerClass<QenN_ScaleLayer> is its descriptor.
#pragma once

#include <cstdint>
#include <limits>
#include <new>
#include <type_traits>

#include "nn/core/arena.h"
#include "nn/core/class_desc.h"
#include "nn/core/layer.h"

namespace zephyl::nn {

// How many tensors a list may hold.
struct Count {
  int least = 1;
  int most = 1;

  static constexpr Count exactly(int count) { return {count, count}; }
  static constexpr Count atLeast(int count) { return {count, std::numeric_limits<int>::max()}; }
  constexpr bool admits(int count) const { return count >= least && count <= most; }
};

// The two commonest shape rules.
inline Result copyDims(const LayerView& op) {
  op.output().dims = op.input().dims;
  return Result::kOk;
}

inline Result copyNchw(const LayerView& op) {
  op.output().dims.setNchw(op.input().dims);
  return Result::kOk;
}

// Whether the layer's lists hold as many tensors as its class takes. Its shape rule and its
// OpEnv's slots read them by index; a stored list can hold any count, and the slots that run at
// create (or for a change of inputs) come before any shape rule has counted it.
template <class Layer>
bool countsAdmitted(const LayerView& op) {
  if constexpr (std::is_same_v<Layer, QenN_Layer>) {
    return true;  // the base record, which no shape rule reads
  } else {
    Count inputs;
    Count outputs;
    if constexpr (requires { Layer::kInputs; }) inputs = Layer::kInputs;
    if constexpr (requires { Layer::kOutputs; }) outputs = Layer::kOutputs;
    return inputs.admits(op.inputs.size()) && outputs.admits(op.outputs.size());
  }
}

namespace detail {

// A stored size may fall short of sizeof by the struct's tail padding.
template <class Object>
constexpr uint32_t objectSize() {
  static_assert(std::is_standard_layout_v<Object> && std::is_trivially_copyable_v<Object>);
  static_assert(alignof(Object) <= 4, "wrap pointers and 64-bit fields in Unaligned<>");
  if constexpr (requires { Object::kObjectSize; }) {
    static_assert(alignUp<size_t>(Object::kObjectSize, alignof(Object)) == sizeof(Object));
    return Object::kObjectSize;
  } else {
    return sizeof(Object);
  }
}

template <class Layer>
void constructLayer(QenN_Net& /*net*/, void* object) {
  static_assert(offsetof(Layer, base) == 0);
  (new (object) Layer{})->base.tag = ClassTag::of(Layer::kClassId);
}

template <class Layer>
uint32_t layerInPlace() {
  if constexpr (requires { Layer::kInPlace; }) return Layer::kInPlace ? 1 : 0;
  return 0;
}

template <class Layer>
Result reshapeLayer(QenN_Net& net, Ref<QenN_Layer> ref) {
  if (!ref) return Result::kOk;
  const Op<Layer> op(net, ref);
  if (!countsAdmitted<Layer>(op)) return Result::kBadArgument;
  return op.layer.inferShape(op);
}

}  // namespace detail

template <class Layer>
inline constexpr LayerClass kLayerClass{
    {Layer::kClassId, ClassKind::kLayer, detail::objectSize<Layer>(), detail::constructLayer<Layer>,
     QenN_Layer_Release},
    Layer::kCode,
    detail::layerInPlace<Layer>,
    detail::reshapeLayer<Layer>};

}  // namespace zephyl::nn
