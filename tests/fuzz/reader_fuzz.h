// The scripts that feed the two other model readers, shared by their fuzzers and by the test that
// replays their corpora: the CPU CNN engine's (an input as cpucnn_input.h lays it out) and the DSP
// runtime's container reader (an input is a container). Each builds what the model describes and,
// where that succeeds, runs it once on finite images and releases it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zephyl::fuzz {

// Once per process.
void setUpReaders();

void playCpuCnn(const uint8_t* data, size_t size);
void playContainer(const uint8_t* data, size_t size);

}  // namespace zephyl::fuzz
