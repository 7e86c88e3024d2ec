// From a device code to the family that runs its nets, and to the back end behind that family.
#pragma once

#include "nn/core/backend.h"
#include "nn/engine/net_impl.h"

namespace zephyl::nn {

// Null for a code that has none.
const QenN_NetImpl* QenN_GetNetTable(QenN_DeviceCode device);
const QenN_Backend* QenN_GetBackendTable(QenN_DeviceCode device);

// Stores the back end's instance and runs its init. Whenever an instance was stored, whether init
// succeeded or not, one QenN_ReleaseBackend is due.
Result QenN_CreateBackend(Unaligned<QenN_BackendInstance*>* instance, QenN_DeviceCode device);
void QenN_ReleaseBackend(QenN_BackendInstance& instance);

const QenN_NetImpl& QenN_LocalNet();
const QenN_NetImpl& QenN_GpuNet();
const QenN_Backend& cpuBackend();
const QenN_Backend& vulkanBackend();

}  // namespace zephyl::nn
