// One run of a portrait model's first net on a prepared input, and the routines that turn its
// float planes into the caller's 8-bit mask.
#pragma once

#include "runners/portrait_engine.h"

namespace zephyl {

// The float buffer holds the output planes one after another. Tasks that feed their result back
// write buffer A, but only after a run that succeeded.
Status QsegRun_SinglePass(QsegEngine& engine, const uint8_t* input, float* buffer);

// One plane: the first channel as a probability.
Status QsegOut_SinglePlane(const QsegEngine& engine, const float* buffer, uint8_t* mask);
// A softmax over the outputs' channels, then every channel but `skipped`, in output order.
Status QsegOut_ChannelPlanes(const QsegEngine& engine, float* buffer, uint8_t* mask,
                             uint32_t skipped);
// Each output's winning channel, then the channels in the order of the per-output table.
Status QsegOut_PerOutputPlanes(const QsegEngine& engine, float* buffer, uint8_t* mask,
                               uint32_t skipped);

// In place over `channels` planes of width x height floats; kOutOfMemory without working memory.
Status QsegSoftmax(void* manager, float* planes, int width, int height, int channels);
// The same, leaving only the first largest channel of each pixel, the others at 0.
Status QsegSoftmaxArgmax(void* manager, float* planes, int width, int height, int channels);

// The feedback rules: buffer A from the first two planes, which lie `planeSize` floats apart.
enum class QsegFeedback { kNone, kArgmax, kHalf, kStretch0, kStretch1, kSigmoid };
void QsegFeedback_Write(QsegFeedback rule, const QsegEngine& engine, float* planes,
                        size_t planeSize, uint8_t* out, size_t count);

// A probability as a byte: 255 x p, held to 0 .. 255 and truncated; NaN gives 0.
uint8_t qsegProbabilityByte(float p);

// 255 / (1 + e^-x), truncated: the exponential in single precision, the rest in double.
uint8_t qsegSigmoidByte(float x);

}  // namespace zephyl
