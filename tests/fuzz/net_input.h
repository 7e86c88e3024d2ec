// The form in which the stored-net fuzzer takes a net: a u32 byte count of the arena image, the
// image, then the param block. Two nets that compute the same (one graph written for two devices)
// travel as a pair: the tag, the first's byte count, then both in that form.
#pragma once

#include <algorithm>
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

inline constexpr uint32_t kPairTag = 0x52494150;  // larger than any image that the fuzzer plays
inline constexpr size_t kPairHeader = 8;

inline std::vector<uint8_t> packPair(const std::vector<uint8_t>& first,
                                     const std::vector<uint8_t>& second) {
  const auto firstBytes = static_cast<uint32_t>(first.size());
  std::vector<uint8_t> input(kPairHeader + first.size() + second.size());
  std::memcpy(input.data(), &kPairTag, 4);
  std::memcpy(input.data() + 4, &firstBytes, 4);
  std::copy(first.begin(), first.end(), input.begin() + kPairHeader);
  std::copy(second.begin(), second.end(),
            input.begin() + kPairHeader + static_cast<ptrdiff_t>(first.size()));
  return input;
}

}  // namespace zephyl::fuzz
