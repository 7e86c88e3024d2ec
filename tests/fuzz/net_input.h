// The form in which the stored-net fuzzer takes a net: a u32 byte count of the arena image, the
// image, then the param block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zephyl::fuzz {

// The most workspace that the fuzzers give a net, as its caller: a net whose image asks for more
// is not run, for a caller allocates what the image asks and no damaged word stands in its way.
inline constexpr uint64_t kLargestWorkspace = 256U << 20;

inline std::vector<uint8_t> packNet(const std::vector<std::byte>& image,
                                    const std::vector<std::byte>& params) {
  const auto imageBytes = static_cast<uint32_t>(image.size());
  std::vector<uint8_t> input(sizeof imageBytes + image.size() + params.size());
  std::memcpy(input.data(), &imageBytes, sizeof imageBytes);
  std::memcpy(input.data() + sizeof imageBytes, image.data(), image.size());
  if (!params.empty()) {
    std::memcpy(input.data() + sizeof imageBytes + image.size(), params.data(), params.size());
  }
  return input;
}

}  // namespace zephyl::fuzz
