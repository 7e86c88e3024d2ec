// Kivo, the inference engine: the one header that its users include.
//
// A net is three blocks, all the caller's: a writable copy of the model's arena image (on a 4-byte
// boundary), the model's param block, and a workspace. The engine works inside them.
//
//   Kivo_Net_Query(image, kQueryWorkspaceSize), ...     size the blocks
//   Kivo_Net_Create(&net, image, ...)                   a handle of the image's device family
//   Kivo_Net_SetInputData(net, 0, pixels), ...          describe the caller's buffers
//   Kivo_Net_Forward(net, nullptr)                      as often as wanted
//   Kivo_Net_Destroy(net)                               then free the three blocks
//
// A net belongs to one thread at a time and runs on it. Handles are not checked. A call that the
// net's device family does not offer answers kUnsupported.
#pragma once

#include <cstdint>

#include "nn/core/codes.h"
#include "nn/core/net.h"
#include "nn/core/options.h"
#include "nn/core/result.h"

namespace zephyl::nn {

enum QueryKey : uint32_t {
  kQueryArenaSize = 1,
  kQueryParamSize = 2,
  kQueryWorkspaceSize = 3,
  kQueryDeviceCode = 4,
  // Answered by the device family.
  kQueryFamilyWorkspaceSize = 0x40000001,
  kQueryCapability1 = 0x80000001,
  kQueryCapability2 = 0x80000002,
  kQueryCapability4 = 0x80000004,
};

// The leading bytes of an image that Kivo_Net_Query reads.
uint32_t Kivo_Net_GetHeaderSize();

// 0 for a null header or a key that nobody answers.
uint64_t Kivo_Net_Query(const void* header, uint32_t key);

void Kivo_GetVersion(QenN_Version* version);
Result Kivo_Device_GetVersion(QenN_DeviceCode device, QenN_Version* version);

// Whether image and param block belong together; if so, gives their format version.
Result Kivo_Model_Check(const void* image, const void* params, QenN_Version* version);

// After a failure `*net` is null and nothing is held. A CPU net starts its workspace at the next
// multiple of 16, and the size that the image asks for must remain from there.
Result Kivo_Net_Create(QenN_Net** net, void* image, uint32_t arenaSize, void* params,
                       uint32_t paramSize, void* workspace, uint32_t workspaceSize,
                       const QenN_OptionBlock* option);
Result Kivo_Net_CreateSelfAlloc(QenN_Net** net, void* image, uint32_t arenaSize, void* params,
                                uint32_t paramSize, const QenN_OptionBlock* option);
Result Kivo_Net_Forward(QenN_Net* net, const QenN_OptionBlock* option);
Result Kivo_Net_Destroy(QenN_Net* net);

// Setters only store; the next forward infers shapes and prepares again if anything changed. An
// index that names no input or output is ignored. Dims are N, C, H, W and, in the five-dimensional
// layouts, D. Of dims and of the four alignments, those before the first value below 1 are taken.
void Kivo_Net_SetInputData(QenN_Net* net, uint32_t index, const void* data);
// Setting an input's shape and a parameter answer 0 on a net of this process; a net run elsewhere
// passes them on and answers how that went.
Result Kivo_Net_SetInputShape(QenN_Net* net, uint32_t index, const int32_t* dims);
void Kivo_Net_SetInputAlign(QenN_Net* net, uint32_t index, const int32_t* alignments);
void Kivo_Net_SetInputDataType(QenN_Net* net, uint32_t index, QenN_DataType type);
void Kivo_Net_SetInputLayout(QenN_Net* net, uint32_t index, Layout layout);
void Kivo_Net_SetOutputData(QenN_Net* net, uint32_t index, void* data);
void Kivo_Net_SetOutputShape(QenN_Net* net, uint32_t index, const int32_t* dims);
void Kivo_Net_SetOutputAlign(QenN_Net* net, uint32_t index, const int32_t* alignments);
void Kivo_Net_SetOutputDataType(QenN_Net* net, uint32_t index, QenN_DataType type);
void Kivo_Net_SetOutputLayout(QenN_Net* net, uint32_t index, Layout layout);

// The net's own tensor at an input or output, for the Kivo_Ocl_ accessors. GPU nets only.
Result Kivo_Net_GetInputData(QenN_Net* net, uint32_t index, QenN_Tensor** tensor);
Result Kivo_Net_GetOutputData(QenN_Net* net, uint32_t index, QenN_Tensor** tensor);

float Kivo_Net_GetInputScale(QenN_Net* net, uint32_t index);
float Kivo_Net_GetOutputScale(QenN_Net* net, uint32_t index);
uint32_t Kivo_Net_GetInputZeroPoint(QenN_Net* net, uint32_t index);
uint32_t Kivo_Net_GetOutputZeroPoint(QenN_Net* net, uint32_t index);

// The number of dims without the trailing ones of 1. `dims` may be null; otherwise it receives at
// most `capacity` of them, and a 0 behind them if there is room.
uint32_t Kivo_Net_GetInputShape(QenN_Net* net, uint32_t index, int32_t* dims, uint32_t capacity);
uint32_t Kivo_Net_GetOutputShape(QenN_Net* net, uint32_t index, int32_t* dims, uint32_t capacity);

// Changes a layer parameter that the model has published under an id.
Result Kivo_Net_SetParamById(QenN_Net* net, uint32_t id, const void* value, QenN_DataType type);

// From now on, runs only the layers that lead from these inputs to these outputs. GPU nets only.
Result Kivo_Net_SetPartialRun(QenN_Net* net, const uint32_t* inputs, uint32_t inputCount,
                              const uint32_t* outputs, uint32_t outputCount);

Result Kivo_Net_SetExtBuffer(QenN_Net* net, QenN_ExternalBuffer* buffer, void* argument);
Result Kivo_Net_ReadExtBuffer(QenN_Net* net, void* buffer, void* argument);
Result Kivo_Net_SyncExtBuffer(QenN_Net* net);
Result Kivo_Net_SetExtMode(QenN_Net* net, uint32_t mode);
Result Kivo_Net_Reserved(QenN_Net* net, void* argument);

// Option blocks. Init answers null for a block that is too small, a setter kBadArgument for null.
QenN_OptionBlock* Kivo_Option_Init(void* block, uint32_t size);
Result Kivo_Option_SetMode(QenN_OptionBlock* option, uint32_t mode);
Result Kivo_Option_SetBit(QenN_OptionBlock* option, uint32_t bit);
Result Kivo_Option_ClearBit(QenN_OptionBlock* option, uint32_t bit);
Result Kivo_Option_SetRunFlag(QenN_OptionBlock* option);
Result Kivo_Option_ClearRunFlag(QenN_OptionBlock* option);

QenN_DeviceOption* Kivo_DeviceOption_Init(void* block, uint32_t size);
Result Kivo_DeviceOption_SetWord1(QenN_DeviceOption* option, uint32_t value);
Result Kivo_DeviceOption_SetWord2(QenN_DeviceOption* option, uint32_t value);
Result Kivo_DeviceOption_SetDeviceIndex(QenN_DeviceOption* option, uint32_t index);

}  // namespace zephyl::nn
