/*
 * Moves a model from its read-only spans into three blocks of memory and builds the engine's net
 * over them. create() reads the sizes from the model's header, checks them against the spans, then
 * allocates, copies and hands the blocks to the engine. release() destroys the net first and the
 * blocks after it. Failures and releases both end in freeBlocks(), which returns the fields to
 * their empty state, so the same object can be created again.
 */
#include "runners/net_blocks.h"

#include <cstring>
#include <vector>

#include "platform/android_log.h"
#include "platform/base_memory.h"

namespace zephyl {
namespace {

// Arena images must sit on a 4-byte boundary and CPU workspaces start at a multiple of 16;
// MMemAlloc's blocks start on a cache line, which suits both and the kernels' loads.
void* allocateBlock(void* manager, size_t size) {
  // A size of zero becomes one byte, so that null can be read as a failed allocation and not as an
  // empty block.
  return MMemAlloc(manager, static_cast<int64_t>(size == 0 ? 1 : size));
}

}  // namespace

Status NetBlocks::create(const EngineModel& model, const char* tag, void* manager, Status noBlock) {
  // This has to come before manager_ changes, as the blocks of an earlier net go back to the
  // manager they came from.
  release();
  manager_ = manager;
  const uint32_t headerSize = nn::Kivo_Net_GetHeaderSize();
  if (headerSize == 0 || model.image.size() < headerSize) return kBadArgument;

  // The sizes are read from a copy of the header, as the image itself may not be aligned.
  std::vector<uint32_t> header((headerSize + 3) / 4);
  std::memcpy(header.data(), model.image.data(), headerSize);
  const auto arenaSize =
      static_cast<uint32_t>(nn::Kivo_Net_Query(header.data(), nn::kQueryArenaSize));
  const auto paramSize =
      static_cast<uint32_t>(nn::Kivo_Net_Query(header.data(), nn::kQueryParamSize));
  const auto workspaceSize =
      static_cast<uint32_t>(nn::Kivo_Net_Query(header.data(), nn::kQueryWorkspaceSize));
  const auto device =
      static_cast<nn::QenN_DeviceCode>(nn::Kivo_Net_Query(header.data(), nn::kQueryDeviceCode));
  // The copies below read this many bytes from the spans. A longer span passes, and its tail is
  // ignored.
  if (arenaSize > model.image.size() || paramSize > model.params.size()) return kBadArgument;

  workspace_ = allocateBlock(manager_, workspaceSize);
  arena_ = allocateBlock(manager_, arenaSize);
  params_ = allocateBlock(manager_, paramSize);
  if (workspace_ == nullptr || arena_ == nullptr || params_ == nullptr) {
    freeBlocks();
    return noBlock;
  }
  std::memcpy(arena_, model.image.data(), arenaSize);
  std::memcpy(params_, model.params.data(), paramSize);
  std::memset(workspace_, 0, workspaceSize);
  arenaSize_ = arenaSize;
  paramSize_ = paramSize;
  workspaceSize_ = workspaceSize;
  device_ = device;

  const nn::Result result = nn::Kivo_Net_Create(&net_, arena_, arenaSize, params_, paramSize,
                                                workspace_, workspaceSize, nullptr);
  if (result != nn::Result::kOk) {
    if (tag != nullptr) {
      __android_log_print(
          ANDROID_LOG_INFO, tag,
          "Kivo_Net_Create = %d, Create net failed! Please check the params again.\n",
          static_cast<int>(result));
    }
    net_ = nullptr;
    freeBlocks();
    return static_cast<Status>(result);
  }
  return kOk;
}

Status NetBlocks::release() {
  Status status = kOk;
  // The net was created inside the blocks, so it must be destroyed while they still exist.
  if (net_ != nullptr) status = static_cast<Status>(nn::Kivo_Net_Destroy(net_));
  net_ = nullptr;
  freeBlocks();
  return status;
}

void NetBlocks::freeBlocks() {
  for (void* block : {arena_, params_, workspace_}) {
    if (block != nullptr) MMemFree(manager_, block);
  }
  arena_ = params_ = workspace_ = nullptr;
  arenaSize_ = paramSize_ = workspaceSize_ = 0;
  device_ = nn::QenN_DeviceCode::kNone;
}

}  // namespace zephyl
