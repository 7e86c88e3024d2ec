// The DSP's remote interface against the FastRPC double, which records each call as it arrives.
#include "nn/engine/hvx_remote.h"

#include <array>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "accelerators/accelerator_system.h"

namespace zephyl::nn::hvx {
namespace {

using accel::kFastRpc;
using accel::System;

const std::string kSkeleton = accel::kDoubles + "/libkivo_1_1_skel.so";

// FastRPC's double with the skeleton behind it, and the process's handle closed again after.
class Remote {
 public:
  Remote() : system_(accel::fastRpcOnly()) {}
  Remote(const Remote&) = delete;
  Remote& operator=(const Remote&) = delete;
  ~Remote() { EXPECT_EQ(closeRemoteHandle(), 0); }

  template <class Function>
  static Function fastRpc(const char* name) {
    return System::control<Function>(kFastRpc, name);
  }
  template <class Function>
  static Function skeleton(const char* name) {
    return System::control<Function>(kSkeleton, name);
  }

  static std::vector<uint8_t> sent(int index) {
    std::vector<uint8_t> bytes(512);
    bytes.resize(fastRpc<size_t (*)(int, void*, size_t)>("double_last_bytes")(index, bytes.data(),
                                                                              bytes.size()));
    return bytes;
  }

 private:
  System system_;
};

template <class Record>
std::vector<uint8_t> bytesOf(const Record& record) {
  std::vector<uint8_t> bytes(sizeof record);
  std::memcpy(bytes.data(), &record, sizeof record);
  return bytes;
}

TEST(HvxRemote, EachStubSendsItsRecordAndBuffers) {
  const Remote remote;
  uint8_t table[3 * 64] = {};
  uint8_t data[8][40] = {};
  const Buffer tableBuffer{table, sizeof table};
  const auto slot = [&](int i, uint32_t length) { return Buffer{data[i], length}; };
  const std::array<Buffer, 4> four{slot(0, 8), slot(1, 16), Buffer{}, Buffer{}};
  const std::array<Buffer, 4> fourOut{slot(2, 24), Buffer{}, Buffer{}, Buffer{}};
  std::array<Buffer, 8> eight{};
  std::array<Buffer, 8> eightOut{};
  for (int i = 0; i < 5; ++i) eight[i] = slot(i, 4 + i);
  eightOut[0] = slot(6, 12);

  struct Row {
    const char* name;
    std::function<int()> call;
    uint32_t scalars;
    std::vector<uint8_t> primary;
    std::vector<long> lengths;  // every buffer in order; -2 for a null one of length 0
  };
  ForwardNArgs<4> forward4{.netId = 77, .count = 3};
  forward4.inputLengths[0] = 8;
  forward4.inputLengths[1] = 16;
  forward4.outputLengths[0] = 24;
  ForwardNArgs<4> forward4Extra = forward4;
  forward4Extra.last = 36;
  ForwardNArgs<8> forward8{.netId = 77, .count = 6};
  for (int i = 0; i < 5; ++i) forward8.inputLengths[i] = 4 + i;
  forward8.outputLengths[0] = 12;
  ForwardNArgs<8> forward8Extra = forward8;
  forward8Extra.last = 36;

  const std::vector<Row> rows = {
      {"ping", [] { return hvxPing(1, 2, 3); }, 0x02010000, bytesOf(PingArgs{1, 2, 3}), {12}},
      {"create",
       [&] { return hvxCreate(slot(0, 40), slot(1, 20), 4096, nullptr, nullptr); },
       0x03030100,
       bytesOf(CreateArgs{40, 20, 4096}),
       {12, 40, 20, 16}},
      {"forward 1 and 1, no input bytes",
       [&] {
         return hvxForward1(77, 2, {table, 128}, slot(0, 0), slot(1, 8), nullptr);
       },
       0x04030200,
       bytesOf(Forward1Args{77, 2, 0, 8, 0}),
       {24, 128, 0, 4, 8}},
      {"forward 4 and 4",
       [&] { return hvxForward4(77, 3, tableBuffer, four, fourOut, nullptr); },
       0x05060500,
       bytesOf(forward4),
       {48, 192, 8, 16, -2, -2, 4, 24, -2, -2, -2}},
      {"forward 8 and 8",
       [&] { return hvxForward8(77, 6, tableBuffer, eight, eightOut, nullptr); },
       0x060A0900,
       bytesOf(forward8),
       {80, 192, 4, 5, 6, 7, 8, -2, -2, -2, 4, 12, -2, -2, -2, -2, -2, -2, -2}},
      {"destroy", [] { return hvxDestroy(77, nullptr); }, 0x07010100, bytesOf(NetArgs{77}), {8, 4}},
      {"table",
       [&] { return hvxExchangeTable(77, 3, tableBuffer, nullptr); },
       0x08020200,
       bytesOf(CountArgs{77, 3, 3}),
       {16, 192, 4, 192}},
      {"external buffer",
       [&] { return hvxSetExternalBuffer(77, slot(3, 32), nullptr); },
       0x09020100,
       bytesOf(CountArgs{77, 32, 0}),
       {16, 32, 4}},
      {"refresh",
       [&] { return hvxRefreshExternalBuffer(77, slot(3, 32), nullptr); },
       0x0A020200,
       bytesOf(CountArgs{77, 32, 32}),
       {16, 32, 4, 32}},
      {"mode",
       [] { return hvxSetExternalMode(77, 5, nullptr); },
       0x0B010100,
       bytesOf(CountArgs{77, 5, 0}),
       {16, 4}},
      {"parameter",
       [] { return hvxSetParameter(77, 9, 0xAB, 49, nullptr); },
       0x0C010100,
       bytesOf(ParameterArgs{.netId = 77, .id = 9, .value = 0xAB, .dataType = 49}),
       {32, 4}},
      {"pair", [] { return hvxPair(5, 6); }, 0x0D010000, bytesOf(PairArgs{5, 6}), {16}},
      {"forward 1 with extra",
       [&] {
         return hvxForward1Extra(77, 2, {table, 128}, slot(0, 8), slot(1, 8), slot(2, 36), nullptr);
       },
       0x0E030300,
       bytesOf(Forward1ExtraArgs{77, 2, 8, 8, 36}),
       {24, 128, 8, 4, 8, 36}},
      {"forward 4 with extra",
       [&] { return hvxForward4Extra(77, 3, tableBuffer, four, fourOut, slot(3, 36), nullptr); },
       0x0F060600,
       bytesOf(forward4Extra),
       {48, 192, 8, 16, -2, -2, 4, 24, -2, -2, -2, 36}},
      {"forward 8 with extra",
       [&] { return hvxForward8Extra(77, 6, tableBuffer, eight, eightOut, slot(3, 36), nullptr); },
       0x100A0A00,
       bytesOf(forward8Extra),
       {80, 192, 4, 5, 6, 7, 8, -2, -2, -2, 4, 12, -2, -2, -2, -2, -2, -2, -2, 36}},
  };

  const auto scalars = Remote::fastRpc<uint32_t (*)()>("double_last_scalars");
  const auto count = Remote::fastRpc<int (*)()>("double_last_count");
  const auto length = Remote::fastRpc<long (*)(int)>("double_last_length");
  const auto null = Remote::fastRpc<int (*)(int)>("double_last_null");
  ASSERT_TRUE(scalars && count && length && null);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The skeleton serves no net, so it refuses; the refusal is passed on.
    EXPECT_EQ(row.call(), 0x4E53);
    EXPECT_EQ(scalars(), row.scalars);
    EXPECT_EQ(Remote::sent(0), row.primary);
    ASSERT_EQ(count(), static_cast<int>(row.lengths.size()));
    for (int i = 0; i < count(); ++i) {
      const bool absent = row.lengths[i] == -2;
      EXPECT_EQ(length(i), absent ? 0 : row.lengths[i]) << i;
      EXPECT_EQ(null(i) != 0, absent) << i;
    }
  }
}

TEST(HvxRemote, CreateCopiesTheNetIdAndStatusOnSuccessOnly) {
  const Remote remote;
  ASSERT_NE(remoteHandle(), 0U);  // which loads the skeleton
  const auto answer = Remote::skeleton<void (*)(int, const void*, size_t)>("skel_answer");
  ASSERT_NE(answer, nullptr);
  const CreateResult reply{.netId = 0x1234567890ULL, .status = 3};
  answer(0, &reply, sizeof reply);
  uint64_t netId = 0;
  uint32_t status = 0;
  const uint8_t image[16] = {1, 2, 3};
  ASSERT_EQ(hvxCreate({image, 16}, {image, 8}, 0, &netId, &status), 0);
  EXPECT_EQ(netId, 0x1234567890ULL);
  EXPECT_EQ(status, 3U);
  EXPECT_EQ(Remote::sent(1), std::vector<uint8_t>(image, image + 16));

  answer(9, &reply, sizeof reply);
  netId = 0;
  status = 5;
  EXPECT_EQ(hvxCreate({image, 16}, {image, 8}, 0, &netId, &status), 9);
  EXPECT_EQ(netId, 0U);
  EXPECT_EQ(status, 5U);
  // So does every stub whose reply is a status word alone.
  const uint32_t statusOnly = 4;
  answer(0, &statusOnly, sizeof statusOnly);
  ASSERT_EQ(hvxDestroy(1, &status), 0);
  EXPECT_EQ(status, 4U);
  answer(9, &statusOnly, sizeof statusOnly);
  status = 5;
  EXPECT_EQ(hvxDestroy(1, &status), 9);
  EXPECT_EQ(status, 5U);
  answer(0x4E53, nullptr, 0);
}

TEST(HvxRemote, TheHandleOpensOnceAndAFailedOpenIsRetried) {
  const Remote remote;
  const auto opens = Remote::fastRpc<int (*)()>("double_opens");
  const auto attempts = Remote::fastRpc<int (*)()>("double_open_attempts");
  const auto failOpen = Remote::fastRpc<void (*)(int)>("double_fail_open");
  ASSERT_TRUE(opens && attempts && failOpen);
  ASSERT_EQ(closeRemoteHandle(), 0);

  const int before = attempts();
  failOpen(1);
  EXPECT_EQ(hvxDestroy(1, nullptr), -1);  // sent with handle 0: the double refuses it
  failOpen(1);
  accel::RemoteHandle64 handle = 7;
  EXPECT_EQ(getRemoteHandle(&handle), -1);
  EXPECT_EQ(handle, 0U);

  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) callers.emplace_back([] { (void)hvxPing(0, 0, 0); });
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(opens(), 1);
  EXPECT_EQ(attempts(), before + 3);  // two that failed, then one for all eight callers
  EXPECT_EQ(getRemoteHandle(&handle), 0);
  EXPECT_NE(handle, 0U);

