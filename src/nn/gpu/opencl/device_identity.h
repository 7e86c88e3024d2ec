// What the texts that an OpenCL device reports about itself say: its vendor, whether its tensors
// belong in images, and the tag under which its program binaries are registered.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zephyl::nn {

enum class OclVendor : uint32_t {
  kUnknown = 0,
  kIntel = 1,
  kNvidia = 2,
  kAmd = 3,
  kQualcomm = 4,
  kArm = 5,
  kImagination = 6,
  kVivante = 7,
  kSamsung = 8,
  kMicrosoft = 9,
};

enum class OclMemoryMode : uint32_t { kBuffer = 0, kImage = 1 };

struct OclDeviceTexts {
  std::string name;
  std::string version;
  std::string driverVersion;
  std::string productDevice;  // the system property "ro.product.device"
};

OclVendor oclVendorOf(std::string_view vendorText);

// Processors emulate images, several times slower than they read buffers.
OclMemoryMode oclMemoryModeOf(OclVendor vendor, bool isProcessor);

// Such as "_qc_adreno_730" or "_mali_valhall_r32p1"; empty for an unknown vendor.
std::string oclGpuTagOf(OclVendor vendor, const OclDeviceTexts& texts);

}  // namespace zephyl::nn
