// The caller's option blocks.

#include <cstring>

#include "nn/kivo.h"

namespace zephyl::nn {
namespace {

constexpr uint32_t kDefaultMode = 2;

template <class Block>
Block* cleared(void* block, uint32_t size) {
  if (block == nullptr || size < sizeof(Block)) return nullptr;
  return static_cast<Block*>(std::memset(block, 0, size));
}

template <class Block>
Result store(Block* block, uint32_t Block::*field, uint32_t value) {
  if (block == nullptr) return Result::kBadArgument;
  block->*field = value;
  return Result::kOk;
}

Result storeBit(QenN_OptionBlock* option, uint32_t bit, bool value) {
  if (option == nullptr || bit / 8 >= option->bits.size()) return Result::kBadArgument;
  const unsigned mask = 1U << (bit % 8);
  uint8_t& byte = option->bits[bit / 8];
  byte = static_cast<uint8_t>(value ? byte | mask : byte & ~mask);
  return Result::kOk;
}

}  // namespace

QenN_OptionBlock* Kivo_Option_Init(void* block, uint32_t size) {
  auto* option = cleared<QenN_OptionBlock>(block, size);
  if (option != nullptr) option->head = {size, kDefaultMode, 0, 0};
  return option;
}

Result Kivo_Option_SetMode(QenN_OptionBlock* option, uint32_t mode) {
  return store(option != nullptr ? &option->head : nullptr, &QenN_DeviceOption::mode, mode);
}

Result Kivo_Option_SetBit(QenN_OptionBlock* option, uint32_t bit) {
  return storeBit(option, bit, true);
}

Result Kivo_Option_ClearBit(QenN_OptionBlock* option, uint32_t bit) {
  return storeBit(option, bit, false);
}

Result Kivo_Option_SetRunFlag(QenN_OptionBlock* option) {
  return store(option, &QenN_OptionBlock::runFlag, 1);
}

Result Kivo_Option_ClearRunFlag(QenN_OptionBlock* option) {
  return store(option, &QenN_OptionBlock::runFlag, 0);
}

QenN_DeviceOption* Kivo_DeviceOption_Init(void* block, uint32_t size) {
  constexpr uint32_t kAny = QenN_DeviceOption::kRuntimeChooses;
  auto* option = cleared<QenN_DeviceOption>(block, size);
  if (option != nullptr) *option = {size, 0, kAny, kAny};
  return option;
}

Result Kivo_DeviceOption_SetWord1(QenN_DeviceOption* option, uint32_t value) {
  return store(option, &QenN_DeviceOption::mode, value);
}

Result Kivo_DeviceOption_SetWord2(QenN_DeviceOption* option, uint32_t value) {
  return store(option, &QenN_DeviceOption::runtimeIndex, value);
}

Result Kivo_DeviceOption_SetDeviceIndex(QenN_DeviceOption* option, uint32_t index) {
  return store(option, &QenN_DeviceOption::deviceIndex, index);
}

}  // namespace zephyl::nn
