// The script that feeds stored nets to the engine, shared by its fuzzer and by the test that
// replays its corpus.
//
// An input is a stored net as a file would hold it: a u32 byte count of the arena image, the image,
// then the param block; or a pair of such nets (net_input.h). A net is created, given finite
// inputs and run with its outputs filled with a marker that no arithmetic makes, and on a GPU with
// its memory context filled with another; then run at another input shape, and at the stored one
// again. What the engine must never do ends the process through abort(): an output dimension
// below 1, an output element left unwritten or holding device memory that no layer wrote after a
// forward that answered 0, other outputs for the same inputs after the way back, and twins of a
// pair that agree at the stored shapes but not after a reshape.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zephyl::fuzz {

// Once per process. One GPU net in `gpuShare` is forwarded, the others only created; the nets of
// a pair always are.
void setUpNets(unsigned gpuShare = 1);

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
