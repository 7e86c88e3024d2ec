// Turns a struct into an OpEnv class: the implementation of one layer class on one back end.
//
//   struct QenN_SomeEnv {
//     static constexpr ClassId kClassId = 0x198;
//     using Layer = QenN_SomeLayer;
//
//     ClassTag tag;
//     ...                                       // stored fields, with their defaults
//
//     Result init(const Op<Layer>& op);         // each of these is optional
//     void uninit(const Op<Layer>& op);
//     Result prepare(const Op<Layer>& op);
//     Result forward(const Op<Layer>& op);
//     Result hook(const Op<Layer>& op);
//     Result updateIo(const Op<Layer>& op);
//   };
//
// kOpEnvClass<QenN_SomeEnv> is its descriptor. A back end's skeleton starts from
// opEnvClass<Env>() and replaces the slots that it does for all its operators; cpu_env.h is one.
#pragma once

#include <new>
#include <type_traits>

#include "nn/core/class_desc.h"
#include "nn/core/layer.h"
#include "nn/core/layer_class.h"
#include "nn/core/run_words.h"

namespace zephyl::nn {

template <class Env>
using OpOf = Op<typename Env::Layer>;

// The slot that calls `Call(env, op)`, a function or a member function. A LifeSlot's memory
// context is dropped: it is always the net's own. A layer whose lists its class does not admit
// is refused (2) before the call; a slot that returns nothing is then skipped, as init was.
template <class Env, auto Call, class... Context>
Result envSlot(QenN_Net& net, Ref<QenN_OpEnv> ref, Ref<QenN_Layer> layer, Context... /*context*/) {
  const OpOf<Env> op(net, layer);
  if (!countsAdmitted<typename Env::Layer>(op)) return Result::kBadArgument;
  Env& env = net[ref.as<Env>()];
  const auto call = [&] {
    if constexpr (std::is_member_function_pointer_v<decltype(Call)>) {
      return (env.*Call)(op);
    } else if constexpr (std::is_invocable_v<decltype(Call), Env&, const OpOf<Env>&>) {
      return Call(env, op);
    } else {
      return Call(op);  // a static member
    }
  };
  if constexpr (std::is_void_v<decltype(call())>) {
    call();
    return Result::kOk;
  } else {
    return call();
  }
}

namespace detail {

template <class Env>
void constructEnv(QenN_Net& /*net*/, void* object) {
  static_assert(offsetof(Env, tag) == 0);
  (new (object) Env{})->tag = ClassTag::of(Env::kClassId);
}

template <class Env>
void clearEnvRunWords(QenN_Net& /*net*/, void* object) {
  clearOwnRunWords(*static_cast<Env*>(object));
}

}  // namespace detail

template <class Env>
constexpr OpEnvClass opEnvClass() {
  OpEnvClass result{{Env::kClassId, ClassKind::kOpEnv, detail::objectSize<Env>(),
                     detail::constructEnv<Env>, QenN_Nop}};
  result.init = result.uninit = QenN_DefaultMethod;
  result.prepare = result.forward = QenN_DefaultMethod;
  if constexpr (requires { &Env::init; }) result.init = envSlot<Env, &Env::init>;
  if constexpr (requires { &Env::uninit; }) result.uninit = envSlot<Env, &Env::uninit>;
  if constexpr (requires { &Env::prepare; }) result.prepare = envSlot<Env, &Env::prepare>;
  if constexpr (requires { &Env::forward; }) result.forward = envSlot<Env, &Env::forward>;
  if constexpr (requires { &Env::hook; }) result.hook = envSlot<Env, &Env::hook>;
  if constexpr (requires { &Env::updateIo; }) result.updateIo = envSlot<Env, &Env::updateIo>;
  result.clearRunWords = detail::clearEnvRunWords<Env>;
  if constexpr (!std::is_same_v<typename Env::Layer, QenN_Layer>) {
    result.layerClass = Env::Layer::kClassId;
  }
  return result;
}

template <class Env>
inline constexpr OpEnvClass kOpEnvClass = opEnvClass<Env>();

}  // namespace zephyl::nn
