/*
 * Runs the denoiser's steps before and after the network as OpenCL kernels on the engine's own
 * queue. PureluxOcl_Init takes the sizes already set in the stage, builds the program and
 * allocates memory; PureluxOcl_PreTile and PureluxOcl_PostTile then run in turn for each tile,
 * with the network between them. Two shared frame-sized buffers carry the pixels: Proc0 goes from
 * mosaicA to mosaicB, Proc1 from mosaicB to the network input, Proc2 from the network output to
 * mosaicA, and Proc3 from mosaicA to mosaicB. The tile index triggers the steps done once for a
 * frame, so index 0 has to come first and tileCount - 1 last. PureluxOcl_Release ends the sequence
 * and also clears up after an init that stopped halfway.
 */
#include "runners/raw_opencl_stage.h"

#include <array>
#include <cstring>
#include <new>

#include "nn/gpu/opencl/kivo_ocl.h"
#include "nn/gpu/opencl/tensor_memory.h"
#include "platform/android_log.h"
#include "platform/embedded.h"
#include "platform/system_properties.h"

namespace zephyl {

EmbeddedFiles runnerKernelFiles();

namespace {

using namespace nn::ocl;

constexpr const char* kTag = "PURELUX";
constexpr int kStageFailed = -1;  // an unknown vendor, no program, or no shared memory
constexpr const char* kKernelNames[4] = {"Proc0Kernel_w2h2d1c1n1", "Proc1Kernel_w1h1d1c1n1",
                                         "Proc2Kernel_w1h1d1c1n1", "Proc3Kernel_w2h2d1c1n1"};
// Same order as kKernelNames, because enqueue picks a kernel by its index and does not know which
// of the two sets was created.
constexpr const char* kNegativeKernelNames[4] = {
    "Proc0Kernel_neg_w2h2d1c1n1", "Proc1Kernel_neg_w1h1d1c1n1", "Proc2Kernel_neg_w1h1d1c1n1",
    "Proc3Kernel_neg_w2h2d1c1n1"};
// The relaxed math options let the compiler reorder operations and assume that no NaN or infinity
// occurs, so results may differ slightly between devices.
constexpr const char* kBuildOptions =
    "-cl-mad-enable -cl-fast-relaxed-math -cl-unsafe-math-optimizations";

bool contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// Returns the code it was given, so a failure can be logged and passed on in one statement. The
// message is the format string itself and needs exactly one %d.
int logged(const char* message, int code) {
  __android_log_print(ANDROID_LOG_INFO, kTag, message, code);
  return code;
}

// The query gets one byte less than the zeroed buffer holds, so the text stays terminated. A text
// that does not fit makes the query fail, which the caller sees in `error`.
std::string deviceText(cl_device_id device, cl_device_info what, cl_int* error) {
  char text[1024] = {};
  *error = clGetDeviceInfo(device, what, sizeof text - 1, text, nullptr);
  return text;
}

// Sites of a quad and the planes they go to, by packing mode: site (dy, dx) to plane 2 dy + dx.
// The slots hold the blue site, the greens and the red site of the mosaic's phase, which the
// kernels weigh with their gains. Any mode besides these (a pattern taken in its own phase) packs
// as the red-first one.
std::array<int, 8> siteArguments(int mode, int width, int quarter) {
  const int w = width, q = quarter;
  switch (mode) {
    case 0:
      return {0, 1, w, w + 1, 0, q, 2 * q, 3 * q};
    case 2:
      return {w, 0, w + 1, 1, 2 * q, 0, 3 * q, q};
    case 3:
      return {1, 0, w + 1, w, q, 0, 3 * q, 2 * q};
    default:
      return {w + 1, 1, w, 0, 3 * q, q, 2 * q, 0};
  }
}

// Binds kernel arguments by position, in the order of the chained calls. The first error is kept
// and later calls bind nothing more, so one check in enqueue covers the whole chain.
class Arguments {
 public:
  explicit Arguments(cl_kernel kernel) : kernel_(kernel) {}
  // The size of T is what OpenCL checks against the kernel's parameter, so the C++ type matters:
  // an int and a float are both four bytes, and swapping them would pass unnoticed with the wrong
  // bits. Hence the explicit casts at the calls.
  template <typename T>
  Arguments& add(const T& value) {
    if (error_ == CL_SUCCESS) error_ = clSetKernelArg(kernel_, index_, sizeof(T), &value);
    ++index_;
    return *this;
  }
  // Shared memory has no cl_mem handle and needs its own call, which takes the pointer itself
  // rather than the address of a variable.
  Arguments& svm(const void* pointer) {
    if (error_ == CL_SUCCESS) error_ = clSetKernelArgSVMPointer(kernel_, index_, pointer);
    ++index_;
    return *this;
  }
  cl_int error() const { return error_; }

