// The family of nets that run whole on the compute DSP. The host keeps only a small handle and a
// table that describes the caller's buffers; every net operation is one remote call.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "nn/engine/hvx_tensor_table.h"
#include "nn/engine/net_impl.h"

namespace zephyl::nn {

// What create hands out. It begins with the dispatch head, as every handle does.
struct QenN_HvxHandle {
  QenN_DispatchHead head;
  uint64_t netId = 0;  // the DSP's name for the net
  uint32_t inputs = 0;
  uint32_t outputs = 0;
  // Inputs then outputs, in shared memory; the second half is the copy taken at creation.
  QenN_HvxTensorRec* table = nullptr;
  const QenN_HvxTensorRec* created = nullptr;
  void* external = nullptr;  // the caller's; kept, never freed
  uint32_t externalLength = 0;
  std::atomic<uint32_t> busy{0};  // 1 while a forward runs

  uint32_t count() const { return inputs + outputs; }
};
static_assert(offsetof(QenN_HvxHandle, head) == 0 && offsetof(QenN_HvxHandle, netId) == 16);

const QenN_NetImpl& QenN_HvxNet();

// The answer to a forward on a net that another thread is running.
inline constexpr auto kDspBusy = static_cast<Result>(1000);

}  // namespace zephyl::nn
