// The skeleton of CPU operators. On top of what op_env_class.h offers, a struct may have
//
//   WorkspaceOffset scratch;                    // or an std::array of them: init rebases it
//   Result forwardFloat(const Op<Layer>& op);   // in place of forward: chosen by the type
//   Result forwardU8(const Op<Layer>& op);      //   of the inputs and outputs
//   static constexpr char kTypeError[] = "..."; // its own line for other types; may hold one %d
//   static Result reach(const Op<Layer>& op);   // whether what its kernels read and write at the
//                                               // present shape lies in what is bound to them
//
// The skeleton asks `reach` in init, at the stored shape, and in every prepare, after the net's
// shapes were inferred anew; so a forward runs only where it stays inside its params, cache and
// tensors, and nothing of the check runs in its loops.
//
// kCpuEnvClass<Env> is its descriptor. Everything runs on the thread that runs the net. An
// operator that cannot compute its output says so: it never returns kOk with the output unwritten.
#pragma once

#include <cstdint>
#include <span>

#include "nn/core/op_env_class.h"
#include "nn/core/scratch.h"

namespace zephyl::nn {
namespace detail {

Result reportUnsupportedType(const char* format, ClassId env, QenN_DataType type);

// A mix of types would have one tensor read or written at the wrong width.
bool allTensorsHold(const LayerView& op, QenN_DataType type);

template <class Env>
Result checkReach(const OpOf<Env>& op) {
  if constexpr (requires { Env::reach(op); }) return Env::reach(op);
  return Result::kOk;
}

template <class Env>
Result initOnCpu(Env& env, const OpOf<Env>& op) {
  if constexpr (requires { &Env::scratch; }) {
    if constexpr (std::is_same_v<decltype(env.scratch), WorkspaceOffset>) {
      rebaseScratch(op.net, env.scratch);
    } else {
      for (WorkspaceOffset& offset : env.scratch) rebaseScratch(op.net, offset);
    }
  }
  QENN_TRY(checkReach<Env>(op));
  if constexpr (requires { &Env::init; }) return env.init(op);
  return Result::kOk;
}

template <class Env>
Result prepareOnCpu(Env& env, const OpOf<Env>& op) {
  QENN_TRY(checkReach<Env>(op));
  if constexpr (requires { &Env::prepare; }) return env.prepare(op);
  return Result::kOk;
}

template <class Env>
Result forwardByType(Env& env, const OpOf<Env>& op) {
  if constexpr (requires { &Env::forwardFloat; }) {
    if (allTensorsHold(op, QenN_DataType::kFloat32)) return env.forwardFloat(op);
  }
  if constexpr (requires { &Env::forwardU8; }) {
    if (allTensorsHold(op, QenN_DataType::kUint8)) return env.forwardU8(op);
  }
  const char* format = "Error: Unsupported Data Type.";
  if constexpr (requires { Env::kTypeError; }) format = Env::kTypeError;
  return reportUnsupportedType(format, Env::kClassId, op.input().dataType);
}

template <class Env>
constexpr OpEnvClass cpuEnvClass() {
  OpEnvClass result = opEnvClass<Env>();
  constexpr bool kReaches = requires(const OpOf<Env>& op) { Env::reach(op); };
  if constexpr (requires { &Env::scratch; } || kReaches) result.init = envSlot<Env, initOnCpu<Env>>;
  if constexpr (kReaches) result.prepare = envSlot<Env, prepareOnCpu<Env>>;
  if constexpr (!requires { &Env::forward; }) result.forward = envSlot<Env, forwardByType<Env>>;
  return result;
}

}  // namespace detail

template <class Env>
inline constexpr OpEnvClass kCpuEnvClass = detail::cpuEnvClass<Env>();

}  // namespace zephyl::nn
