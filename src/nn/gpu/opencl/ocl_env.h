// The skeleton of OpenCL operators. An operator with one kernel gives its name, arguments and
// extent:
//
//   struct QenN_SomeOclEnv {
//     static constexpr ClassId kClassId = 0x2bd;
//     using Layer = QenN_SomeLayer;
//     static constexpr char kKernel[] = "some";  // or: std::string kernelName(const Op<Layer>&);
//
//     ClassTag tag;
//     OclStep kernel;
//     ...                                        // stored fields
//
//     Result prepare(const Op<Layer>& op);       // OclArguments(kernel). ... .over(op.output())
//   };
//
// An operator with several has, in place of the name and `kernel`,
//
//     Result createKernels(const Op<Layer>& op);  // OclStep::create for each that it needs
//     auto steps();                               // an array of OclStep or OclStep*, in run order
//
// kOclEnvClass<Env> is the descriptor. Its init checks the data types, creates the kernels and, for
// half precision, uploads quantised params as halves. Its forward enqueues the steps that exist,
// without waiting. Its uninit destroys them and then calls the struct's own uninit, if any.
//
// `static constexpr bool kMixedTypes = true;` turns the check of the data types off. An operator
// whose intermediates lie in blocks of the memory context names them, and what each holds, in
// `blockUses`.
#pragma once

#include <array>
#include <type_traits>

#include "nn/core/op_env_class.h"
#include "nn/gpu/opencl/arguments.h"
#include "nn/gpu/opencl/transfer.h"

namespace zephyl::nn {
namespace detail {

// Kernels are built for the output's type, float or half, and take every tensor for that.
Result checkKernelTypes(const LayerView& op);

template <class Env, class Visit>
void forEachStep(Env& env, Visit visit) {
  if constexpr (requires { env.steps(); }) {
    for (auto&& step : env.steps()) {
      if constexpr (std::is_pointer_v<std::remove_cvref_t<decltype(step)>>) {
        visit(step->slot);
      } else {
        visit(step.slot);
      }
    }
  } else {
    visit(env.kernel.slot);
  }
}

template <class Env>
Result initOclEnv(Env& env, const OpOf<Env>& op) {
  if (op.inputs.empty() || op.outputs.empty()) return Result::kBadArgument;
  if constexpr (!requires { Env::kMixedTypes; }) QENN_TRY(checkKernelTypes(op));
  const QenN_DataType type = op.output().dataType;
  if (type == QenN_DataType::kFloat16) QENN_TRY(OclUploadQuantParams(op.net, op.params));

  if constexpr (requires { &Env::createKernels; }) {
    return env.createKernels(op);
  } else if constexpr (requires { &Env::kernelName; }) {
    return env.kernel.create(env.kernelName(op), type);
  } else {
    return env.kernel.create(Env::kKernel, type);
  }
}

template <class Env>
Result forwardOclEnv(Env& env, const OpOf<Env>& /*op*/) {
  bool failed = false;
  forEachStep(env, [&](OclKernelSlot& slot) { failed |= OclKernelEnqueue(&slot) != 0; });
  return failed ? Result::kRunFailed : Result::kOk;
}

template <class Env>
void uninitOclEnv(Env& env, const OpOf<Env>& op) {
  forEachStep(env, [](OclKernelSlot& slot) { OclKernelDestroy(&slot); });
  if constexpr (requires { &Env::uninit; }) env.uninit(op);
}

// OpenCL OpEnvs come complete with the image; the engine never constructs one.
template <class Env>
constexpr OpEnvClass storedEnvClass() {
  OpEnvClass result = opEnvClass<Env>();
  result.construct = result.destruct = nullptr;
  return result;
}

template <class Env>
void clearOclEnvRunWords(QenN_Net& /*net*/, void* object) {
  Env& env = *static_cast<Env*>(object);
  forEachStep(env, [](OclKernelSlot& slot) { clearRunWord(slot); });
  clearOwnRunWords(env);
}

// The struct says which blocks it names, in an array of BlockUse from `blockUses()`, or from
// `blockUses(op)` where the layer says how many it uses.
template <class Env>
void visitBlockUses(QenN_Net& net, Ref<QenN_OpEnv> ref, Ref<QenN_Layer> layer,
                    OpEnvClass::BlockVisit visit, void* state) {
  const Env& env = net[ref.as<Env>()];
  const auto uses = [&] {
    if constexpr (requires { env.blockUses(); }) {
      return env.blockUses();
    } else {
      return env.blockUses(OpOf<Env>(net, layer));
    }
  }();
  for (const BlockUse use : uses) visit(state, use);
}

template <class Env>
constexpr OpEnvClass oclEnvClass() {
  OpEnvClass result = storedEnvClass<Env>();
  result.init = envSlot<Env, initOclEnv<Env>>;
  result.uninit = envSlot<Env, uninitOclEnv<Env>>;
  result.clearRunWords = clearOclEnvRunWords<Env>;
  if constexpr (requires { &Env::blockUses; }) result.useBlocks = visitBlockUses<Env>;
  if constexpr (!requires { &Env::forward; }) result.forward = envSlot<Env, forwardOclEnv<Env>>;
  return result;
}

}  // namespace detail

template <class Env>
inline constexpr OpEnvClass kOclEnvClass = detail::oclEnvClass<Env>();

// For an OpenCL OpEnv that fills all its slots itself.
template <class Env>
inline constexpr OpEnvClass kStoredEnvClass = detail::storedEnvClass<Env>();

}  // namespace zephyl::nn
