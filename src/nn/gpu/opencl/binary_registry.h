// Precompiled program binaries. One that is registered for the device's tag is handed to the driver
// as it is, in place of the embedded source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nn/gpu/opencl/program_table.h"

namespace zephyl::nn {

struct StringPack {
  const uint8_t* data = nullptr;  // referenced in place: must outlive the registry
  size_t size = 0;
  std::vector<OclKernelAttr> attributes;  // one for each kernel variant
};

// Registers the program binaries built into the library; it runs once as the library loads.
void OclRegisterProgramBinaries();

// `name` is base name, memory form and program suffix, as in
// "relu_image_half_arm64_qc_adreno_730". The first registration of a name wins.
void OclRegisterBinary(const std::string& name, const uint8_t* data, size_t size,
                       std::vector<OclKernelAttr> attributes);

// Null when nothing is registered under the name.
std::shared_ptr<const StringPack> findOclBinary(const std::string& name);

}  // namespace zephyl::nn
