#include "nn/gpu/opencl/binary_registry.h"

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
