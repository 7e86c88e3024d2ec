/*
 * Packs an engine image and its params into one blob and parses such a blob back. The layout is a
 * fixed header of 32-bit words and build text, the image, zero padding to a multiple of 16, the
 * params, then a trailer with the length and text of the runtime version. Writer and reader share
 * the header offsets as literals, so a change to one needs the same change in the other.
 */
#include "dsp/model_container.h"

#include <cstring>
#include <string>

namespace zephyl {
namespace {

constexpr uint32_t kMagic = 0x414e5055;  // "UPNA" read as a little-endian word
constexpr uint32_t kFormat = 0x200;
constexpr size_t kBuildTextAt = 0x5c;

// Copies bytes because the trailer may start at an unaligned offset: params are not padded. The
// caller ensures that four bytes exist at `at`.
void put(std::vector<uint8_t>& blob, size_t at, uint32_t value) {
  std::memcpy(blob.data() + at, &value, sizeof value);
}

uint32_t get(std::span<const uint8_t> blob, size_t at) {
  uint32_t value;
  std::memcpy(&value, blob.data() + at, sizeof value);
  return value;
}

// Rounds up: 1 gives 16, 16 stays 16, 17 gives 32.
size_t align16(size_t size) { return (size + 15) / 16 * 16; }

}  // namespace

std::vector<uint8_t> writeContainer(const ContainerContents& contents, std::string_view build) {
  const size_t imageAt = kContainerHeaderSize;
  const size_t paramsAt = align16(imageAt + contents.image.size());
  const size_t trailerAt = paramsAt + contents.params.size();
  // Starts zeroed, so header words not set below and the padding before the params read as 0.
  std::vector<uint8_t> blob(trailerAt + 4 + kContainerRuntimeVersion.size());

  put(blob, 0x00, kMagic);
  put(blob, 0x04, kFormat);
  put(blob, 0x08, kContainerHeaderSize);
  put(blob, 0x0c, 1);
  put(blob, 0x10, 1);
  put(blob, 0x14, static_cast<uint32_t>(imageAt));
  put(blob, 0x18, static_cast<uint32_t>(contents.image.size()));
  put(blob, 0x1c, static_cast<uint32_t>(paramsAt));
  put(blob, 0x20, static_cast<uint32_t>(contents.params.size()));
  put(blob, 0x24, contents.tileHeight);
  put(blob, 0x28, contents.tileWidth);
  put(blob, 0x2c, contents.inputChannels);
  put(blob, 0x30, contents.outputChannels);
  put(blob, 0x34, contents.levelInputs);
  put(blob, 0x38, contents.planar);

  // Cut or padded with spaces to a fixed size, which the reader requires in the length word.
  std::string text(build.substr(0, kContainerBuildTextSize));
  text.resize(kContainerBuildTextSize, ' ');
  put(blob, kBuildTextAt, static_cast<uint32_t>(kContainerBuildTextSize));
  std::memcpy(blob.data() + kBuildTextAt + 4, text.data(), text.size());

  std::memcpy(blob.data() + imageAt, contents.image.data(), contents.image.size());
  std::memcpy(blob.data() + paramsAt, contents.params.data(), contents.params.size());
  put(blob, trailerAt, static_cast<uint32_t>(kContainerRuntimeVersion.size()));
  std::memcpy(blob.data() + trailerAt + 4, kContainerRuntimeVersion.data(),
              kContainerRuntimeVersion.size());
  return blob;
}

bool readContainer(std::span<const uint8_t> blob, ContainerContents* contents) {
  // Must come first, since get() checks no bounds.
  if (blob.size() < kContainerHeaderSize + 4) return false;
  if (get(blob, 0x00) != kMagic || get(blob, 0x04) != kFormat ||
      get(blob, 0x08) != kContainerHeaderSize || get(blob, kBuildTextAt) != kContainerBuildTextSize)
    return false;

  // Every range is checked in 64 bits so that no size can wrap.
  const uint64_t imageAt = get(blob, 0x14), imageSize = get(blob, 0x18);
  const uint64_t paramsAt = get(blob, 0x1c), paramSize = get(blob, 0x20);
  const uint64_t trailerAt = paramsAt + paramSize;
  // The image may end before the params, which leaves room for the padding, but may not overlap
  // them. The last test makes the read of the version length below stay inside the blob.
  if (imageAt < kContainerHeaderSize || imageAt + imageSize > paramsAt || imageSize == 0 ||
      paramSize == 0 || trailerAt + 4 > blob.size())
    return false;
  const uint64_t versionSize = get(blob, static_cast<size_t>(trailerAt));
  // The version must end exactly at the blob's end; its text is not compared.
  if (trailerAt + 4 + versionSize != blob.size()) return false;

  // Both spans point into the blob, which must outlive `contents`. The fields are filled before
  // the last checks, so they may be set even when the result is false.
  contents->image = blob.subspan(static_cast<size_t>(imageAt), static_cast<size_t>(imageSize));
  contents->params = blob.subspan(static_cast<size_t>(paramsAt), static_cast<size_t>(paramSize));
  contents->tileHeight = get(blob, 0x24);
  contents->tileWidth = get(blob, 0x28);
  contents->inputChannels = get(blob, 0x2c);
  contents->outputChannels = get(blob, 0x30);
  contents->levelInputs = get(blob, 0x34);
  contents->planar = get(blob, 0x38);
  if (contents->planar > 1) return false;
  // Planar containers skip the tile checks, as their shapes come with each call's descriptors.
  if (contents->planar == 1) return true;
  return contents->tileHeight > 0 && contents->tileWidth > 0 && contents->inputChannels > 0 &&
         contents->outputChannels > 0 && contents->levelInputs <= 1;
}

}  // namespace zephyl
