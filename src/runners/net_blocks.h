// The three blocks of a live engine net, taken from a memory manager, and the net that lives in
// them.
//
// A model's arena image is where the engine builds the net, so it is always copied, also from a
// built-in model: that stays untouched, and any number of nets may run on it at once.
#pragma once

#include <cstddef>
#include <span>

#include "imgcore/status.h"
#include "nn/kivo.h"

namespace zephyl {

// A model as the net writer gives it.
struct NetImage {
  std::span<const std::byte> image;
  std::span<const std::byte> params;
};

class NetBlocks {
 public:
  NetBlocks() = default;
  NetBlocks(const NetBlocks&) = delete;
  NetBlocks& operator=(const NetBlocks&) = delete;
  ~NetBlocks() { release(); }

  // kBadArgument when the model is missing or its header unreadable, `noMemory` when a block
  // cannot be had, else the engine's verdict. After a failure nothing is held.
  Status create(void* manager, const NetImage& model, Status noMemory = kOutOfMemory);

  // Destroys the net and frees the blocks; gives the engine's verdict on the destroy, or 0.
  Status release();

  nn::QenN_Net* net() const { return net_; }

 private:
  void* manager_ = nullptr;
  void* arena_ = nullptr;
  void* params_ = nullptr;
  void* workspace_ = nullptr;
  nn::QenN_Net* net_ = nullptr;
};

}  // namespace zephyl
