// The RAW denoiser's pre- and post-processing on the GPU, around the engine's OpenCL net: four
// kernels that split the padded mosaic into gamma-coded planes, copy each tile into the net's
// input, write the core of its output back with the dither, and merge the planes into the output
// mosaic. It borrows the engine's platform, device, context and queue.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "nn/gpu/opencl/entry_points.h"
#include "nn/kivo.h"

namespace zephyl {

struct PureluxOclObjects {
  cl_platform_id platform = nullptr;
  cl_device_id device = nullptr;
  cl_context context = nullptr;
  cl_command_queue queue = nullptr;
  cl_program program = nullptr;
  cl_kernel kernels[4] = {};
  cl_mem verticalWeights = nullptr;
  cl_mem horizontalWeights = nullptr;
  cl_mem dither = nullptr;
  int vendor = 0;  // 1 Intel, 3 AMD, 4 Qualcomm, 5 ARM, 6 Samsung, 0 none of these
};

struct PureluxOclStage {
  PureluxOclObjects* objects = nullptr;
  uint16_t* mosaicA = nullptr;  // the padded input mosaic; after Proc2 the output planes
  uint16_t* mosaicB = nullptr;  // the input planes; after Proc3 the output mosaic
  nn::QenN_Tensor* input = nullptr;
  nn::QenN_Tensor* output = nullptr;
  int inBits = 14, outBits = 14;
  float gainR = 1, gainG = 1, gainB = 1;
  int paddedHeight = 0, paddedWidth = 0;
  int tileY = 0, tileX = 0, tileIndex = 0;
  float maxIn = 0, offset = 0;
  int halfWidth = 0, halfHeight = 0, tileCount = 0;
  int topZone = 0, bottomStart = 0, leftZone = 0, rightStart = 0;
  float factors[2] = {1, 1};
  int verticalCount = 256, horizontalCount = 256;
  int packingMode = 1, one = 1, addNoise = 0;
  int tileHeight = 512, tileWidth = 512, channels = 4, negative = 0;
};

// The GPU tag of a device from its texts, as "arm64" and suffixes; empty for an unknown vendor.
// `vendorCode` receives the vendor's code.
std::string pureluxGpuTag(const std::string& vendor, const std::string& name,
                          const std::string& version, const std::string& productDevice,
                          int* vendorCode);

// Program binaries by GPU tag. None is built in, so the kernels are built from source.
const std::map<std::string, std::vector<uint8_t>>& pureluxProgramBinaries();

int PureluxOcl_Init(PureluxOclStage* stage, nn::QenN_Net* net, const float* dither);
int PureluxOcl_PreTile(PureluxOclStage* stage, const float* horizontalWeights,
                       const float* verticalWeights);
int PureluxOcl_PostTile(PureluxOclStage* stage);
int PureluxOcl_MapSvm(void* svm, PureluxOclStage* stage);
int PureluxOcl_UnmapSvm(void* svm, PureluxOclStage* stage);
int PureluxOcl_Finish(PureluxOclStage* stage);
int PureluxOcl_Release(PureluxOclStage* stage);

}  // namespace zephyl
