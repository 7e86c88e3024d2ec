// The script that feeds stored nets to the engine, shared by its fuzzer and by the test that
// replays its corpus.
//
// An input is a stored net as a file would hold it: a u32 byte count of the arena image, the image,
// then the param block. A CPU net is created, given finite inputs and run with its outputs filled
// with a marker that no arithmetic makes; OpenCL and Vulkan nets are only created. What the engine
// must never do ends the process through abort(): an output dimension below 1 or an output
// element left unwritten after a forward that answered 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zephyl::fuzz {

// Once per process.
void setUpNets();

void playNet(const uint8_t* data, size_t size);

// Changes the input in place in the way of a custom mutator and gives its new size. Most changes
// set one word of a layer, OpEnv, tensor or param to a value that sizes break on; the rest are
// libFuzzer's own byte changes.
size_t mutateNet(uint8_t* data, size_t size, size_t maxSize, unsigned int seed);

// For each layer class met so far: inputs that held it, and of those the ones that were created,
// run, and run with success. Written to the file that ZEPHYL_FUZZ_STATS names at exit, one line a
// class, appended so that the processes of a forked run add up.
void writeNetStats();

}  // namespace zephyl::fuzz
