// Class descriptors: all that the engine knows of a layer, an OpEnv or a memory context.
// Operators do not fill them by hand; layer_class.h and op_env_class.h derive them from a struct.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "nn/core/net.h"
#include "nn/core/result.h"

namespace zephyl::nn {

enum class ClassKind : uint8_t { kLayer, kOpEnv, kMemoryContext };

struct QenN_Tensor;

// A block of the memory context that an OpEnv names by its index for an intermediate, and the
// record of what the OpEnv keeps there: the block need be no larger than that. An index that names
// no block is none.
struct BlockUse {
  int32_t block = -1;
  const QenN_Tensor* contents = nullptr;
};

struct QenN_ClassDesc {
  using ObjectSlot = void (*)(QenN_Net&, void* object);

  ClassId id = 0;
  ClassKind kind = ClassKind::kLayer;
  uint32_t objectSize = 0;
  ObjectSlot construct = nullptr;  // both null for classes that exist only in stored images
  ObjectSlot destruct = nullptr;
  // Resets the words that only run time fills (run_words.h), where a net is made of an image.
  ObjectSlot clearRunWords = nullptr;
};

struct LayerClass : QenN_ClassDesc {
  static constexpr ClassKind kKind = ClassKind::kLayer;

  QenN_LayerCode code{};
  uint32_t (*inPlace)() = nullptr;  // 1 when the output may share the input's memory
  Result (*reshape)(QenN_Net&, Ref<QenN_Layer>) = nullptr;
};

struct OpEnvClass : QenN_ClassDesc {
  static constexpr ClassKind kKind = ClassKind::kOpEnv;
  using LifeSlot = Result (*)(QenN_Net&, Ref<QenN_OpEnv>, Ref<QenN_Layer>, Ref<QenN_MemCtx>);
  using RunSlot = Result (*)(QenN_Net&, Ref<QenN_OpEnv>, Ref<QenN_Layer>);
  using KernelVariant = void (*)();

  LifeSlot init = nullptr;    // once, after tensor memory is bound
  LifeSlot uninit = nullptr;  // also after a failed create: init may have failed or never run
  RunSlot prepare = nullptr;  // after every change of a shape or a buffer
  RunSlot forward = nullptr;

  // Optional slots.
  RunSlot hook = nullptr;      // instance normalisation, when an external buffer is set
  RunSlot updateIo = nullptr;  // Input and Output, when the caller's description has changed
  Result (*openRuntime)(QenN_Net&, Ref<QenN_OpEnv>, Ref<QenN_Layer>,
                        const QenN_OptionBlock*) = nullptr;  // external sub-nets, at create
  std::array<KernelVariant, 8> variants{};                   // for the class's own use
  // The layer class whose record the OpEnv reads its words from, or 0 where any layer's will do:
  // an image that pairs it with another layer would have it read words that no shape rule checked.
  ClassId layerClass = 0;
  // Gives `visit` each block that the OpEnv names by index, before any init runs. Absent for
  // OpEnvs that name none.
  using BlockVisit = void (*)(void* state, BlockUse use);
  void (*useBlocks)(QenN_Net&, Ref<QenN_OpEnv>, Ref<QenN_Layer>, BlockVisit, void*) = nullptr;
};

struct MemCtxClass : QenN_ClassDesc {
  static constexpr ClassKind kKind = ClassKind::kMemoryContext;

  void (*plan)(QenN_Net&, Ref<QenN_MemCtx>) = nullptr;  // optional; before the image is stored
  Result (*allocate)(QenN_Net&, Ref<QenN_MemCtx>) = nullptr;
  void (*bind)(QenN_Net&, Ref<QenN_MemCtx>, Ref<QenN_Tensor>) = nullptr;
  void (*unbind)(QenN_Net&, Ref<QenN_MemCtx>, Ref<QenN_Tensor>) = nullptr;
  // Also after a failed create: allocate may have failed or never run.
  void (*release)(QenN_Net&, Ref<QenN_MemCtx>) = nullptr;
};

// Slots shared by the classes that have nothing to do in them.
inline void QenN_Nop(QenN_Net& /*net*/, void* /*object*/) {}
inline uint32_t QenN_ReturnZero() { return 0; }

template <class... Arguments>
Result QenN_DefaultMethod(QenN_Net& /*net*/, Arguments... /*arguments*/) {
  return Result::kOk;
}

// What a family of operators contributes to the registry:
//   ClassList normClasses() { return classList<kLayerClass<A>, kCpuEnvClass<B>>(); }
using ClassList = std::span<const QenN_ClassDesc* const>;

template <const auto&... Classes>
ClassList classList() {
  static constexpr std::array<const QenN_ClassDesc*, sizeof...(Classes)> kClasses{&Classes...};
  return kClasses;
}

}  // namespace zephyl::nn
