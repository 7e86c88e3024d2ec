// The three blocks a runner's net lives in: a writable copy of the model's arena image, a copy of
// its param block and a workspace. One owner serves every runner, so nets are created, logged and
// released the same way everywhere.
//
//   NetBlocks blocks;
//   if (const Status status = blocks.create(model, "Tag"); status != kOk) ...
//
// The blocks come from the process heap, or from a memory manager of the caller's.
//   Kivo_Net_SetInputData(blocks.net(), 0, input);  ...  Kivo_Net_Forward(blocks.net(), nullptr);
#pragma once

#include <cstdint>
#include <span>

#include "imgcore/status.h"
#include "nn/kivo.h"

namespace zephyl {

// A model as it is built in: the arena image and the param block, both read only.
struct EngineModel {
  std::span<const uint8_t> image;
  std::span<const uint8_t> params;

  bool empty() const { return image.empty() || params.empty(); }
};

class NetBlocks {
 public:
  NetBlocks() = default;
  NetBlocks(const NetBlocks&) = delete;
  NetBlocks& operator=(const NetBlocks&) = delete;
  ~NetBlocks() { release(); }

  // Copies the model into blocks of its own and creates the net there. kBadArgument when the
  // engine has no header size or the model is shorter than its header says; `noBlock` (kFailed
  // unless the runner says otherwise) when a block cannot be had; otherwise the engine's result,
  // which is also logged under `tag`. A failure leaves nothing held. A null `tag` logs nothing;
  // `manager` is handed to MMemAlloc.
  Status create(const EngineModel& model, const char* tag, void* manager = nullptr,
                Status noBlock = kFailed);

  // Destroys the net and frees the blocks; the engine's result. Safe to call at any time.
  Status release();

  nn::QenN_Net* net() const { return net_; }
  bool created() const { return net_ != nullptr; }
  uint32_t arenaSize() const { return arenaSize_; }
  uint32_t paramSize() const { return paramSize_; }
  uint32_t workspaceSize() const { return workspaceSize_; }
  nn::QenN_DeviceCode device() const { return device_; }

 private:
  void freeBlocks();

  nn::QenN_Net* net_ = nullptr;
  void* manager_ = nullptr;
  void* arena_ = nullptr;
  void* params_ = nullptr;
  void* workspace_ = nullptr;
  uint32_t arenaSize_ = 0;
  uint32_t paramSize_ = 0;
  uint32_t workspaceSize_ = 0;
  nn::QenN_DeviceCode device_ = nn::QenN_DeviceCode::kNone;
};

}  // namespace zephyl