  // A refused close keeps the handle: it is still open, and nothing opens it again.
  const auto refuseClose = Remote::fastRpc<void (*)(int)>("double_refuse_close");
  ASSERT_TRUE(refuseClose);
  refuseClose(1);
  EXPECT_NE(closeRemoteHandle(), 0);
  refuseClose(0);
  accel::RemoteHandle64 kept = 0;
  EXPECT_EQ(getRemoteHandle(&kept), 0);
  EXPECT_EQ(kept, handle);
  EXPECT_EQ(attempts(), before + 3);
  EXPECT_EQ(opens(), 1);
}

TEST(HvxRemote, WithoutFastRpcEveryStubFails) {
  const System system({.support = accel::kAbsent,
                       .fastRpc = accel::kAbsent,
                       .vendorVpu = accel::kAbsent,
                       .vpu = accel::kAbsent,
                       .vendorIonMtk = accel::kAbsent,
                       .ionMtk = accel::kAbsent,
                       .ion = accel::kAbsent});
  accel::RemoteHandle64 handle = 1;
  EXPECT_EQ(getRemoteHandle(&handle), kNoFastRpc);
  EXPECT_EQ(handle, 0U);
  EXPECT_EQ(hvxDestroy(1, nullptr), kNoFastRpc);
  EXPECT_EQ(hvxSetExternalMode(1, 1, nullptr), kNoFastRpc);
}

}  // namespace
}  // namespace zephyl::nn::hvx
