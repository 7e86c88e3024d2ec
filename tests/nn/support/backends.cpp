#include "nn/support/backends.h"

#include <cstdlib>
#include <ostream>

#include "nn/gpu/opencl/runtime.h"
#include "nn/gpu/vulkan/runtime.h"
#include "nn/support/vulkan_validation.h"
#include "support/environment.h"

namespace zephyl::nn::test {
namespace {

// The CPU computes in float what the reference computes in double. Where each output is a short
// sum or a plain function of its inputs, float rounding stays within a few units of 2^-24 of the
// peak, so 1e-6 holds it and a coefficient off by 1e-5 shows. The rare path whose arithmetic
// cannot hold that asks for its own bound through the check's factor, and says why.
constexpr double kCpuFloatTolerance = 1e-6;
// The devices may reorder and contract their sums, and run their exponentials in their own way.
constexpr double kFloatTolerance = 1e-4;
constexpr double kHalfTolerance = 3e-3;

constexpr writer::Target kOpenClFloat = {QenN_DeviceCode::kOpenCl, QenN_DataType::kFloat32};
constexpr writer::Target kOpenClHalf = {QenN_DeviceCode::kOpenCl, QenN_DataType::kFloat16};

// Left to itself PoCL compiles a kernel again for every local size, that is for every test's shape.
[[maybe_unused]] const int kOneBuildForAllShapes = setenv("POCL_WORK_GROUP_SPECIALIZATION", "0", 0);

void useBuffers() { OclRuntime::instance().forceMemoryMode(OclMemoryMode::kBuffer); }
void useImages() { OclRuntime::instance().forceMemoryMode(OclMemoryMode::kImage); }

constexpr writer::Target kVulkanFloat = {QenN_DeviceCode::kVulkan, QenN_DataType::kFloat32};
constexpr writer::Target kVulkanHalf = {QenN_DeviceCode::kVulkan, QenN_DataType::kFloat16};

void useVulkanMode(bool buffers) {
  enableVulkanValidation();
  vulkanTestHooks().forceBufferMode = buffers;
}
void useVulkanBuffers() { useVulkanMode(true); }
void useVulkanImages() { useVulkanMode(false); }

constexpr Backend kBackends[] = {
    {"CpuFloat", {QenN_DeviceCode::kCpu, QenN_DataType::kFloat32}, kCpuFloatTolerance},
    {"BufferFloat", kOpenClFloat, kFloatTolerance, useBuffers},
    {"BufferHalf", kOpenClHalf, kHalfTolerance, useBuffers},
    {"ImageFloat", kOpenClFloat, kFloatTolerance, useImages},
    {"ImageHalf", kOpenClHalf, kHalfTolerance, useImages},
    {"VulkanBufferFloat", kVulkanFloat, kFloatTolerance, useVulkanBuffers},
    {"VulkanBufferHalf", kVulkanHalf, kHalfTolerance, useVulkanBuffers},
    {"VulkanImageFloat", kVulkanFloat, kFloatTolerance, useVulkanImages},
    {"VulkanImageHalf", kVulkanHalf, kHalfTolerance, useVulkanImages},
};

Backends on(QenN_DeviceCode device) {
  Backends found;
  for (const Backend& backend : kBackends) {
    if (backend.target.device == device) found.push_back(backend);
  }
  return found;
}

}  // namespace

void PrintTo(const Backend& backend, std::ostream* out) { *out << backend.name; }

const Backend& cpuFloat() { return kBackends[0]; }

Backends onCpu() { return on(QenN_DeviceCode::kCpu); }

Backends onOpenCl() {
  return zephyl::test::hasOpenCl() ? on(QenN_DeviceCode::kOpenCl) : Backends{};
}

Backends onVulkan() { return on(QenN_DeviceCode::kVulkan); }

Backends oneOfEachDevice() {
  Backends some = onCpu();
  if (zephyl::test::hasOpenCl()) some.push_back(onOpenCl().front());
  return some;
}

Backends everywhere() {
  Backends all = onCpu();
  for (const Backend& backend : onOpenCl()) all.push_back(backend);
  return all;
}

}  // namespace zephyl::nn::test
