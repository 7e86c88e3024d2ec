// The DSP runtime's three calls, as the denoisers make them: load a model container, run one
// tile, release the model. On this platform the runtime is ours: a container carries an engine
// image for the processor, and calls for different job indices (up to kHtpJobSlots of them) run at
// the same time on copies of the net, as many copies as the model may have (see htpLimitNets).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zephyl {

// One tile of 16-bit samples, channels interleaved, rows packed. For a container of planar
// bindings: one tensor of items, each of `channels` planes of height x width elements.
struct HtpTensorDesc {
  uint32_t height;
  uint32_t width;
  uint32_t channels;
  uint32_t bytesPerElement;  // 2; planar: 2 (half) or 4 (float)
  uint32_t byteSize;         // height x width x channels x bytesPerElement; planar: x items
  void* data;
  uint32_t reserved;
};
static_assert(sizeof(HtpTensorDesc) == 40 && offsetof(HtpTensorDesc, data) == 24);

inline constexpr int kHtpJobSlots = 8;

// Results besides 0.
inline constexpr int kHtpBadArgument = 2;   // a null pointer, a bad job index or descriptor
inline constexpr int kHtpBadContainer = 3;  // not a container this runtime can read
inline constexpr int kHtpNoMemory = 4;
inline constexpr int kHtpNetFailed = 0x100;  // plus the engine's code

// This runtime's own: at most `nets` copies of the model's net (1 to kHtpJobSlots; kHtpJobSlots
// after a load), each with a workspace of its own. Calls beyond them wait for a copy to be free, so
// fewer copies hold less memory and run fewer tiles at once; results do not depend on it. A limit
// below the copies already made keeps those. 0, or kHtpBadArgument for a null model or a count
// below 1.
int htpLimitNets(void* model, int nets);

// This runtime's own: whether the nets that the model makes from then on get workspaces whose
// pages are all made at once, where the first tile would otherwise fault them in page by page on
// every job's thread at the same time. The whole workspace is then resident before the first tile
// runs, so it suits a model whose first tiles come after the process's peak of memory. Off after a
// load; set it before the calls. 0, or kHtpBadArgument for a null model.
int htpPopulateWorkspaces(void* model, bool populate);

}  // namespace zephyl

extern "C" {

// Loads `blob` (copied; the caller may free it afterwards). `*model` is cleared first.
int CCB5B844294943439300B23462F609A1(void** model, int flags, const void* blob, uint32_t size,
                                     int threads);

// Runs one tile: the output descriptor's buffer holds the result when the call returns. A net that
// takes a noise level gets it as a second input of one 16-bit sample; other nets take one input.
// A container of planar bindings takes the net's inputs and outputs, in order, as they come.
// Calls with the same job index are serialised; calls with different ones run concurrently, as
// many at once as the model has copies of its net.
int FE167F1E55804B3CA4E59B5B26975B99(void* model, const zephyl::HtpTensorDesc* inputs,
                                     uint32_t inputCount, const zephyl::HtpTensorDesc* outputs,
                                     uint32_t outputCount, int job, int threads);

// Releases the model and clears `*model`; null or an empty handle does nothing.
int AEECEF31B86E4DE2B85D675D1CA246CC(void** model, int threads);
}
