#include "nn/engine/hvx_remote.h"

#include <array>
#include <mutex>
#include <type_traits>

namespace zephyl::nn::hvx {
namespace {

using accel::RemoteArg;
using accel::RemoteHandle64;

std::mutex handleMutex;
RemoteHandle64 openHandle = 0;

// Opens the handle when it is not open yet; the open's result.
int openLocked() {
  if (openHandle != 0) return 0;
  const auto open = accel::fastRpc().remote_handle64_open;
  if (open == nullptr) return kNoFastRpc;
  RemoteHandle64 handle = 0;
  const int result = open(kSkeletonUri, &handle);
  if (result == 0) openHandle = handle;
  return result;
}

// One remote method: its number, its primary records and how many further buffers it takes.
// The scalars word follows from them, and each stub checks it against the table it was given.
template <uint32_t Number, class Args, class Reply, uint32_t Inputs, uint32_t Outputs>
struct RemoteMethod {
  static constexpr bool kReplies = !std::is_void_v<Reply>;
  static constexpr uint32_t kScalars = scalarsOf(Number, 1 + Inputs, (kReplies ? 1 : 0) + Outputs);

  // The one marshaller: primary input, further inputs, primary output, further outputs.
  static int call(const Args& args, std::span<const Buffer> inputs,
                  std::span<const MutableBuffer> outputs, void* reply) {
    std::array<RemoteArg, 1 + Inputs + 1 + Outputs> list{};
    size_t next = 0;
    const auto add = [&](const void* data, size_t length) {
      list[next].buffer.data = const_cast<void*>(data);  // the callee writes only outputs
      list[next++].buffer.length = length;
    };
    add(&args, sizeof args);
    for (const Buffer& buffer : inputs.first(Inputs)) add(buffer.data, buffer.length);
    if constexpr (kReplies) add(reply, sizeof(Reply));
    for (const MutableBuffer& buffer : outputs.first(Outputs)) add(buffer.data, buffer.length);

    const RemoteHandle64 handle = remoteHandle();
    const auto invoke = accel::fastRpc().remote_handle64_invoke;
    return invoke != nullptr ? invoke(handle, kScalars, list.data()) : kNoFastRpc;
  }
};

using Ping = RemoteMethod<2, PingArgs, void, 0, 0>;
using Create = RemoteMethod<3, CreateArgs, CreateResult, 2, 0>;
using Forward1 = RemoteMethod<4, Forward1Args, Status, 2, 1>;
using Forward4 = RemoteMethod<5, ForwardNArgs<4>, Status, 5, 4>;
using Forward8 = RemoteMethod<6, ForwardNArgs<8>, Status, 9, 8>;
using Destroy = RemoteMethod<7, NetArgs, Status, 0, 0>;
using ExchangeTable = RemoteMethod<8, CountArgs, Status, 1, 1>;
using SetExternalBuffer = RemoteMethod<9, CountArgs, Status, 1, 0>;
using RefreshExternalBuffer = RemoteMethod<10, CountArgs, Status, 1, 1>;
using SetExternalMode = RemoteMethod<11, CountArgs, Status, 0, 0>;
using SetParameter = RemoteMethod<12, ParameterArgs, Status, 0, 0>;
using Pair = RemoteMethod<13, PairArgs, void, 0, 0>;
using Forward1Extra = RemoteMethod<14, Forward1ExtraArgs, Status, 2, 2>;
using Forward4Extra = RemoteMethod<15, ForwardNArgs<4>, Status, 5, 5>;
using Forward8Extra = RemoteMethod<16, ForwardNArgs<8>, Status, 9, 9>;

// The skeleton's table of scalars words.
static_assert(Ping::kScalars == 0x02010000 && Create::kScalars == 0x03030100);
static_assert(Forward1::kScalars == 0x04030200 && Forward4::kScalars == 0x05060500);
static_assert(Forward8::kScalars == 0x060A0900 && Destroy::kScalars == 0x07010100);
static_assert(ExchangeTable::kScalars == 0x08020200 && SetExternalBuffer::kScalars == 0x09020100);
static_assert(RefreshExternalBuffer::kScalars == 0x0A020200);
static_assert(SetExternalMode::kScalars == 0x0B010100 && SetParameter::kScalars == 0x0C010100);
static_assert(Pair::kScalars == 0x0D010000 && Forward1Extra::kScalars == 0x0E030300);
static_assert(Forward4Extra::kScalars == 0x0F060600 && Forward8Extra::kScalars == 0x100A0A00);

// Sends a method whose primary output is a status word.
template <class M, class Args>
int withStatus(const Args& args, std::span<const Buffer> inputs,
               std::span<const MutableBuffer> outputs, uint32_t* status) {
  Status reply{};
  const int result = M::call(args, inputs, outputs, &reply);
  if (result == 0 && status != nullptr) *status = reply.status;
  return result;
}

template <int Slots>
ForwardNArgs<Slots> forwardArgs(uint64_t netId, uint32_t count,
                                std::span<const Buffer, Slots> inputs,
                                std::span<const MutableBuffer, Slots> outputs, uint32_t last) {
  ForwardNArgs<Slots> args{.netId = netId, .count = count, .last = last};
  for (int i = 0; i < Slots; ++i) {
    args.inputLengths[i] = inputs[i].length;
    args.outputLengths[i] = outputs[i].length;
  }
  return args;
}

// The table, then the data: the further inputs of a forward.
template <int Slots>
std::array<Buffer, Slots + 1> tableAnd(Buffer table, std::span<const Buffer, Slots> inputs) {
  std::array<Buffer, Slots + 1> list{table};
  for (int i = 0; i < Slots; ++i) list[i + 1] = inputs[i];
  return list;
}

template <int Slots>
std::array<MutableBuffer, Slots + 1> withExtra(std::span<const MutableBuffer, Slots> outputs,
                                               MutableBuffer extra) {
  std::array<MutableBuffer, Slots + 1> list{};
  for (int i = 0; i < Slots; ++i) list[i] = outputs[i];
  list[Slots] = extra;
  return list;
}

}  // namespace

RemoteHandle64 remoteHandle() {
  std::lock_guard lock(handleMutex);
  openLocked();
  return openHandle;
}

int getRemoteHandle(RemoteHandle64* handle) {
  std::lock_guard lock(handleMutex);
  const int result = openLocked();
  if (handle != nullptr) *handle = openHandle;
  return result;
}

int closeRemoteHandle() {
  std::lock_guard lock(handleMutex);
  if (openHandle == 0) return 0;
  const auto close = accel::fastRpc().remote_handle64_close;
  const int result = close != nullptr ? close(openHandle) : kNoFastRpc;
  if (result == 0) openHandle = 0;
  return result;
}

int hvxPing(uint32_t a, uint32_t b, uint32_t c) { return Ping::call({a, b, c}, {}, {}, nullptr); }

int hvxCreate(Buffer image, Buffer params, uint32_t workspaceSize, uint64_t* netId,
              uint32_t* status) {
  CreateResult reply{};
  const std::array inputs{image, params};
  const int result = Create::call({image.length, params.length, workspaceSize}, inputs, {}, &reply);
  if (result == 0) {
    if (netId != nullptr) *netId = reply.netId;
    if (status != nullptr) *status = reply.status;
  }
  return result;
}

int hvxForward1(uint64_t netId, uint32_t count, Buffer table, Buffer input, MutableBuffer output,
                uint32_t* status) {
  const std::array inputs{table, input};
  const std::array outputs{output};
  return withStatus<Forward1>(Forward1Args{netId, count, input.length, output.length, 0}, inputs,
                              outputs, status);
}

int hvxForward4(uint64_t netId, uint32_t count, Buffer table, std::span<const Buffer, 4> inputs,
                std::span<const MutableBuffer, 4> outputs, uint32_t* status) {
  return withStatus<Forward4>(forwardArgs<4>(netId, count, inputs, outputs, 0),
                              tableAnd<4>(table, inputs), outputs, status);
}

int hvxForward8(uint64_t netId, uint32_t count, Buffer table, std::span<const Buffer, 8> inputs,
                std::span<const MutableBuffer, 8> outputs, uint32_t* status) {
  return withStatus<Forward8>(forwardArgs<8>(netId, count, inputs, outputs, 0),
                              tableAnd<8>(table, inputs), outputs, status);
}

int hvxDestroy(uint64_t netId, uint32_t* status) {
  return withStatus<Destroy>(NetArgs{netId}, {}, {}, status);
}

int hvxExchangeTable(uint64_t netId, uint32_t count, MutableBuffer table, uint32_t* status) {
  const std::array buffers{table};
  return withStatus<ExchangeTable>(CountArgs{netId, count, count}, buffers, buffers, status);
}

int hvxSetExternalBuffer(uint64_t netId, Buffer buffer, uint32_t* status) {
  const std::array inputs{buffer};
  return withStatus<SetExternalBuffer>(CountArgs{netId, buffer.length, 0}, inputs, {}, status);
}

int hvxRefreshExternalBuffer(uint64_t netId, MutableBuffer buffer, uint32_t* status) {
  const std::array buffers{buffer};
  return withStatus<RefreshExternalBuffer>(CountArgs{netId, buffer.length, buffer.length}, buffers,
                                           buffers, status);
}

int hvxSetExternalMode(uint64_t netId, uint32_t value, uint32_t* status) {
  return withStatus<SetExternalMode>(CountArgs{netId, value, 0}, {}, {}, status);
}

int hvxSetParameter(uint64_t netId, uint32_t id, uint64_t value, uint32_t dataType,
                    uint32_t* status) {
  return withStatus<SetParameter>(
      ParameterArgs{.netId = netId, .id = id, .value = value, .dataType = dataType}, {}, {},
      status);
}

int hvxPair(uint64_t a, uint64_t b) { return Pair::call({a, b}, {}, {}, nullptr); }

int hvxForward1Extra(uint64_t netId, uint32_t count, Buffer table, Buffer input,
                     MutableBuffer output, MutableBuffer extra, uint32_t* status) {
  const std::array inputs{table, input};
  const std::array outputs{output, extra};
  return withStatus<Forward1Extra>(
      Forward1ExtraArgs{netId, count, input.length, output.length, extra.length}, inputs, outputs,
      status);
}

int hvxForward4Extra(uint64_t netId, uint32_t count, Buffer table,
                     std::span<const Buffer, 4> inputs, std::span<const MutableBuffer, 4> outputs,
                     MutableBuffer extra, uint32_t* status) {
  return withStatus<Forward4Extra>(forwardArgs<4>(netId, count, inputs, outputs, extra.length),
                                   tableAnd<4>(table, inputs), withExtra<4>(outputs, extra),
                                   status);
}

int hvxForward8Extra(uint64_t netId, uint32_t count, Buffer table,
                     std::span<const Buffer, 8> inputs, std::span<const MutableBuffer, 8> outputs,
                     MutableBuffer extra, uint32_t* status) {
  return withStatus<Forward8Extra>(forwardArgs<8>(netId, count, inputs, outputs, extra.length),
                                   tableAnd<8>(table, inputs), withExtra<8>(outputs, extra),
                                   status);
}

}  // namespace zephyl::nn::hvx
