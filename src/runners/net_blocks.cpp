#include "runners/net_blocks.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/android_log.h"

namespace zephyl {
namespace {

// Arena images must sit on a 4-byte boundary and CPU workspaces start at a multiple of 16; a cache
// line suits both and the kernels' loads.
constexpr size_t kBlockAlignment = 64;

void* allocateBlock(size_t size) {
  const size_t rounded = (size + kBlockAlignment - 1) / kBlockAlignment * kBlockAlignment;
  return std::aligned_alloc(kBlockAlignment, rounded == 0 ? kBlockAlignment : rounded);
}

}  // namespace

Status NetBlocks::create(const EngineModel& model, const char* tag) {
  release();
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
  if (arenaSize > model.image.size() || paramSize > model.params.size()) return kBadArgument;

  workspace_ = allocateBlock(workspaceSize);
  arena_ = allocateBlock(arenaSize);
  params_ = allocateBlock(paramSize);
  if (workspace_ == nullptr || arena_ == nullptr || params_ == nullptr) {
    freeBlocks();
    return kFailed;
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
    __android_log_print(ANDROID_LOG_INFO, tag,
                        "Kivo_Net_Create = %d, Create net failed! Please check the params again.\n",
                        static_cast<int>(result));
    net_ = nullptr;
    freeBlocks();
    return static_cast<Status>(result);
  }
  return kOk;
}

Status NetBlocks::release() {
  Status status = kOk;
  if (net_ != nullptr) status = static_cast<Status>(nn::Kivo_Net_Destroy(net_));
  net_ = nullptr;
  freeBlocks();
  return status;
}

void NetBlocks::freeBlocks() {
  std::free(arena_);
  std::free(params_);
  std::free(workspace_);
  arena_ = params_ = workspace_ = nullptr;
  arenaSize_ = paramSize_ = workspaceSize_ = 0;
  device_ = nn::QenN_DeviceCode::kNone;
}

}  // namespace zephyl
