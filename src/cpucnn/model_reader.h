// Building a net's layers from a model, and its pond; each step fails with the engine's codes.
#pragma once

#include <cstdint>

#include "cpucnn/net.h"

namespace zephyl::cpucnn {

// Builds one net: its layers, their parameters, then its pond. On failure `out` stays null, nothing
// is left behind, and the result is the first failing step's code.
uint32_t dvNetCreate(const DravikSuperNetInfo& info, PST_DravikNET*& out);
// Frees a net with all it holds and clears the caller's pointer.
void dvNetRelease(PST_DravikNET** net);

// Reads the header, the name section and every layer record; returns the parameter reserve.
uint32_t dvCreateModelProto(const float* proto, int32_t length, int32_t inputCount,
                            const DravikInpImgDesc* descs, PST_DravikNET& net, int64_t& reserve);

// Copies every layer's parameters from the blob of `blobLength` bytes into one buffer.
uint32_t dvCreateModelParam(const uint8_t* blob, int64_t blobLength, int64_t reserve,
                            PST_DravikNET& net);

// Plans every image into a pond slot and allocates the pond.
uint32_t dvCreateFeaturMapPond(PST_DravikNET& net);

// Runs the net once on the caller's images.
uint32_t dvNetForward(int32_t inCount, const DravikImgDesc* inputs, uint32_t fwdArg,
                      PST_DravikNET& net, int32_t outCount, const DravikImgDesc* outputs);

}  // namespace zephyl::cpucnn
