#include "nn/engine/registry.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "imgcore/error.h"
#include "nn/core/containers.h"
#include "nn/core/cpu_env.h"
#include "nn/core/cpu_memory_context.h"
#include "nn/core/io_layers.h"
#include "nn/engine/cpu_input.h"
#include "nn/engine/cpu_output.h"
#include "nn/gpu/opencl/memory_context.h"
#include "nn/gpu/vulkan/memory_context.h"
#include "nn/ops/families.h"
#include "platform/unload.h"

namespace zephyl::nn {
namespace {

constexpr LayerClass kBaseLayerClass{{QenN_Layer::kClassId, ClassKind::kLayer, sizeof(QenN_Layer),
                                      QenN_Layer_Init, QenN_Layer_Release},
                                     QenN_LayerCode::kOutput,
                                     QenN_ReturnZero,
                                     QenN_DefaultMethod};

// The classes that belong to no family.
ClassList engineClasses() {
  // clang-format off
  return classList<
      kBaseLayerClass,
      kCpuMemCtxClass, kOclMemCtxClass, kVkMemCtxClass,
      kLayerClass<QenN_InputLayer>, kCpuEnvClass<Input_OpEnv_Neon>,
      kLayerClass<QenN_OutputLayer>, kCpuEnvClass<QenN_OutputCpuEnv>>();
  // clang-format on
}

struct Registry {
  std::vector<const QenN_ClassDesc*> classes{nullptr};
  std::vector<ClassId> ids{0};

  Registry() {
    add(engineClasses());
    for (const auto family : kFamilies) add(family());
    std::sort(classes.begin() + 1, classes.end(), [](auto* a, auto* b) { return a->id < b->id; });
    for (size_t i = 1; i < classes.size(); ++i) {
      ZVK_ASSERT(classes[i]->id > ids.back());  // no id twice
      ids.push_back(classes[i]->id);
    }
  }

  void add(ClassList list) { classes.insert(classes.end(), list.begin(), list.end()); }
};

const Registry* madeRegistry = nullptr;

const Registry& registry() {
  // Not destroyed with the static objects: a caller's static objects may still release their nets
  // at exit.
  static const Registry& instance = *(madeRegistry = new Registry);
  return instance;
}

[[gnu::destructor(platform::kAfterStaticObjects)]] void releaseRegistry() {
  delete std::exchange(madeRegistry, nullptr);
}

}  // namespace

ClassList registeredClasses() { return registry().classes; }

const QenN_ClassDesc* QenN_LookupClass(QenN_Net& /*net*/, ClassTag& tag) {
  const Registry& table = registry();
  if (!tag.resolved()) {
    const uint32_t index =
        QenN_BinarySearchU32(table.ids.data(), static_cast<int32_t>(table.ids.size()),
                             tag.word & ~ClassTag::kUnresolved);
    if (index == kNotFound) return nullptr;
    tag.word = index;
  }
  return tag.word < table.classes.size() ? table.classes[tag.word] : nullptr;
}

uint32_t QenN_Object_Create(QenN_Net& net, ClassTag tag) {
  const QenN_ClassDesc* objectClass = QenN_LookupClass(net, tag);
  if (objectClass == nullptr || objectClass->construct == nullptr) return 0;
  const Ref<std::byte> object{QenN_Arena_Alloc(net, objectClass->objectSize)};
  if (object) objectClass->construct(net, &net[object]);
  return object.offset;
}

void QenN_Object_Destroy(QenN_Net& net, uint32_t object) {
  if (object == 0) return;
  ClassTag& tag = net[Ref<ClassTag>{object}];
  const QenN_ClassDesc* objectClass = QenN_LookupClass(net, tag);
  if (objectClass == nullptr) return;
  if (objectClass->destruct != nullptr) objectClass->destruct(net, &tag);
  QenN_Arena_Free(net, object, objectClass->objectSize);
}

}  // namespace zephyl::nn
