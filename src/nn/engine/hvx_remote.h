// The client side of the DSP's net skeleton: one remote handle for the process and one stub per
// remote method. A stub packs its scalar arguments into the call's primary input record, lists its
// buffers (inputs first, then outputs) and makes one remote call; the records are the wire format
// that both sides share, so their layouts are asserted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/accelerator_libraries.h"

namespace zephyl::nn::hvx {

// Where the skeleton lives and which of its functions serves the calls.
inline constexpr char kSkeletonUri[] =
    "file:///libkivo_1_1_skel.so?kivo_1_2_skel_handle_invoke&_modver=1.0&_dom=cdsp";

// The result of a call that FastRPC could not make: its entry points are not loaded.
inline constexpr int kNoFastRpc = -1;

// The process's remote handle: opened by the first call, retried after a failed open, and kept
// for the life of the process.
accel::RemoteHandle64 remoteHandle();
int getRemoteHandle(accel::RemoteHandle64* handle);  // 0, or the open's failure
int closeRemoteHandle();

// A caller's buffer as a call passes it. Positions beyond a net's counts are null and 0.
struct Buffer {
  const void* data = nullptr;
  uint32_t length = 0;
};
using MutableBuffer = Buffer;  // the skeleton writes into outputs; the caller owns them

constexpr uint32_t scalarsOf(uint32_t method, uint32_t inputs, uint32_t outputs) {
  return method << 24 | inputs << 16 | outputs << 8;
}

// Primary inputs, by method.
struct PingArgs {  // 2
  uint32_t a = 0, b = 0, c = 0;
};
struct CreateArgs {  // 3
  uint32_t imageLength = 0, paramLength = 0, workspaceSize = 0;
};
struct Forward1Args {  // 4
  uint64_t netId = 0;
  uint32_t count = 0, inputLength = 0, outputLength = 0, zero = 0;
};
template <int Slots>
struct ForwardNArgs {  // 5 and 6; 15 and 16 put the extra output's length in `last`
  uint64_t netId = 0;
  uint32_t count = 0;
  uint32_t inputLengths[Slots]{};
  uint32_t outputLengths[Slots]{};
  uint32_t last = 0;
};
struct NetArgs {  // 7
  uint64_t netId = 0;
};
struct CountArgs {  // 8, and 9 to 11 with a length or value and a second word
  uint64_t netId = 0;
  uint32_t first = 0, second = 0;
};
struct ParameterArgs {  // 12
  uint64_t netId = 0;
  uint32_t id = 0, zero = 0;
  uint64_t value = 0;
  uint32_t dataType = 0, zero2 = 0;
};
struct PairArgs {  // 13
  uint64_t a = 0, b = 0;
};
struct Forward1ExtraArgs {  // 14
  uint64_t netId = 0;
  uint32_t count = 0, inputLength = 0, outputLength = 0, extraLength = 0;
};

// Primary outputs: one status word, and for create the net id before it.
struct Status {
  uint32_t status = 0;
};
struct CreateResult {
  uint64_t netId = 0;
  uint32_t status = 0, reserved = 0;
};

static_assert(sizeof(PingArgs) == 12 && sizeof(CreateArgs) == 12);
static_assert(sizeof(Forward1Args) == 24 && offsetof(Forward1Args, outputLength) == 16);
static_assert(sizeof(ForwardNArgs<4>) == 48 && offsetof(ForwardNArgs<4>, outputLengths) == 28);
static_assert(offsetof(ForwardNArgs<4>, last) == 44);
static_assert(sizeof(ForwardNArgs<8>) == 80 && offsetof(ForwardNArgs<8>, outputLengths) == 44);
static_assert(offsetof(ForwardNArgs<8>, last) == 76);
static_assert(sizeof(NetArgs) == 8 && sizeof(CountArgs) == 16 && sizeof(PairArgs) == 16);
static_assert(sizeof(ParameterArgs) == 32 && offsetof(ParameterArgs, value) == 16);
static_assert(offsetof(ParameterArgs, dataType) == 24);
static_assert(sizeof(Forward1ExtraArgs) == 24 && sizeof(CreateResult) == 16);

// The stubs. Each returns the remote call's result and, on 0, fills its out parameters. Tables
// are 64 bytes a record.
int hvxPing(uint32_t a, uint32_t b, uint32_t c);
int hvxCreate(Buffer image, Buffer params, uint32_t workspaceSize, uint64_t* netId,
              uint32_t* status);
int hvxForward1(uint64_t netId, uint32_t count, Buffer table, Buffer input, MutableBuffer output,
                uint32_t* status);
int hvxForward4(uint64_t netId, uint32_t count, Buffer table, std::span<const Buffer, 4> inputs,
                std::span<const MutableBuffer, 4> outputs, uint32_t* status);
int hvxForward8(uint64_t netId, uint32_t count, Buffer table, std::span<const Buffer, 8> inputs,
                std::span<const MutableBuffer, 8> outputs, uint32_t* status);
int hvxDestroy(uint64_t netId, uint32_t* status);
int hvxExchangeTable(uint64_t netId, uint32_t count, MutableBuffer table, uint32_t* status);
int hvxSetExternalBuffer(uint64_t netId, Buffer buffer, uint32_t* status);
int hvxRefreshExternalBuffer(uint64_t netId, MutableBuffer buffer, uint32_t* status);
int hvxSetExternalMode(uint64_t netId, uint32_t value, uint32_t* status);
int hvxSetParameter(uint64_t netId, uint32_t id, uint64_t value, uint32_t dataType,
                    uint32_t* status);
int hvxPair(uint64_t a, uint64_t b);
int hvxForward1Extra(uint64_t netId, uint32_t count, Buffer table, Buffer input,
                     MutableBuffer output, MutableBuffer extra, uint32_t* status);
int hvxForward4Extra(uint64_t netId, uint32_t count, Buffer table,
                     std::span<const Buffer, 4> inputs, std::span<const MutableBuffer, 4> outputs,
                     MutableBuffer extra, uint32_t* status);
int hvxForward8Extra(uint64_t netId, uint32_t count, Buffer table,
                     std::span<const Buffer, 8> inputs, std::span<const MutableBuffer, 8> outputs,
                     MutableBuffer extra, uint32_t* status);

}  // namespace zephyl::nn::hvx
