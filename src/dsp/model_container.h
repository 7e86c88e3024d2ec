// The DSP model container: a fixed header, the body, and a trailing runtime version text.
//
//   0x00  "UPNA", 0x200, header size 0x88, 1, 1
//   0x14  image offset, image size, param offset, param size (bytes, from the start)
//   0x24  tile height, tile width, input channels, output channels
//   0x34  level inputs: 1 when the net takes a noise level beside the tile, else 0
//   0x38  bindings: 0 tiles as the denoisers pass them, 1 tensors in the engine's planar form
//   0x5c  build text: u32 length 38, then the text
//   0x88  the engine image for the processor, then (16-byte aligned) its param block
//   end   u32 length, then the runtime version text
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace zephyl {

inline constexpr uint32_t kContainerHeaderSize = 0x88;
inline constexpr size_t kContainerBuildTextSize = 38;
inline constexpr std::string_view kContainerRuntimeVersion = "v2.14.1.230828143325_61701";

struct ContainerContents {
  std::span<const uint8_t> image;
  std::span<const uint8_t> params;
  uint32_t tileHeight = 0;
  uint32_t tileWidth = 0;
  uint32_t inputChannels = 0;
  uint32_t outputChannels = 0;
  // 1: the net's input 1 is one value, the 16-bit level of the call's second input over 65535.
  uint32_t levelInputs = 0;
  // 1: each call's descriptors are bound as they come, any count of them, in the engine's planar
  // form (channels, then rows) with elements of 2 (half) or 4 (float) bytes, as a sub-net layer
  // passes them; the tile fields are then not read.
  uint32_t planar = 0;
};

// `build` is cut or padded with spaces to its fixed length.
std::vector<uint8_t> writeContainer(const ContainerContents& contents, std::string_view build);

// False for anything that is not a whole, consistent container.
bool readContainer(std::span<const uint8_t> blob, ContainerContents* contents);

}  // namespace zephyl
