#include "nn/gpu/opencl/binary_registry.h"

#include <array>
#include <map>
#include <mutex>
#include <utility>

namespace zephyl::nn {
namespace {

struct OclProgramRegistry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<const StringPack>> packs;
};

OclProgramRegistry& registry() {
  static OclProgramRegistry instance;
  return instance;
}

void OclRegistryInsert(const std::string& name, std::shared_ptr<const StringPack> pack) {
  const std::lock_guard lock(registry().mutex);
  registry().packs.try_emplace(name, std::move(pack));
}

// A program binary built into the library, registered under its full name when the library loads.
struct BuiltInBinary {
  const char* name;
  const uint8_t* data;
  size_t size;
  OclKernelAttr attributes;
};

// The library ships no precompiled programs: each is built from its embedded source for the device
// at hand, unless a binary has been registered for the device's tag.
constexpr std::array<BuiltInBinary, 0> kBuiltInBinaries{};

}  // namespace

void OclRegisterProgramBinaries() {
  for (const BuiltInBinary& binary : kBuiltInBinaries) {
    OclRegisterBinary(binary.name, binary.data, binary.size, {binary.attributes});
  }
}

namespace {

// Before any caller's registration, so that a built-in binary comes first.
[[maybe_unused]] const bool kBuiltInsRegistered = (OclRegisterProgramBinaries(), true);

}  // namespace

void OclRegisterBinary(const std::string& name, const uint8_t* data, size_t size,
                       std::vector<OclKernelAttr> attributes) {
  OclRegistryInsert(name,
                    std::make_shared<StringPack>(StringPack{data, size, std::move(attributes)}));
}

std::shared_ptr<const StringPack> findOclBinary(const std::string& name) {
  const std::lock_guard lock(registry().mutex);
  const auto found = registry().packs.find(name);
  return found == registry().packs.end() ? nullptr : found->second;
}

}  // namespace zephyl::nn
