// A back end: the services of one device behind the CPU and GPU net families.
#pragma once

#include "nn/core/net.h"
#include "nn/core/result.h"

namespace zephyl::nn {

struct QenN_Backend;

// One for the whole process, shared by all nets of the device. A back end defines it with both
// fields filled in, so that creating nets on several threads never writes to it.
struct QenN_BackendInstance {
  const QenN_Backend* table = nullptr;
  QenN_DeviceCode device = QenN_DeviceCode::kNone;
};

struct QenN_Backend {
  using Instance = QenN_BackendInstance;

  Instance* (*getInstance)() = nullptr;
  Result (*init)(Instance&) = nullptr;  // optional; paired with one release even when it fails
  void (*release)(Instance&) = nullptr;
  Result (*setupParam)(Instance&, QenN_Net&, Ref<QenN_Tensor>) = nullptr;
  // Also after a failed create, for params that were never set up; and last with no tensor.
  void (*releaseParam)(Instance&, QenN_Net&, Ref<QenN_Tensor>) = nullptr;

  // Optional slots.
  Result (*createMemoryContext)(Instance&, QenN_Net&, Ref<QenN_MemCtx>* created) = nullptr;
  Result (*chooseOpEnv)(Instance&, QenN_Net&, Ref<QenN_Layer>) = nullptr;
  Result (*setupExternalBuffer)(Instance&, QenN_Net&, void* argument) = nullptr;
  Result (*syncExternalBuffer)(Instance&, QenN_Net&) = nullptr;
};

}  // namespace zephyl::nn