 private:
  cl_kernel kernel_;
  cl_uint index_ = 0;
  cl_int error_ = CL_SUCCESS;
};

// Queues one kernel and returns without waiting for it. No events link the kernels, so each one
// sees its predecessor's output only because the queue runs its commands in order.
int enqueue(PureluxOclStage* stage, int kernel, const Arguments& arguments, cl_uint dims,
            const size_t* range) {
  if (arguments.error() != CL_SUCCESS) {
    return logged("clEnqueueNDRangeKernel failed! error_code = %d.\n", arguments.error());
  }
  cl_command_queue queue = stage->objects->queue;
  // The null local size leaves the choice of work-group size to the driver.
  if (const cl_int error = clEnqueueNDRangeKernel(queue, stage->objects->kernels[kernel], dims,
                                                  nullptr, range, nullptr, 0, nullptr, nullptr);
      error != CL_SUCCESS)
    return logged("clEnqueueNDRangeKernel failed! error_code = %d.\n", error);
  // The flush hands the kernel to the device at once; it does not wait for the result.
  if (const cl_int error = clFlush(queue); error != CL_SUCCESS) {
    return logged("clFlush failed! error_code = %d.\n", error);
  }
  return CL_SUCCESS;
}

// Proc0 and Proc3 share their last eight arguments and their range.
Arguments& withSites(Arguments& arguments, const PureluxOclStage* stage) {
  const int quarter = stage->halfWidth * stage->halfHeight;
  for (const int value : siteArguments(stage->packingMode, stage->paddedWidth, quarter)) {
    arguments.add(value);
  }
  return arguments;
}

// Creates the program and its four kernels. Whatever exists when a step fails stays in the stage's
// objects, where PureluxOcl_Release finds it.
int buildProgram(PureluxOclStage* stage, const std::string& tag) {
  PureluxOclObjects& o = *stage->objects;
  cl_int error = CL_SUCCESS;
  const auto& binaries = pureluxProgramBinaries();
  if (const auto found = binaries.find(tag); found != binaries.end()) {
    const unsigned char* bytes = found->second.data();
    const size_t size = found->second.size();
    o.program = clCreateProgramWithBinary(o.context, 1, &o.device, &size, &bytes, nullptr, &error);
    if (error != CL_SUCCESS)
      return logged("clCreateProgramWithBinary failed! error_code = %d.\n", error);
  } else {
    // Without a binary for this device the kernels are built from their source.
    const EmbeddedFile* file = findEmbedded(runnerKernelFiles(), "raw_stage.cl");
    if (file == nullptr) return kStageFailed;
    const std::string_view text = file->text();
    const char* source = text.data();
    // The length is passed along because a string_view need not end in a zero byte.
    const size_t length = text.size();
    o.program = clCreateProgramWithSource(o.context, 1, &source, &length, &error);
    if (error != CL_SUCCESS)
      return logged("clCreateProgramWithBinary failed! error_code = %d.\n", error);
  }
  std::string options = kBuildOptions;
  // The kernels access the tensor memory directly, so their element type has to match the
  // network's. This reads stage->input, which must therefore be set before the build.
  if (stage->input->dataType == nn::QenN_DataType::kFloat16) options += " -DTENSOR_HALF";
  error = clBuildProgram(o.program, 1, &o.device, options.c_str(), nullptr, nullptr);
  if (error != CL_SUCCESS) return logged("clBuildProgram failed! error_code = %d.\n", error);
  const auto& names = stage->negative != 0 ? kNegativeKernelNames : kKernelNames;
  for (int k = 0; k < 4; ++k) {
    o.kernels[k] = clCreateKernel(o.program, names[k], &error);
    if (error != CL_SUCCESS) return logged("clCreateKernel failed! error_code = %d.\n", error);
  }
  return CL_SUCCESS;
}

}  // namespace

// The vendor tests run in order and the first match wins; they are case-sensitive, hence the
// spelling variants. A Mali-G78 whose version contains "v1.r38p1" gives "arm64_mali_g77_r38p1":
// several models share a tag.
std::string pureluxGpuTag(const std::string& vendor, const std::string& name,
                          const std::string& version, const std::string& productDevice,
                          int* vendorCode) {
  *vendorCode = contains(vendor, "Intel") || contains(vendor, "INTEL")                  ? 1
                : contains(vendor, "AMD") || contains(vendor, "Advanced Micro Devices") ? 3
                : contains(vendor, "Qualcomm") || contains(vendor, "QUALCOMM")          ? 4
                : contains(vendor, "ARM")                                               ? 5
                : contains(vendor, "SAMSUNG") || contains(vendor, "Samsung")            ? 6
                                                                                        : 0;
  const auto unsupported = [](const std::string& text) {
    __android_log_print(ANDROID_LOG_INFO, kTag, "Unsupported device = %s.\n", text.c_str());
  };
  std::string tag = "arm64";
  switch (*vendorCode) {
    case 1:
      if (contains(name, "Intel(R) HD Graphics 4600")) {
        tag += "_intel_4600";
      } else if (contains(name, "Intel(R) UHD Graphics 630")) {
        tag += "_intel_630";
      } else {
        unsupported(name);
      }
      return tag;
    case 3:
      if (contains(name, "gfx1040")) {
        tag += "_amd_gfx1040";
      } else {
        unsupported(name);
        tag += "_amd";
      }
      return tag + "_3213";
    case 4: {
      // Adreno models are recognised by the version text, not by the name as for the other
      // vendors. A model in neither list is logged and gets the 730 tag.
      if (contains(version, "Adreno(TM) 730") || contains(version, "Adreno(TM) C500") ||
          contains(version, "Adreno(TM) 740"))
        return tag + "_adreno_730";
      for (const char* model :
           {"660", "650", "640", "630", "620", "618", "616", "615", "612", "610"}) {
        if (contains(version, (std::string("Adreno(TM) ") + model).c_str()))
          return tag + "_adreno_640";
      }
      unsupported(version);
      return tag + "_adreno_730";
    }
    case 5: {
      const auto has = [&](std::initializer_list<const char*> models) {
        for (const char* model : models) {
          if (contains(name, model)) return true;
        }
        return false;
      };
      // This test has to precede the one for Mali-G71: "Mali-G710" contains "Mali-G71" and would
      // otherwise get that model's tag.
      if (has({"Mali-G78", "Mali-G77", "Mali-G710", "Mali-G610"})) {
        tag += "_mali_g77";
      } else if (has({"Mali-G76"})) {
        tag += contains(productDevice, "PARVO-KM9") ? "_mali_g76_parvo_km9" : "_mali_g76";
      } else if (has({"Mali-G72"})) {
        tag += "_mali_g72";
      } else if (has({"Mali-G71"})) {
        tag += "_mali_g71";
      } else if (has({"Mali-G68", "Mali-G57"})) {
        tag += "_mali_g77";
      } else if (has({"Mali-G52"})) {
        tag += contains(productDevice, "PARVO-KM7") ? "_mali_g52_parvo_km7" : "_mali_g76";
      } else if (has({"Mali-G31", "Mali-TDVX"})) {
        tag += "_mali_g31";
      } else {
        unsupported(name);
      }
      // The driver release is appended even when the model was not recognised, which gives for
      // instance "arm64_r32p1". A release outside the list leaves the tag without this suffix.
      for (const char* driver : {"r38p1", "r32p1", "r26p0", "r19p0"}) {
        if (contains(version, (std::string("v1.") + driver).c_str())) return tag + "_" + driver;
      }
      __android_log_print(ANDROID_LOG_INFO, kTag, "Unsupported device_version = %s.\n",
                          version.c_str());
      return tag;
    }
    case 6:
      // Yields the same tag as an AMD device with gfx1040 in its name, so both would use one
      // binary.
      if (contains(name, "Xclipse") && contains(name, "920")) return tag + "_amd_gfx1040_3213";
      unsupported(name);
      return tag + "_amd";
    // The empty tag does not stop PureluxOcl_Init: the lookup finds no binary for it and the
    // kernels are compiled from source.
    default:
      __android_log_print(ANDROID_LOG_INFO, kTag, "Unknown vendor name = %s.\n", vendor.c_str());
      return "";
  }
}

const std::map<std::string, std::vector<uint8_t>>& pureluxProgramBinaries() {
  static const std::map<std::string, std::vector<uint8_t>> binaries;
  return binaries;
}

// The padded size, tile size, weight counts and the negative flag must be in the stage before this
// call, since they fix the allocations and the kernel set. `dither` must hold tileHeight *
// tileWidth floats; it is copied here and not needed afterwards.
int PureluxOcl_Init(PureluxOclStage* stage, nn::QenN_Net* net, const float* dither) {
  if (stage == nullptr || net == nullptr || dither == nullptr) return CL_INVALID_VALUE;
  auto* o = new (std::nothrow) PureluxOclObjects;
  if (o == nullptr) return CL_OUT_OF_HOST_MEMORY;
  // Stored before anything can fail, so that PureluxOcl_Release can reach a partly filled object.
  // Its members start as null, which marks what was never created.
  stage->objects = o;
  o->platform = nn::Kivo_Ocl_GetPlatform();
  o->device = nn::Kivo_Ocl_GetDevice();
  o->context = nn::Kivo_Ocl_GetContext();
  o->queue = nn::Kivo_Ocl_GetQueue();
  if (o->device == nullptr || o->context == nullptr || o->queue == nullptr) return kStageFailed;

  cl_int error = CL_SUCCESS;
  std::string texts[4];
  const cl_device_info what[4] = {CL_DEVICE_NAME, CL_DEVICE_VERSION, CL_DEVICE_VENDOR,
                                  CL_DRIVER_VERSION};
  for (int k = 0; k < 4; ++k) {
    texts[k] = deviceText(o->device, what[k], &error);
    if (error != CL_SUCCESS) return logged("clGetDeviceInfo failed! error_code = %d.\n", error);
  }
  const std::string tag = pureluxGpuTag(texts[2], texts[0], texts[1],
                                        platform::systemProperty("ro.product.device"), &o->vendor);
  if (!tag.empty() && pureluxProgramBinaries().count(tag) == 0) {
    __android_log_print(ANDROID_LOG_INFO, kTag, "cannot find binary: %s\n", tag.c_str());
  }

  // The tensors are fetched before the program is built because the build options depend on the
  // input's data type.
  if (nn::Kivo_Net_GetInputData(net, 0, &stage->input) != nn::Result::kOk ||
      nn::Kivo_Net_GetOutputData(net, 0, &stage->output) != nn::Result::kOk ||
      stage->input == nullptr || stage->output == nullptr)
    return kStageFailed;
  if (const int status = buildProgram(stage, tag); status != CL_SUCCESS) return status;

  // Two bytes a pixel: a padded mosaic of 4096 x 3072 takes 25,165,824 bytes. Four planes of half
  // width and half height fill the same space when both sides are even, so either buffer can hold
  // a mosaic or its planes. The cast comes first to keep the product out of int range.
  const size_t mosaicBytes = size_t(stage->paddedWidth) * stage->paddedHeight * 2;
  // Without a fine-grain flag this is coarse-grained shared memory: the host may touch it only
  // between PureluxOcl_MapSvm and PureluxOcl_UnmapSvm.
  stage->mosaicA =
      static_cast<uint16_t*>(clSVMAlloc(o->context, CL_MEM_READ_WRITE, mosaicBytes, 0));
  stage->mosaicB =
      static_cast<uint16_t*>(clSVMAlloc(o->context, CL_MEM_READ_WRITE, mosaicBytes, 0));
  if (stage->mosaicA == nullptr || stage->mosaicB == nullptr) {
    __android_log_print(ANDROID_LOG_INFO, kTag,
                        "OpenCL Error: func clSVMAlloc failed! size = %ld.\n",
                        static_cast<long>(mosaicBytes));
    return kStageFailed;
  }
  const size_t tileBytes = size_t(stage->tileHeight) * stage->tileWidth * sizeof(float);
  // The weight buffers are only allocated here; PureluxOcl_PreTile fills them at tile 0.
  o->horizontalWeights = clCreateBuffer(o->context, CL_MEM_READ_WRITE | CL_MEM_ALLOC_HOST_PTR,
                                        sizeof(float) * stage->horizontalCount, nullptr, &error);
  if (error == CL_SUCCESS) {
    o->verticalWeights = clCreateBuffer(o->context, CL_MEM_READ_WRITE | CL_MEM_ALLOC_HOST_PTR,
                                        sizeof(float) * stage->verticalCount, nullptr, &error);
  }
  if (error == CL_SUCCESS) {
    o->dither = clCreateBuffer(o->context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, tileBytes,
                               const_cast<float*>(dither), &error);
  }
  if (error != CL_SUCCESS) return logged("clCreateBuffer failed! error_code = %d.\n", error);
  stage->halfWidth = stage->paddedWidth / 2;
  stage->halfHeight = stage->paddedHeight / 2;
  return CL_SUCCESS;
}

// Fills the network's input for the current tile; the caller sets tileY, tileX and tileIndex
// beforehand. The weights are read at tile 0 only, and later tiles reuse the uploaded ones.
int PureluxOcl_PreTile(PureluxOclStage* stage, const float* horizontalWeights,
                       const float* verticalWeights) {
  PureluxOclObjects& o = *stage->objects;
  const size_t half[2] = {size_t(stage->paddedWidth + 1) / 2, size_t(stage->paddedHeight + 1) / 2};
  // Proc0 splits the whole frame at once, so the later tiles find their planes ready in mosaicB.
  // The blocking writes mean that the caller's weight arrays are free again on return.
  if (stage->tileIndex == 0) {
    cl_int error = clEnqueueWriteBuffer(o.queue, o.horizontalWeights, CL_TRUE, 0,
                                        sizeof(float) * stage->horizontalCount, horizontalWeights,
                                        0, nullptr, nullptr);
    if (error == CL_SUCCESS) {
      error = clEnqueueWriteBuffer(o.queue, o.verticalWeights, CL_TRUE, 0,
                                   sizeof(float) * stage->verticalCount, verticalWeights, 0,
                                   nullptr, nullptr);
    }
    if (error != CL_SUCCESS)
      return logged("clEnqueueWriteBuffer failed! error_code = %d.\n", error);
    Arguments proc0(o.kernels[0]);
    proc0.svm(stage->mosaicA)
        .add(stage->paddedWidth)
        .svm(stage->mosaicB)
        .add(stage->paddedWidth / 2)
        .add(static_cast<int>(stage->gainR * 1024))
        .add(static_cast<int>(stage->gainB * 1024))
        .add(static_cast<int>(stage->gainG * 1024))
        .add(static_cast<int>(stage->maxIn));
    if (const int status = enqueue(stage, 0, withSites(proc0, stage), 2, half);
        status != CL_SUCCESS) {
      return status;
    }
  }
  cl_mem input = nn::Kivo_Ocl_GetTensorMem(stage->input);
  Arguments proc1(o.kernels[1]);
  proc1.svm(stage->mosaicB)
      .add(input)
      .add(static_cast<int>(nn::OclTensorGetRowPitch(stage->input)))
      .add(static_cast<int>(nn::OclTensorGetSlicePitch(stage->input)))
      .add(stage->tileY)
      .add(stage->tileX)
      .add(stage->halfHeight)
      .add(stage->halfWidth)
      .add(stage->offset)
      .add(stage->maxIn)
      .add(stage->one);
  // A tensor without OpenCL memory is caught here, before the kernel is queued.
  if (input == nullptr)
    return logged("clEnqueueNDRangeKernel failed! error_code = %d.\n", CL_INVALID_MEM_OBJECT);
  const size_t tile[3] = {size_t(stage->tileWidth), size_t(stage->tileHeight), 4};
  return enqueue(stage, 1, proc1, 3, tile);
}

// Call it once the network has been run or queued for this tile. Proc2 can overwrite mosaicA
// because Proc0 has already moved the whole input into mosaicB.
int PureluxOcl_PostTile(PureluxOclStage* stage) {
  PureluxOclObjects& o = *stage->objects;
  cl_mem output = nn::Kivo_Ocl_GetTensorMem(stage->output);
  if (output == nullptr)
    return logged("clEnqueueNDRangeKernel failed! error_code = %d.\n", CL_INVALID_MEM_OBJECT);
  // The largest output value: 14 bits give 16383.
  const float maxOut = static_cast<float>((1 << stage->outBits) - 1);
  Arguments proc2(o.kernels[2]);
  proc2.add(output)
      .add(static_cast<int>(nn::OclTensorGetRowPitch(stage->output)))
      .add(static_cast<int>(nn::OclTensorGetSlicePitch(stage->output)))
      .add(o.verticalWeights)
      .add(o.horizontalWeights)
      .add(o.dither)
      .add(stage->tileWidth)
      .svm(stage->mosaicA)
      .add(stage->tileY)
      .add(stage->tileX)
      .add(stage->halfHeight)
      .add(stage->halfWidth)
      .add(stage->offset)
      .add(maxOut)
      .add(stage->factors[0])
      .add(stage->factors[1])
      .add(stage->topZone)
      .add(stage->bottomStart)
      .add(stage->leftZone)
      .add(stage->rightStart)
      .add(stage->one)
      .add(stage->addNoise);
  const size_t tile[3] = {size_t(stage->tileWidth), size_t(stage->tileHeight), 4};
  if (const int status = enqueue(stage, 2, proc2, 3, tile); status != CL_SUCCESS) return status;
  // Proc3 needs the planes of the whole frame, so it waits for the last tile. Before that mosaicB
  // still holds input planes that the remaining tiles read; with a single tile, both
  // once-per-frame steps run in the same round.
  if (stage->tileIndex != stage->tileCount - 1) return CL_SUCCESS;
  Arguments proc3(o.kernels[3]);
  proc3.svm(stage->mosaicA)
      .add(stage->paddedWidth / 2)
      .svm(stage->mosaicB)
      .add(stage->paddedWidth)
      .add(stage->gainR)
      .add(stage->gainB)
      .add(stage->gainG)
      .add((1 << stage->outBits) - 1);
  const size_t half[2] = {size_t(stage->paddedWidth + 1) / 2, size_t(stage->paddedHeight + 1) / 2};
  return enqueue(stage, 3, withSites(proc3, stage), 2, half);
}

// Blocks until the host may read and write the whole buffer. A null pointer counts as success, and
// errors are returned without a log line.
int PureluxOcl_MapSvm(void* svm, PureluxOclStage* stage) {
  if (svm == nullptr) return CL_SUCCESS;
  const size_t bytes = size_t(stage->paddedWidth) * stage->paddedHeight * 2;
  return clEnqueueSVMMap(stage->objects->queue, CL_TRUE, CL_MAP_READ | CL_MAP_WRITE, svm, bytes, 0,
                         nullptr, nullptr);
}

// Hands the buffer back to the device and has to follow the host's last access, before a kernel
// uses it again. The call only queues the unmap.
int PureluxOcl_UnmapSvm(void* svm, PureluxOclStage* stage) {
  if (svm == nullptr) return CL_SUCCESS;
  return clEnqueueSVMUnmap(stage->objects->queue, svm, 0, nullptr, nullptr);
}

// Waits for all work queued so far. A stage that has no queue yet has nothing to wait for and
// gives 0.
int PureluxOcl_Finish(PureluxOclStage* stage) {
  if (stage == nullptr || stage->objects == nullptr || stage->objects->queue == nullptr) return 0;
  return clFinish(stage->objects->queue);
}

// Carries on after an error so that the remaining objects are still released, and returns the last
// error seen. A second call finds no objects and succeeds.
int PureluxOcl_Release(PureluxOclStage* stage) {
  if (stage == nullptr || stage->objects == nullptr) return CL_SUCCESS;
  PureluxOclObjects* o = stage->objects;
  int last = CL_SUCCESS;
  const auto check = [&](cl_int error, const char* message) {
    if (error != CL_SUCCESS) last = logged(message, error);
  };
  if (o->queue != nullptr) {
    // This wait has to come first: clSVMFree does not wait for queued kernels that still use the
    // memory. The queue is then just forgotten, not released, because it belongs to the engine, as
    // do the context and the device.
    check(clFinish(o->queue), "clFinish failed! error_code = %d.\n");
    o->queue = nullptr;
  }
  // Freeing needs the engine's context, so the engine must still be alive at this point.
  if (stage->mosaicA != nullptr) clSVMFree(o->context, stage->mosaicA);
  if (stage->mosaicB != nullptr) clSVMFree(o->context, stage->mosaicB);
  stage->mosaicA = stage->mosaicB = nullptr;
  for (cl_mem buffer : {o->verticalWeights, o->horizontalWeights, o->dither}) {
    if (buffer != nullptr)
      check(clReleaseMemObject(buffer), "clReleaseMemObject failed! error_code = %d.\n");
  }
  for (cl_kernel kernel : o->kernels) {
    if (kernel != nullptr)
      check(clReleaseKernel(kernel), "clReleaseKernel failed! error_code = %d.\n");
  }
  if (o->program != nullptr)
    check(clReleaseProgram(o->program), "clReleaseProgram failed! error_code = %d.\n");
  delete o;
  stage->objects = nullptr;
  return last;
}

}  // namespace zephyl
