// The class registry: from an object's tag to its descriptor. It is gathered once from the
// families' lists and constant from then on.
#pragma once

#include <cstdint>

#include "nn/core/class_desc.h"
#include "nn/core/layer.h"

namespace zephyl::nn {

// Every class in the order of its id, behind a null entry for id 0.
ClassList registeredClasses();

// Null for an unknown class. Replaces an id in the tag by its index, which spares the next search.
const QenN_ClassDesc* QenN_LookupClass(QenN_Net& net, ClassTag& tag);

// Also null for a class of another kind.
template <class Class>
const Class* lookUp(QenN_Net& net, ClassTag& tag) {
  const QenN_ClassDesc* found = QenN_LookupClass(net, tag);
  return found != nullptr && found->kind == Class::kKind ? static_cast<const Class*>(found)
                                                         : nullptr;
}

inline const LayerClass* classOf(QenN_Net& net, Ref<QenN_Layer> layer) {
  return layer ? lookUp<LayerClass>(net, net[layer].tag) : nullptr;
}
inline const OpEnvClass* classOf(QenN_Net& net, Ref<QenN_OpEnv> env) {
  return env ? lookUp<OpEnvClass>(net, net[env].tag) : nullptr;
}
inline const MemCtxClass* classOf(QenN_Net& net, Ref<QenN_MemCtx> context) {
  return context ? lookUp<MemCtxClass>(net, net[context].tag) : nullptr;
}

inline bool hasCode(QenN_Net& net, Ref<QenN_Layer> layer, QenN_LayerCode code) {
  const LayerClass* layerClass = classOf(net, layer);
  return layerClass != nullptr && layerClass->code == code;
}

// The offset of a new object, or 0: no such class, no constructor, or a full arena.
uint32_t QenN_Object_Create(QenN_Net& net, ClassTag tag);
void QenN_Object_Destroy(QenN_Net& net, uint32_t object);

}  // namespace zephyl::nn
