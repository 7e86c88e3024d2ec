#include "runners/net_blocks.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "platform/base_memory.h"

namespace zephyl {
namespace {

void* copyOf(void* manager, std::span<const std::byte> source, uint64_t size) {
  void* block = MMemAlloc(manager, static_cast<int64_t>(size));
  if (block != nullptr)
    MMemCpy(block, source.data(), static_cast<int64_t>(std::min<uint64_t>(size, source.size())));
  return block;
}

}  // namespace

Status NetBlocks::create(void* manager, const NetImage& model, Status noMemory) {
  release();
  const uint32_t headerSize = nn::Kivo_Net_GetHeaderSize();
  if (model.image.empty() || model.params.empty() || headerSize == 0 ||
      model.image.size() < headerSize) {
    return kBadArgument;
  }
  // The header is read from a copy: the built-in image need not be aligned for the engine.
  void* header = copyOf(manager, model.image, headerSize);
  if (header == nullptr) return noMemory;
  const uint64_t arenaSize = nn::Kivo_Net_Query(header, nn::kQueryArenaSize);
  const uint64_t paramSize = nn::Kivo_Net_Query(header, nn::kQueryParamSize);
  const uint64_t workspaceSize = nn::Kivo_Net_Query(header, nn::kQueryWorkspaceSize);
  MMemFree(manager, header);
  if (arenaSize == 0 || arenaSize > UINT32_MAX || paramSize > UINT32_MAX ||
      workspaceSize > UINT32_MAX) {
    return kBadArgument;
  }

  manager_ = manager;
  arena_ = copyOf(manager, model.image, arenaSize);
  params_ = copyOf(manager, model.params, paramSize);
  workspace_ =
      workspaceSize != 0 ? MMemAlloc(manager, static_cast<int64_t>(workspaceSize)) : nullptr;
  if (arena_ == nullptr || params_ == nullptr || (workspaceSize != 0 && workspace_ == nullptr)) {
    release();
    return noMemory;
  }
  const nn::Result created = nn::Kivo_Net_Create(
      &net_, arena_, static_cast<uint32_t>(arenaSize), params_, static_cast<uint32_t>(paramSize),
      workspace_, static_cast<uint32_t>(workspaceSize), nullptr);
  if (created != nn::Result::kOk) {
    net_ = nullptr;
    release();
    return static_cast<Status>(created);
  }
  return kOk;
}

Status NetBlocks::release() {
  Status result = kOk;
  if (net_ != nullptr) result = static_cast<Status>(nn::Kivo_Net_Destroy(net_));
  net_ = nullptr;
  for (void** block : {&arena_, &params_, &workspace_}) {
    if (*block != nullptr) MMemFree(manager_, *block);
    *block = nullptr;
  }
  return result;
}

}  // namespace zephyl
