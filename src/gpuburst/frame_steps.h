// The steps of one run, in the order of their calls: set-up, the reference, every other frame, the
// output. The handle has its run buffers. Each step returns the device's first error so far.
//
// A descriptor of 1 or more offers the caller's memory for use in place.
#pragma once

#include <cstdint>

#include "gpuburst/handle.h"

namespace zephyl::gpuburst {

// The handle takes the parameters, which must outlive the run, and uploads the shading grid.
cl_int OclMfLenshade(OclMfHandle& handle, VantriRunParam& param);

// Corrects and demosaics a frame. The reference then starts the accumulator; another frame is
// aligned, weighed and added to it.
cl_int OclMfProcessFrame(OclMfHandle& handle, uint8_t* frame, int descriptor, bool isReference);

// The mean of `count` frames, as packed B, G, R. Needs only the accumulator.
cl_int OclNormalize(OclMfHandle& handle, uint8_t* output, int descriptor, int count);

}  // namespace zephyl::gpuburst
