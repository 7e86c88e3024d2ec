// The form in which the CPU CNN fuzzer takes a model and the images it runs on:
//
//   u32 proto floats, u8 inputs, u8 outputs, u16 0
//   for each input and then each output: i32 channels, height, width
//   the proto's floats, then the param blob
//
// Input k is named "in<k>" and output k "out<k>", as the engine's tests name them; inputs are
// planar floats.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace zephyl::fuzz {

struct CpuCnnImage {
  int32_t c = 1, h = 1, w = 1;
};

struct CpuCnnInputHeader {
  uint32_t protoFloats = 0;
  uint8_t inputs = 0;
  uint8_t outputs = 0;
  uint16_t reserved = 0;
};
static_assert(sizeof(CpuCnnInputHeader) == 8 && sizeof(CpuCnnImage) == 12);

inline std::vector<uint8_t> packCpuCnn(const std::vector<CpuCnnImage>& inputs,
                                       const std::vector<CpuCnnImage>& outputs,
                                       const std::vector<float>& proto,
                                       const std::vector<uint8_t>& blob) {
  const CpuCnnInputHeader header{static_cast<uint32_t>(proto.size()),
                                 static_cast<uint8_t>(inputs.size()),
                                 static_cast<uint8_t>(outputs.size())};
  std::vector<uint8_t> bytes(sizeof header);
  std::memcpy(bytes.data(), &header, sizeof header);
  const auto append = [&bytes](const void* data, size_t size) {
    const size_t at = bytes.size();
    bytes.resize(at + size);
    if (size != 0) std::memcpy(bytes.data() + at, data, size);
  };
  append(inputs.data(), inputs.size() * sizeof(CpuCnnImage));
  append(outputs.data(), outputs.size() * sizeof(CpuCnnImage));
  append(proto.data(), proto.size() * sizeof(float));
  append(blob.data(), blob.size());
  return bytes;
}

}  // namespace zephyl::fuzz
