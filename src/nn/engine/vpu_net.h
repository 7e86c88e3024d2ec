// The family of nets that run whole on the VPU. The caller's blocks and buffers are shared
// buffers of the registry, which the VPU reaches by their share descriptors; the binding
// metadata stays in the host image's own Input and Output layers, which the VPU reads from the
// shared image. Each operation that needs the VPU is one request to one of its algorithms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "nn/engine/net_impl.h"

namespace zephyl::nn {

// How a request names one buffer.
struct QenN_VpuBufferEntry {
  uint32_t descriptor = 0;  // the share descriptor
  uint32_t zero = 0;
  uint64_t address = 0;
  uint32_t length = 0;
  uint32_t zero2 = 0;
};
static_assert(sizeof(QenN_VpuBufferEntry) == 24 && offsetof(QenN_VpuBufferEntry, length) == 16);

inline constexpr uint32_t kVpuSlots = 8;     // inputs, and outputs, that one forward carries
inline constexpr uint32_t kVpuNotRun = 100;  // a request's result until the VPU writes one
inline constexpr auto kVpuRequestNotRun = static_cast<Result>(kVpuNotRun);

struct QenN_VpuRunRequest {
  QenN_VpuBufferEntry image;
  QenN_VpuBufferEntry params;
  QenN_VpuBufferEntry workspace;
  QenN_VpuBufferEntry inputs[kVpuSlots];
  QenN_VpuBufferEntry outputs[kVpuSlots];
  QenN_VpuBufferEntry extra;  // unused by this family: all zero
  uint32_t inputCount = 0;
  uint32_t outputCount = 0;
  uint32_t result = kVpuNotRun;  // the VPU writes its result here
  uint32_t zero = 0;
};
static_assert(sizeof(QenN_VpuRunRequest) == 496);
static_assert(offsetof(QenN_VpuRunRequest, inputs) == 72 &&
              offsetof(QenN_VpuRunRequest, outputs) == 264);
static_assert(offsetof(QenN_VpuRunRequest, extra) == 456 &&
              offsetof(QenN_VpuRunRequest, inputCount) == 480);
static_assert(offsetof(QenN_VpuRunRequest, result) == 488);

struct QenN_VpuInfoRecord {
  QenN_VpuBufferEntry image;  // or all zero
  uint8_t code = 0;
  uint8_t variant = 0;
  uint8_t index = 0;
  uint8_t zero = 0;
  uint32_t answer[7] = {};
  uint32_t countOrResult = 0;
  uint32_t zero2 = 0;
};
static_assert(sizeof(QenN_VpuInfoRecord) == 64 && offsetof(QenN_VpuInfoRecord, answer) == 28);
static_assert(offsetof(QenN_VpuInfoRecord, countOrResult) == 56);

// What a request's add-buffer operation takes: 17 words.
struct QenN_VpuBufferDesc {
  uint32_t one = 1;
  uint32_t descriptor = 0;
  uint32_t zero = 0;
  uint32_t length[2] = {};
  uint32_t zeros[8] = {};
  uint32_t zero13 = 0;
  uint32_t length14 = 0;
  uint32_t one15 = 1;
  uint32_t port = 0;
};
static_assert(sizeof(QenN_VpuBufferDesc) == 68 && offsetof(QenN_VpuBufferDesc, length14) == 56);
static_assert(offsetof(QenN_VpuBufferDesc, port) == 64);

// The request's extra settings: 26 bytes.
struct QenN_VpuSettings {
  uint8_t bytes[26] = {255, 100, 0, 0,   0, 0, 0, 0,    0,    0,    0,    0, 0,
                       0,   0,   0, 255, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0};
};
static_assert(sizeof(QenN_VpuSettings) == 26);

// The names of the VPU's algorithms, and the ports that the forward request uses.
inline constexpr char kVpuLoad[] = "vpu_lib_kivo_load";
inline constexpr char kVpuForward[] = "vpu_lib_kivo_forward";
inline constexpr char kVpuGetInfo[] = "vpu_lib_kivo_getinfo";
inline constexpr uint32_t kVpuRequestPort = 5;
inline constexpr uint32_t kVpuFirstInputPort = 6;
inline constexpr uint32_t kVpuFirstOutputPort = 14;
// Info queries: the dims of an output, and the VPU's version.
inline constexpr uint8_t kVpuQueryShape = 28;
inline constexpr uint8_t kVpuQueryVersion = 20;

struct QenN_VpuBufferRecord {
  uint64_t address = 0;
  uint32_t descriptor = 0;  // 0 when the address is not a registered buffer
};

struct QenN_VpuHandle {
  QenN_DispatchHead head;
  QenN_Net* image = nullptr;
  uint32_t inputs = 0;
  uint32_t outputs = 0;
  // The image, the param block and the workspace, then each input, then each output.
  std::vector<QenN_VpuBufferRecord> buffers;
};
static_assert(offsetof(QenN_VpuHandle, head) == 0);

const QenN_NetImpl& QenN_VpuNet();

}  // namespace zephyl::nn
