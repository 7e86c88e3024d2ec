#include "nn/engine/devices.h"

#include <algorithm>

#include "nn/engine/hvx_net.h"
#include "nn/engine/vpu_net.h"
#include "nn/gpu/opencl/backend.h"

namespace zephyl::nn {
namespace {

struct Device {
  QenN_DeviceCode code;
  const QenN_NetImpl& (*family)();
  const QenN_Backend& (*backend)();  // null for a family that runs its nets elsewhere
};

constexpr Device kDevices[] = {
    {QenN_DeviceCode::kCpu, QenN_LocalNet, cpuBackend},
    {QenN_DeviceCode::kOpenCl, QenN_GpuNet, openClBackend},
    {QenN_DeviceCode::kVulkan, QenN_GpuNet, vulkanBackend},
    {QenN_DeviceCode::kHexagonDsp, QenN_HvxNet, nullptr},
    {QenN_DeviceCode::kMediaTekVpu, QenN_VpuNet, nullptr},
};

const Device* findDevice(QenN_DeviceCode code) {
  const Device* found = std::find_if(std::begin(kDevices), std::end(kDevices),
                                     [&](const Device& device) { return device.code == code; });
  return found != std::end(kDevices) ? found : nullptr;
}

}  // namespace

const QenN_NetImpl* QenN_GetNetTable(QenN_DeviceCode device) {
  const Device* found = findDevice(device);
  return found != nullptr ? &found->family() : nullptr;
}

const QenN_Backend* QenN_GetBackendTable(QenN_DeviceCode device) {
  const Device* found = findDevice(device);
  return found != nullptr && found->backend != nullptr ? &found->backend() : nullptr;
}

Result QenN_CreateBackend(Unaligned<QenN_BackendInstance*>* instance, QenN_DeviceCode device) {
  if (instance == nullptr) return Result::kBadArgument;
  const QenN_Backend* table = QenN_GetBackendTable(device);
  QenN_BackendInstance* found = table != nullptr ? table->getInstance() : nullptr;
  if (found == nullptr) return Result::kNoMemory;

  *instance = found;
  if (found->table != table || found->device != device) *found = {table, device};
  return table->init != nullptr ? table->init(*found) : Result::kOk;
}

void QenN_ReleaseBackend(QenN_BackendInstance& instance) { instance.table->release(instance); }

}  // namespace zephyl::nn
