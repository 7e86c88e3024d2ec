// The record that every layer begins with, and the view through which operators see their layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "nn/core/net.h"
#include "nn/core/tensor.h"
#include "nn/core/tensor_view.h"

namespace zephyl::nn {

using TensorRefs = QenN_List<Ref<QenN_Tensor>>;

struct QenN_Layer {
  static constexpr ClassId kClassId = 1;

  ClassTag tag = ClassTag::of(kClassId);
  Ref<QenN_OpEnv> env;
  TensorRefs outputs;
  TensorRefs inputs;
  TensorRefs params;  // weights and the like, owned by the layer
};

static_assert(sizeof(QenN_Layer) == 32);
QENN_ASSERT_OFFSET(QenN_Layer, outputs, 8);
QENN_ASSERT_OFFSET(QenN_Layer, inputs, 16);
QENN_ASSERT_OFFSET(QenN_Layer, params, 24);

// Constructor and destructor of the base class. The latter frees the three lists and the param
// records; activations belong to the net.
void QenN_Layer_Init(QenN_Net& net, void* layer);
void QenN_Layer_Release(QenN_Net& net, void* layer);

// One of a layer's lists, as tensors.
class TensorList {
 public:
  struct Iterator {
    QenN_Net* net;
    const Ref<QenN_Tensor>* ref;

    QenN_Tensor& operator*() const { return (*net)[*ref]; }
    void operator++() { ++ref; }
    bool operator==(const Iterator&) const = default;
  };

  TensorList(QenN_Net& net, TensorRefs& list) : net_(&net), refs_(net.items(list)) {}

  int size() const { return static_cast<int>(refs_.size()); }
  bool empty() const { return refs_.empty(); }
  QenN_Tensor& operator[](int index) const { return (*net_)[refs_[static_cast<size_t>(index)]]; }
  QenN_Tensor& back() const { return (*net_)[refs_.back()]; }

  // Null when the list is shorter.
  QenN_Tensor* find(int index) const {
    return index >= 0 && index < size() ? &(*this)[index] : nullptr;
  }

  Iterator begin() const { return {net_, refs_.data()}; }
  Iterator end() const { return {net_, refs_.data() + refs_.size()}; }

 private:
  QenN_Net* net_;
  std::span<const Ref<QenN_Tensor>> refs_;
};

// Whether two ranges of memory share a byte. An empty or null range meets nothing.
inline bool rangesMeet(const void* first, size_t firstBytes, const void* second,
                       size_t secondBytes) {
  const auto a = reinterpret_cast<uintptr_t>(first);
  const auto b = reinterpret_cast<uintptr_t>(second);
  if (a == 0 || b == 0 || firstBytes == 0 || secondBytes == 0) return false;
  return a < b + secondBytes && b < a + firstBytes;
}

// A layer with its tensors at hand. Indices are not checked: shape inference has counted the
// inputs and outputs, and params that may be missing are reached through `params.find`.
struct LayerView {
  LayerView(QenN_Net& owner, QenN_Layer& record)
      : net(owner),
        inputs(owner, record.inputs),
        outputs(owner, record.outputs),
        params(owner, record.params) {}

  QenN_Tensor& input(int index = 0) const { return inputs[index]; }
  QenN_Tensor& output(int index = 0) const { return outputs[index]; }

  // The elements of a param in the param block; null when the layer has no such param.
  template <class T>
  const T* paramData(int index) const {
    const QenN_Tensor* param = params.find(index);
    return param != nullptr ? net.at<const T>(param->paramOffset()) : nullptr;
  }

  // Whether the first `bytes` of param `index` lie inside the param block. Create has checked each
  // param at its stored dims; an operator that reads more at the present shape (a packing, or
  // activations that claim more channels than the params were written for) asks here first.
  bool paramReaches(int index, uint64_t bytes) const { return reaches(params.find(index), bytes); }

  // The same for `count` elements of T, which the param's stored dims must count as well.
  template <class T>
  bool paramHolds(int index, int64_t count) const {
    return holds<T>(params.find(index), count);
  }

  // The same for a param tensor that an OpEnv binds by a reference of its own.
  template <class T>
  bool paramHolds(Ref<QenN_Tensor> param, int64_t count) const {
    return holds<T>(&net[param], count);
  }

  // Whether paramView<T>(index) reads inside the param block: its stored dims counted as T, at the
  // pitches that its alignment words give, which may pad its planes past the dense count.
  template <class T>
  bool paramViewHolds(int index) const {
    const QenN_Tensor* param = params.find(index);
    if (param == nullptr) return false;
    const int64_t span = saturatingProduct(cpuPitches(*param).batch, param->dims.n);
    return holds<T>(param, param->dims.elements()) && span <= mostElements<T>() &&
           reaches(param, static_cast<uint64_t>(span) * sizeof(T));
  }

  template <class T>
  TensorView<const T> paramView(int index) const {
    return {paramData<T>(index), params[index].dims, cpuPitches(params[index])};
  }

  // Whether `bytes` from `start` share memory with one of the layer's inputs or outputs. Scratch
  // offsets are stored words and may name the block of a tensor that the layer reads or writes,
  // which the scratch would overwrite; the writer only shares blocks between tensors and scratch
  // whose lives do not meet, and every input and output lives through the layer.
  bool meetsTensors(const void* start, size_t bytes) const {
    const auto meets = [&](const QenN_Tensor& tensor) {
      return rangesMeet(start, bytes, tensor.data.get(), cpuByteSize(tensor));
    };
    for (const QenN_Tensor& tensor : inputs) {
      if (meets(tensor)) return true;
    }
    for (const QenN_Tensor& tensor : outputs) {
      if (meets(tensor)) return true;
    }
    return false;
  }

  // The build of the writer that made the image. Some operators change their rules with it.
  uint32_t modelBuild() const { return net.version.build; }

 private:
  template <class T>
  static constexpr int64_t mostElements() {
    return std::numeric_limits<int64_t>::max() / sizeof(T);
  }

  bool reaches(const QenN_Tensor* param, uint64_t bytes) const {
    return param != nullptr && net.holdsParam(param->paramOffset(), bytes);
  }

  // The product of the count and the element size is not formed where it would wrap.
  template <class T>
  bool holds(const QenN_Tensor* param, int64_t count) const {
    return param != nullptr && count >= 0 && count <= mostElements<T>() &&
           param->dims.elements() >= count &&
           reaches(param, static_cast<uint64_t>(count) * sizeof(T));
  }

 public:
  QenN_Net& net;
  TensorList inputs;
  TensorList outputs;
  TensorList params;
};

// What an OpEnv is handed: the view, and the parameters of its layer class.
template <class Layer>
struct Op : LayerView {
  Op(QenN_Net& owner, Ref<QenN_Layer> ref)
      : LayerView(owner, owner[ref]), layer(owner[ref.as<Layer>()]) {}

  Layer& layer;
};

}  // namespace zephyl::nn
